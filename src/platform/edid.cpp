/*
 * Reads a monitor's identity from the 128-byte EDID base block and turns it into the display id
 * that projects store. parse_edid checks the length, header and checksum. It then decodes the
 * manufacturer letters, product code and numeric serial, and scans the four descriptor slots for
 * name and serial text, which descriptor_text filters. edid_display_id joins the results and adds
 * the connector when the serial cannot tell monitors apart.
 */
#include "platform/edid.h"

#include <cstdio>

namespace lumivane {

namespace {

constexpr std::size_t EDID_BLOCK_SIZE = 128;
constexpr std::uint8_t EDID_HEADER[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::uint8_t DESCRIPTOR_SERIAL = 0xFF;
constexpr std::uint8_t DESCRIPTOR_NAME = 0xFC;

// Descriptor text: up to 13 bytes, ended by a line feed, padded with spaces; only printable
// ASCII is kept so that a broken monitor cannot put control bytes into a label.
std::string descriptor_text(std::span<const std::uint8_t> descriptor) {
    std::string text;
    // Text sits in bytes 5 to 17 of the 18-byte descriptor. A line feed or zero ends it early,
    // while any other non-printable byte is skipped and reading goes on.
    for (std::size_t i = 5; i < 18; ++i) {
        const std::uint8_t c = descriptor[i];
        if (c == 0x0A || c == 0x00)
            break;
        if (c >= 0x20 && c < 0x7F)
            text += static_cast<char>(c);
    }
    // Strips padding that comes before a line feed, or that fills all 13 bytes when there is no
    // line feed.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::optional<EdidIdentity> parse_edid(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < EDID_BLOCK_SIZE)
        return std::nullopt;
    for (std::size_t i = 0; i < 8; ++i) {
        if (bytes[i] != EDID_HEADER[i])
            return std::nullopt;
    }
    // The bytes of the whole block, checksum byte included, must add up to zero modulo 256; the
    // uint8_t wraparound does the modulo.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < EDID_BLOCK_SIZE; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    if (sum != 0)
        return std::nullopt;

    EdidIdentity edid;
    // Three letters of five bits each, 1 = 'A', packed big-endian into bytes 8 and 9.
    const unsigned packed = (unsigned(bytes[8]) << 8) | bytes[9];
    // Example: bytes 0x10, 0xAC give packed 4268; shifting by 10, 5 and 0 and masking yields 4, 5
    // and 12, which is "DEL". Values outside 1 to 26 become '?'.
    for (int shift : {10, 5, 0}) {
        const unsigned letter = (packed >> shift) & 0x1F;
        edid.manufacturer +=
            (letter >= 1 && letter <= 26) ? static_cast<char>('A' + letter - 1) : '?';
    }
    // The product code is little-endian, unlike the letters.
    edid.product = static_cast<std::uint16_t>(bytes[10] | (bytes[11] << 8));
    // Little-endian; zero means no numeric serial, as tested below.
    const std::uint32_t serial_number = std::uint32_t(bytes[12]) | (std::uint32_t(bytes[13]) << 8) |
                                        (std::uint32_t(bytes[14]) << 16) |
                                        (std::uint32_t(bytes[15]) << 24);

    std::string serial_text;
    // The slots are 18 bytes each, and the last one ends at byte 126. The size check above
    // therefore keeps every subspan inside the span. The first name and the first serial
    // descriptor win.
    for (std::size_t offset : {54u, 72u, 90u, 108u}) {
        const auto descriptor = bytes.subspan(offset, 18);
        // Display descriptors start with a zero pixel clock; detailed timings do not.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0)
            continue;
        if (descriptor[3] == DESCRIPTOR_NAME && edid.name.empty())
            edid.name = descriptor_text(descriptor);
        if (descriptor[3] == DESCRIPTOR_SERIAL && serial_text.empty())
            serial_text = descriptor_text(descriptor);
    }
    // Text serial is preferred; if there is none and the numeric serial is zero, serial stays
    // empty.
    if (!serial_text.empty()) {
        edid.serial = serial_text;
    } else if (serial_number != 0) {
        edid.serial = std::to_string(serial_number);
    }
    return edid;
}

std::string edid_display_id(const EdidIdentity& edid, std::string_view connector, bool ambiguous) {
    char product[8];
    // Four uppercase hex digits, zero-padded; a uint16_t never needs more, so 8 bytes fit with the
    // terminator.
    std::snprintf(product, sizeof product, "%04X", static_cast<unsigned>(edid.product));
    std::string id = edid.manufacturer + "-" + product + "-" + edid.serial;
    // Example: product 0xA0C4 with an empty serial on connector "DP-1" gives "DEL-A0C4-@DP-1".
    if (edid.serial.empty() || ambiguous) {
        id += "@";
        id += connector;
    }
    return id;
}

}  // namespace lumivane
