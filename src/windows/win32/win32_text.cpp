/*
 * Converts text between Windows' UTF-16 and UTF-8 without any system call. UTF-16 input is read
 * unit by unit, pairing surrogates; an unpaired one becomes U+FFFD, or makes the strict variant
 * return nothing. UTF-8 input is read one code point at a time, and an invalid lead byte, or a
 * broken, overlong, surrogate or too large sequence, becomes U+FFFD.
 */
#include "windows/win32/win32_text.h"

#include <cstdint>

namespace lumivane::win32 {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes one code point in one to four bytes chosen by its range; e.g. 0x20AC (at least 0x800,
// below 0x10000) gives 0xE2 0x82 0xAC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-16; returns false at the first unpaired surrogate when `strict`, else replaces it.
bool decode_utf16(std::wstring_view units, bool strict, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The cast keeps each unit within 0 to 0xFFFF before the range tests.
        char32_t u = static_cast<char16_t>(units[i]);
        if (is_high_surrogate(u) && i + 1 < units.size() &&
            is_low_surrogate(static_cast<char16_t>(units[i + 1]))) {
            char32_t low = static_cast<char16_t>(units[++i]);
            // E.g. 0xD83D followed by 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            if (strict) return false;
            append_utf8(out, replacement_character);
        } else {
            append_utf8(out, u);
        }
    }
    return true;
}

void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        c -= 0x10000;
        // The reverse split: 0x1F600 - 0x10000 = 0xF600 gives 0xD83D and 0xDE00.
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
}

// One code point from UTF-8 at `i` (advanced past it); U+FFFD for a malformed sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra = -1;
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3;
    // Continuation bytes, 0xC0, 0xC1 and 0xF5 and above cannot start a sequence; only the lead
    // byte is consumed.
    if (extra < 0) return replacement_character;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes.
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so the next call starts a new sequence at it.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return replacement_character;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (fewer bits than the length needs), values past U+10FFFF and encoded
    // surrogates.
    if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return replacement_character;
    return c;
}

}  // namespace

std::wstring_view wide_until_nul(const wchar_t* units, std::size_t max_units) {
    std::size_t n = 0;
    while (n < max_units && units[n] != L'\0') ++n;
    return {units, n};
}

std::string utf8_from_wide(std::wstring_view units) {
    std::string out;
    decode_utf16(units, false, out);
    return out;
}

std::optional<std::string> strict_utf8_from_wide(std::wstring_view units) {
    std::string out;
    if (!decode_utf16(units, true, out)) return std::nullopt;
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) append_utf16(out, next_code_point(text, i));
    return out;
}

}  // namespace lumivane::win32
