/*
 * Encodes a blend map as project-file text and samples it. Encoding runs the values through three
 * steps: per-row differences as little-endian 16-bit bytes, zlib compression, then base64.
 * Decoding undoes each step in reverse order: it checks the base64 shape, requires exactly width ×
 * height × 2 bytes from the stream, then undoes the differences. Sampling reads the shared values
 * bilinearly.
 */
#include "project/blend_map.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace lumivane {
namespace {

constexpr std::string_view BASE64_DIGITS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 digits; a final group of 1 byte gives 2 digits and "==", and one of 2
// bytes gives 3 digits and "=".
std::string base64(std::string_view bytes) {
    std::string text;
    // Reserves the exact output size; 4 bytes give (6 / 3) × 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::uint32_t byte = i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u;
            group = group << 8 | byte;
        }
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= n ? BASE64_DIGITS[(group >> (18 - 6 * i)) & 63u] : '=';
    }
    return text;
}

// Strict decoding: the length must be a multiple of 4, and '=' may appear only in positions 2 or 3
// of the last group, with no digit after it. Each '=' still shifts the group by 6 so the real bits
// line up, and 3 − padding bytes are taken. Empty text decodes to no bytes.
std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Maps each byte value to its digit value, with −1 for any byte that is not a digit.
    std::array<int, 256> digit{};
    digit.fill(-1);
    for (std::size_t i = 0; i < BASE64_DIGITS.size(); ++i)
        digit[static_cast<unsigned char>(BASE64_DIGITS[i])] = static_cast<int>(i);
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int value = digit[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        for (std::size_t i = 0; i < 3 - padding; ++i)
            bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFFu);
    }
    return bytes;
}

// Each row as differences from the value to its left, little-endian.
std::string filtered_bytes(const BlendMap& map) {
    // Expects the values to fill width × height, as blend_map_valid checks; each value takes two
    // bytes.
    std::string bytes(static_cast<std::size_t>(map.width) * map.height * 2, '\0');
    const std::vector<std::uint16_t>& values = *map.values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first value of each row is a difference from 0, so each row decodes on its own; a
        // row of 100, 101, 103 is stored as 100, 1, 2.
        const std::uint16_t left = i % map.width == 0 ? 0 : values[i - 1];
        // Wraps modulo 65536: 0 after 65535 is stored as 1.
        const auto difference = static_cast<std::uint16_t>(values[i] - left);
        bytes[2 * i] = static_cast<char>(difference & 0xFFu);
        bytes[2 * i + 1] = static_cast<char>(difference >> 8);
    }
    return bytes;
}

std::vector<std::uint16_t> unfiltered_values(std::string_view bytes, std::uint32_t width) {
    std::vector<std::uint16_t> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A running sum along each row, restarted at every row start; the 16-bit wrap undoes the
        // wrap made while filtering. An odd trailing byte is ignored.
        const std::uint16_t left = i % width == 0 ? 0 : values[i - 1];
        const auto difference = static_cast<std::uint16_t>(
            static_cast<unsigned char>(bytes[2 * i]) |
            static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
        values[i] = static_cast<std::uint16_t>(left + difference);
    }
    return values;
}

std::string deflated(const std::string& bytes) {
    // compressBound gives the worst-case size, so one compress2 call fits; the result is then
    // shrunk to the size actually produced.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
              Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// Exactly `expected` bytes from a complete zlib stream, or none.
std::optional<std::string> inflated(std::string_view stream, std::size_t expected) {
    std::string out(expected + 1, '\0');  // one byte more shows a stream that is too long
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    // The checks below reject a stream that does not finish, produces any number of bytes other
    // than expected, or leaves input unread. A 4 × 4 map expects 32 bytes, so a stream holding 33
    // or more fills the spare byte and is rejected.
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END || produced != expected || z.avail_in != 0)
        return std::nullopt;
    out.resize(expected);
    return out;
}

}  // namespace

BlendMap make_blend_map(std::uint32_t width, std::uint32_t height,
                        std::vector<std::uint16_t> values) {
    return BlendMap{width, height,
                    std::make_shared<const std::vector<std::uint16_t>>(std::move(values))};
}

// Each side must lie within MIN_BLEND_MAP_SIDE..MAX_BLEND_MAP_SIDE, and the shared values must
// exist and hold exactly width × height entries.
bool blend_map_valid(const BlendMap& map) {
    const auto side_valid = [](std::uint32_t side) {
        return side >= MIN_BLEND_MAP_SIDE && side <= MAX_BLEND_MAP_SIDE;
    };
    return side_valid(map.width) && side_valid(map.height) && map.values &&
           map.values->size() == static_cast<std::size_t>(map.width) * map.height;
}

float blend_map_value(const BlendMap& map, Vec2 p) {
    // Maps a unit coordinate to texel space, where texel centres sit at +0.5. With size 4, 0.5
    // becomes 1.5: the lower texel is 1, with weight 0.5 toward texel 2. At 0, the value −0.5 is
    // clamped to 0, so each edge holds its edge texel's value.
    const auto axis = [](float at, std::uint32_t size) {
        const float x =
            std::clamp(at * static_cast<float>(size) - 0.5f, 0.0f, static_cast<float>(size - 1));
        const auto low = static_cast<std::uint32_t>(std::floor(x));
        return std::pair{low, x - static_cast<float>(low)};
    };
    const auto [x0, fx] = axis(p.x, map.width);
    const auto [y0, fy] = axis(p.y, map.height);
    // Clamped at the last column and row, so the sample there blends the edge texel with itself;
    // for a side of 1, both indices are 0.
    const std::uint32_t x1 = std::min(x0 + 1, map.width - 1);
    const std::uint32_t y1 = std::min(y0 + 1, map.height - 1);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        // Expects a valid map; each raw value is divided by BLEND_MAP_FULL to give the 0..1
        // brightness.
        return static_cast<float>((*map.values)[static_cast<std::size_t>(y) * map.width + x]) /
               static_cast<float>(BLEND_MAP_FULL);
    };
    const float top = at(x0, y0) + fx * (at(x1, y0) - at(x0, y0));
    const float bottom = at(x0, y1) + fx * (at(x1, y1) - at(x0, y1));
    return top + fy * (bottom - top);
}

std::string encode_blend_values(const BlendMap& map) {
    return base64(deflated(filtered_bytes(map)));
}

Result<BlendMap> decode_blend_values(std::string_view text, std::uint32_t width,
                                     std::uint32_t height) {
    // Each stage fails with its own one-line text, and its output is checked before the next stage
    // runs.
    const std::optional<std::string> stream = from_base64(text);
    if (!stream)
        return make_error("is not base64 text");
    const std::optional<std::string> bytes =
        inflated(*stream, static_cast<std::size_t>(width) * height * 2);
    if (!bytes) {
        return make_error("does not hold " + std::to_string(width) + " x " +
                          std::to_string(height) + " compressed values");
    }
    // inflated returned exactly width × height × 2 bytes, so the map gets exactly width × height
    // values.
    return make_blend_map(width, height, unfiltered_values(*bytes, width));
}

}  // namespace lumivane
