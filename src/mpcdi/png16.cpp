/*
 * Builds a grey 16-bit PNG in memory. The samples are laid out as unfiltered big-endian rows and
 * deflated whole by zlib. The result is wrapped after the PNG signature into IHDR, IDAT and IEND
 * chunks. put_u32 writes every length, size and checksum big-endian, and put_chunk frames each
 * chunk with its length before it and its CRC after it.
 */
#include "mpcdi/png16.h"

#include <zlib.h>

#include <new>
#include <vector>

namespace lumivane::mpcdi {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void put_chunk(std::string& out, const char (&type)[5], const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the four type bytes and the data but not the length, so it starts from here.
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out,
            static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string encode_grey16_png(std::span<const std::uint16_t> values, std::uint32_t width,
                              std::uint32_t height) {
    // Each row: filter byte 0 (none), then big-endian samples.
    std::vector<Bytef> raw;
    // Each row takes one filter byte plus two bytes per sample, e.g. width 3 gives 7 bytes per
    // row.
    raw.reserve(static_cast<std::size_t>(height) * (1 + 2 * static_cast<std::size_t>(width)));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            // `values` must hold at least width × height samples.
            const std::uint16_t v = values[static_cast<std::size_t>(y) * width + x];
            raw.push_back(static_cast<Bytef>(v >> 8));
            raw.push_back(static_cast<Bytef>(v & 0xff));
        }
    }
    // compressBound gives the worst-case deflated size; compress2 then sets packed_size to the
    // real size, which the resize below trims to.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    // Any result other than Z_OK is thrown as std::bad_alloc.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    packed.resize(packed_size);

    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    // With width and height these five bytes make the 13 bytes of IHDR data.
    header += std::string{16, 0, 0, 0, 0};  // bit depth 16, grey, deflate, filter 0, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    // IEND carries no data, so its chunk is length 0, the type, and the CRC of the type alone.
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace lumivane::mpcdi
