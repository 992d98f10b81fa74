/*
 * Writes and reads three-channel float maps in the PFM "PF" format. In memory, rows always run
 * from the top; RowOrder only decides which row the file stores first, through stored_row.
 * encode_pfm always writes little-endian data, marked by a negative scale, and swaps bytes on
 * big-endian machines. decode_pfm reads the text header, checks the size against max_side and
 * against the exact payload length, then swaps bytes only when the file's byte order differs from
 * the machine's.
 */
#include "mpcdi/pfm.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace lumivane::mpcdi {
namespace {

std::size_t stored_row(std::uint32_t row, std::uint32_t height, RowOrder order) {
    // For BottomFirst the rows reverse: with height 4, row 0 is stored fourth and row 3 first.
    return order == RowOrder::TopFirst ? row : height - 1 - row;
}

std::uint32_t swap_bytes(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The next whitespace-separated token of the header, advancing `at` past it and one separator.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Advancing past exactly one separator matters after the scale, because the float data starts at
// the very next byte.
std::string_view header_token(std::string_view bytes, std::size_t& at) {
    while (at < bytes.size() && is_space(bytes[at]))
        ++at;
    const std::size_t start = at;
    while (at < bytes.size() && !is_space(bytes[at]))
        ++at;
    const std::string_view token = bytes.substr(start, at - start);
    if (at < bytes.size())
        ++at;
    return token;
}

template <typename T>
bool parse(std::string_view token, T& value) {
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc{} && end == token.data() + token.size();
}

}  // namespace

std::string encode_pfm(const FloatMap& map, RowOrder order) {
    // The scale -1.0 declares little-endian data, which is why bits are swapped only on big-endian
    // machines below.
    std::string out =
        "PF\n" + std::to_string(map.width) + " " + std::to_string(map.height) + "\n-1.0\n";
    const std::size_t header = out.size();
    // Each pixel takes 12 bytes, three 4-byte floats, so the buffer is sized once and filled in
    // place.
    out.resize(header + map.pixels.size() * 12);
    for (std::uint32_t row = 0; row < map.height; ++row) {
        for (std::uint32_t column = 0; column < map.width; ++column) {
            for (int channel = 0; channel < 3; ++channel) {
                auto bits =
                    std::bit_cast<std::uint32_t>(map.pixels[row * map.width + column][channel]);
                if constexpr (std::endian::native == std::endian::big)
                    bits = swap_bytes(bits);
                const std::size_t at =
                    header +
                    ((stored_row(row, map.height, order) * map.width + column) * 3 + channel) * 4;
                std::memcpy(out.data() + at, &bits, 4);
            }
        }
    }
    return out;
}

Result<FloatMap> decode_pfm(std::string_view bytes, RowOrder order, std::uint32_t max_side) {
    std::size_t at = 0;
    if (header_token(bytes, at) != "PF")
        return make_error("is not a three-channel float map (PF)");
    FloatMap map;
    float scale = 0.0f;
    if (!parse(header_token(bytes, at), map.width) || !parse(header_token(bytes, at), map.height))
        return make_error("has an unreadable size");
    // from_chars reads no leading '+'; a scale of "-1.0" or "1.0" is what writers produce.
    if (!parse(header_token(bytes, at), scale) || scale == 0.0f)
        return make_error("has an unreadable scale");
    // Maps below 2 x 2 are refused before the size limit and the payload length are checked.
    if (map.width < 2 || map.height < 2)
        return make_error("is smaller than 2 x 2");
    if (map.width > max_side || map.height > max_side)
        return make_error("is larger than this program takes");
    const std::size_t count = static_cast<std::size_t>(map.width) * map.height;
    // The payload must match exactly, so extra trailing bytes are refused as well as missing ones.
    if (bytes.size() - at != count * 12)
        return make_error("does not hold width x height pixels");
    // A negative scale means little-endian data, so swapping is needed exactly when that differs
    // from the machine: scale 1.0 on a little-endian machine swaps, and -1.0 does not.
    const bool swap = (scale < 0.0f) != (std::endian::native == std::endian::little);
    map.pixels.resize(count);
    for (std::uint32_t row = 0; row < map.height; ++row) {
        for (std::uint32_t column = 0; column < map.width; ++column) {
            for (int channel = 0; channel < 3; ++channel) {
                std::uint32_t bits = 0;
                std::memcpy(
                    &bits,
                    bytes.data() + at +
                        ((stored_row(row, map.height, order) * map.width + column) * 3 + channel) *
                            4,
                    4);
                if (swap)
                    bits = swap_bytes(bits);
                // Pixels are stored with rows from the top, whatever order the file used.
                map.pixels[row * map.width + column][channel] = std::bit_cast<float>(bits);
            }
        }
    }
    return map;
}

}  // namespace lumivane::mpcdi
