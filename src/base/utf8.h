#pragma once
// UTF-8 encoding, and decoding by the strict rules: no overlong forms, no UTF-16 surrogates
// (U+D800–U+DFFF), nothing above U+10FFFF, no lead bytes C0, C1 or F5–FF, no lone continuation
// bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
inline constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

// One step of decoding.
struct CodePoint {
    char32_t value;      // the code point; U+FFFD when `valid` is false
    std::size_t length;  // bytes the step covers, at least 1
    bool valid;
};

// Decodes the sequence starting at text[i] (i < text.size()). A valid sequence covers all of its
// bytes. A malformed one covers its lead byte and the continuation bytes that followed it, up to
// as many as the lead announced (an overlong form, a surrogate or a value above U+10FFFF thus
// covers its whole sequence; a bad lead byte only itself).
constexpr CodePoint decode(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t extra = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        extra = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        extra = 3;
    else
        return {REPLACEMENT_CHARACTER, 1, false};
    char32_t value = lead & (0x3Fu >> extra);
    std::size_t length = 1;
    for (; length <= extra; ++length) {
        if (i + length >= text.size())
            return {REPLACEMENT_CHARACTER, length, false};
        const auto next = static_cast<unsigned char>(text[i + length]);
        if ((next & 0xC0u) != 0x80u)
            return {REPLACEMENT_CHARACTER, length, false};
        value = (value << 6) | (next & 0x3Fu);
    }
    constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (value < smallest[extra] || value > MAX_CODE_POINT || surrogate) {
        return {REPLACEMENT_CHARACTER, length, false};
    }
    return {value, length, true};
}

// Bytes of the valid sequence starting at text[i] (i < text.size()), or 0 when it is malformed.
constexpr std::size_t sequence_length(std::string_view text, std::size_t i) {
    const CodePoint code_point = decode(text, i);
    return code_point.valid ? code_point.length : 0;
}

// Whether the whole of `text` is well-formed UTF-8 (the empty text is).
constexpr bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint code_point = decode(text, i);
        if (!code_point.valid)
            return false;
        i += code_point.length;
    }
    return true;
}

// Appends the UTF-8 encoding of the code point `c` (at most MAX_CODE_POINT) to `out`.
inline void append(std::string& out, char32_t c) {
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

}  // namespace lumivane::utf8
