#pragma once
// A name taken from a file as it may appear in a one-line message.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane {

// `name` in double quotes, control characters escaped as \u00XX, cut after 64 characters.
inline std::string quoted_in_message(std::string_view name) {
    constexpr std::size_t MAX_SHOWN = 64;
    std::string text = "\"";
    std::size_t shown = 0;
    for (char c : name) {
        if (shown >= MAX_SHOWN && (static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
            text += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char HEX[] = "0123456789abcdef";
            text += "\\u00";
            text += HEX[byte >> 4];
            text += HEX[byte & 0xF];
        } else {
            text += c;
        }
        ++shown;
    }
    return text + "\"";
}

}  // namespace lumivane
