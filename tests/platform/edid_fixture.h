#pragma once
// Builds a valid 128-byte EDID base block for tests.

#include <cstdint>
#include <vector>

namespace lumivane::testing {

// `manufacturer` is three capital letters; `name` and `serial_text` go into display
// descriptors when given; the checksum is fixed up.
inline std::vector<std::uint8_t> edid_block(const char manufacturer[3], std::uint16_t product,
                                            std::uint32_t serial, const char* name,
                                            const char* serial_text = nullptr) {
    std::vector<std::uint8_t> b(128, 0);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i)
        b[i] = header[i];
    const unsigned packed = (unsigned(manufacturer[0] - 'A' + 1) << 10) |
                            (unsigned(manufacturer[1] - 'A' + 1) << 5) |
                            unsigned(manufacturer[2] - 'A' + 1);
    b[8] = static_cast<std::uint8_t>(packed >> 8);
    b[9] = static_cast<std::uint8_t>(packed);
    b[10] = static_cast<std::uint8_t>(product);
    b[11] = static_cast<std::uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i)
        b[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    b[54] = 0x3A;  // a detailed timing first, as real monitors have
    b[55] = 0x02;
    auto put_text = [&](std::size_t offset, std::uint8_t tag, const char* text) {
        b[offset + 3] = tag;
        std::size_t i = 0;
        for (; text[i] && i < 13; ++i)
            b[offset + 5 + i] = static_cast<std::uint8_t>(text[i]);
        if (i < 13)
            b[offset + 5 + i++] = 0x0A;
        for (; i < 13; ++i)
            b[offset + 5 + i] = 0x20;
    };
    if (name)
        put_text(72, 0xFC, name);
    if (serial_text)
        put_text(90, 0xFF, serial_text);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 127; ++i)
        sum = static_cast<std::uint8_t>(sum + b[i]);
    b[127] = static_cast<std::uint8_t>(0x100 - sum);
    return b;
}

}  // namespace lumivane::testing
