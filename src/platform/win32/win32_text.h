#pragma once
// Text conversions between Windows' UTF-16 and the program's UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::win32 {

// UTF-16 units up to the first NUL or `max_units`, whichever comes first.
std::wstring_view wide_until_nul(const wchar_t* units, std::size_t max_units);

// UTF-8 of `units`; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view units);

// UTF-8 of `units`, or nothing when they contain an unpaired surrogate.
std::optional<std::string> strict_utf8_from_wide(std::wstring_view units);

// UTF-16 of `text`; invalid UTF-8 sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace lumivane::win32
