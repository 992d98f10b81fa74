/*
 * Converts between Windows' UTF-16 and UTF-8 by hand. decode_utf16 walks the units, joins each
 * high surrogate that is followed by a low one into one code point, and hands every code point to
 * utf8::append; an unpaired surrogate either fails the whole conversion (strict) or becomes the
 * replacement character. wide_from_utf8 goes the other way: utf8::decode gives each code point and
 * its byte length, and append_utf16 splits code points above U+FFFF into a pair.
 */
#include "platform/win32/win32_text.h"

#include "base/utf8.h"

namespace lumivane::win32 {
namespace {

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes UTF-16; returns false at the first unpaired surrogate when `strict`, else replaces it.
bool decode_utf16(std::wstring_view units, bool strict, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Cast through char16_t so that each unit is read as an unsigned value from 0 to 0xFFFF.
        char32_t u = static_cast<char16_t>(units[i]);
        if (is_high_surrogate(u) && i + 1 < units.size() &&
            is_low_surrogate(static_cast<char16_t>(units[i + 1]))) {
            char32_t low = static_cast<char16_t>(units[++i]);
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x10000 + 0xF400 +
            // 0x200 = U+1F600.
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            if (strict)
                return false;
            utf8::append(out, utf8::REPLACEMENT_CHARACTER);
        } else {
            utf8::append(out, u);
        }
    }
    return true;
}

void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        // The reverse: U+1F600 minus 0x10000 is 0xF600, so the high unit is 0xD800 + 0x3D and the
        // low unit is 0xDC00 + 0x200.
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::wstring_view wide_until_nul(const wchar_t* units, std::size_t max_units) {
    std::size_t n = 0;
    while (n < max_units && units[n] != L'\0')
        ++n;
    return {units, n};
}

std::string utf8_from_wide(std::wstring_view units) {
    std::string out;
    decode_utf16(units, false, out);
    return out;
}

std::optional<std::string> strict_utf8_from_wide(std::wstring_view units) {
    std::string out;
    if (!decode_utf16(units, true, out))
        return std::nullopt;
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::CodePoint code_point = utf8::decode(text, i);
        append_utf16(out, code_point.value);
        i += code_point.length;
    }
    return out;
}

}  // namespace lumivane::win32
