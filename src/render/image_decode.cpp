#include "render/image_decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane {
namespace {

const std::string MEMORY_LIMIT_TEXT =
    "The image needs more than the decoder memory limit of 256 MiB.";

// stb_image sizes some buffers from the data rather than the header (a PNG's inflated data grows
// until the stream ends), so every allocation it makes is charged to the decode in progress and
// refused past image_memory_limit. stb's allocator hooks take no context: the decode in progress
// is reached through a thread-local pointer, set only while decode_with_stb runs.
struct DecoderMemory {
    std::uint64_t in_use = 0;
    bool exceeded = false;
};

thread_local DecoderMemory* decoder_memory = nullptr;

// Each block carries its size in front, so that free and realloc can give the charge back.
constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);

// Gives back `released` bytes and takes `claimed`; false, with nothing changed, past the limit.
bool charge(std::size_t released, std::size_t claimed) {
    const std::uint64_t in_use = decoder_memory ? decoder_memory->in_use - released : 0;
    if (claimed > image_memory_limit - in_use) {
        if (decoder_memory)
            decoder_memory->exceeded = true;
        return false;
    }
    if (decoder_memory)
        decoder_memory->in_use = in_use + claimed;
    return true;
}

std::size_t block_size(void* block) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<std::byte*>(block) - BLOCK_HEADER, sizeof size);
    return size;
}

// Writes the size before a block just allocated; gives the charge back when allocation failed.
void* finish_block(void* base, std::size_t size, std::size_t old_size) {
    if (base == nullptr) {
        charge(size, old_size);
        return nullptr;
    }
    std::memcpy(base, &size, sizeof size);
    return static_cast<std::byte*>(base) + BLOCK_HEADER;
}

void* stb_realloc(void* block, std::size_t size) {
    const std::size_t old_size = block ? block_size(block) : 0;
    if (!charge(old_size, size))
        return nullptr;
    return finish_block(
        std::realloc(block ? static_cast<std::byte*>(block) - BLOCK_HEADER : nullptr,
                     size + BLOCK_HEADER),
        size, old_size);
}

// Zeroed: stb_image reads a Huffman or quantization table that a JPEG names but never defines from
// whatever the allocation held, which could be an earlier file's table or offsets that index past
// the table. Zeroed tables give no coefficients, so such a file decodes the same each time.
void* stb_malloc(std::size_t size) {
    if (!charge(0, size))
        return nullptr;
    return finish_block(std::calloc(1, size + BLOCK_HEADER), size, 0);
}

void stb_free(void* block) {
    if (block == nullptr)
        return;
    charge(block_size(block), 0);
    std::free(static_cast<std::byte*>(block) - BLOCK_HEADER);
}

}  // namespace
}  // namespace lumivane

#define STBI_MALLOC(size) lumivane::stb_malloc(size)
#define STBI_REALLOC(block, size) lumivane::stb_realloc(block, size)
#define STBI_FREE(block) lumivane::stb_free(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace lumivane {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix,
                 std::size_t offset = 0) {
    return bytes.size() >= offset + prefix.size() &&
           std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}

std::optional<ImageFormat> format_from_content(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    if (starts_with(bytes, "\xff\xd8\xff"))
        return ImageFormat::Jpeg;
    if (starts_with(bytes, "BM"))
        return ImageFormat::Bmp;
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8))
        return ImageFormat::WebP;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    // UTF-8, because a narrow conversion of a Windows path can fail on characters outside the code
    // page.
    const std::u8string utf8 = path.extension().u8string();
    std::string extension(utf8.begin(), utf8.end());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png")
        return ImageFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg")
        return ImageFormat::Jpeg;
    if (extension == ".bmp")
        return ImageFormat::Bmp;
    if (extension == ".webp")
        return ImageFormat::WebP;
    return std::nullopt;
}

std::string format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::WebP:
            return "WebP";
    }
    return "image";
}

Status check_limits(std::uint64_t width, std::uint64_t height, std::uint32_t max_dimension) {
    // stb accepts a BMP header of zero width; nothing downstream can show such an image.
    if (width == 0 || height == 0)
        return make_error("The image could not be decoded: it has no pixels.");
    if (width > max_dimension || height > max_dimension)
        return make_error("The image is " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels, more than the limit of " + std::to_string(max_dimension) +
                          " pixels per side.");
    if (width * height * 4 > image_memory_limit)
        return make_error(MEMORY_LIMIT_TEXT);
    return ok_status();
}

// stb_image 2.27 fills a Huffman table before checking that its code counts fit the table, writing
// past it when they add up to more than 256. Every table it could read is checked here first: the
// walk follows the segments as the decoder does, and in entropy-coded data it stops at the first
// marker as the decoder's bit reader does, so it visits a superset of the tables the decoder
// builds.
constexpr std::size_t JPEG_HUFFMAN_SYMBOLS = 256;
constexpr std::uint8_t JPEG_DHT = 0xC4;
constexpr std::uint8_t JPEG_SOS = 0xDA;
constexpr std::uint8_t JPEG_EOI = 0xD9;

class JpegWalk {
  public:
    explicit JpegWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool huffman_tables_fit() {
        at_ = 2;  // after the start-of-image marker
        while (at_ < bytes_.size()) {
            const std::uint8_t marker = next_marker();
            if (marker == JPEG_EOI || at_ >= bytes_.size())
                return true;
            if (marker >= 0xD0 && marker <= 0xD7)
                continue;  // restart markers carry no segment
            const std::size_t segment = at_;
            const std::size_t length = byte(at_) << 8 | byte(at_ + 1);
            if (marker == JPEG_DHT && !table_counts_fit(segment + 2, static_cast<long>(length) - 2))
                return false;
            at_ = segment + std::max<std::size_t>(length, 2);
            if (marker == JPEG_SOS)
                skip_entropy_coded_data();
        }
        return true;
    }

  private:
    // The decoder reads zeros past the end of the data.
    std::size_t byte(std::size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }

    // Skips bytes up to a 0xFF, then fill bytes; returns the marker code and leaves `at_` after it.
    std::uint8_t next_marker() {
        while (at_ < bytes_.size() && bytes_[at_] != 0xFF)
            ++at_;
        while (at_ < bytes_.size() && bytes_[at_] == 0xFF)
            ++at_;
        return static_cast<std::uint8_t>(byte(at_++));
    }

    // Leaves `at_` on the 0xFF of the first marker other than a stuffed zero or a restart marker.
    void skip_entropy_coded_data() {
        while (at_ < bytes_.size()) {
            if (bytes_[at_] != 0xFF) {
                ++at_;
                continue;
            }
            std::size_t next = at_ + 1;
            while (next < bytes_.size() && bytes_[next] == 0xFF)
                ++next;
            const std::size_t code = byte(next);
            if (code != 0 && (code < 0xD0 || code > 0xD7))
                return;
            at_ = next + 1;
        }
    }

    // The tables of one DHT segment of `remaining` bytes, read as the decoder reads them.
    bool table_counts_fit(std::size_t at, long remaining) const {
        while (remaining > 0) {
            const std::size_t kind = byte(at);
            if ((kind >> 4) > 1 || (kind & 15) > 3)
                return true;  // the decoder refuses the segment itself
            std::size_t symbols = 0;
            for (std::size_t i = 1; i <= 16; ++i)
                symbols += byte(at + i);
            if (symbols > JPEG_HUFFMAN_SYMBOLS)
                return false;
            at += 17 + symbols;
            remaining -= static_cast<long>(17 + symbols);
        }
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::uint64_t big_endian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 |
           std::uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct PngChunk {
    std::string_view type;
    std::size_t data_at = 0;
    std::uint64_t length = 0;  // as declared; may run past the end of the file
};

// Calls `visit` with each chunk after the signature, in file order, while it returns true.
template <typename Visit>
void walk_png_chunks(std::span<const std::uint8_t> bytes, Visit visit) {
    constexpr std::size_t SIGNATURE = 8;
    constexpr std::size_t CHUNK_FRAME = 12;  // length, type and checksum
    for (std::size_t at = SIGNATURE; at + 8 <= bytes.size(); at += CHUNK_FRAME) {
        const PngChunk chunk{
            std::string_view(reinterpret_cast<const char*>(bytes.data()) + at + 4, 4), at + 8,
            big_endian32(bytes, at)};
        if (!visit(chunk))
            return;
        at += chunk.length;
    }
}

// stb_image 2.27 grows its buffer for a PNG data chunk to the length the chunk declares before
// reading it, so a file of a few bytes can make it allocate gigabytes. A data chunk longer than the
// rest of the file is refused first, with the text stb gives once the read falls short.
bool png_data_chunks_fit(std::span<const std::uint8_t> bytes) {
    bool fit = true;
    walk_png_chunks(bytes, [&](const PngChunk& chunk) {
        fit = chunk.type != "IDAT" || chunk.length <= bytes.size() - chunk.data_at;
        return fit;
    });
    return fit;
}

// Deflate's largest expansion: a 258-byte match coded in two bits.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// Whether the data chunks together could inflate to the pixels the header announces. stb sizes its
// inflate buffer from the header, so without this a file of a few hundred bytes claiming 8000 x
// 8000 pixels makes it take 256 MiB before finding too few pixels.
bool png_data_can_fill_image(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t HEADER_LENGTH = 13;
    static constexpr std::array<std::uint64_t, 7> SAMPLES_PER_COLOUR_TYPE{1, 1, 3, 1, 2, 1, 4};
    std::uint64_t pixel_bytes = 0;
    std::uint64_t data_bytes = 0;
    walk_png_chunks(bytes, [&](const PngChunk& chunk) {
        if (chunk.type == "IHDR" && chunk.length >= HEADER_LENGTH &&
            chunk.data_at + HEADER_LENGTH <= bytes.size()) {
            const std::uint64_t width = big_endian32(bytes, chunk.data_at);
            const std::uint64_t height = big_endian32(bytes, chunk.data_at + 4);
            const std::uint64_t bit_depth = bytes[chunk.data_at + 8];
            const std::uint8_t colour_type = bytes[chunk.data_at + 9];
            const std::uint64_t samples = colour_type < SAMPLES_PER_COLOUR_TYPE.size()
                                              ? SAMPLES_PER_COLOUR_TYPE[colour_type]
                                              : 1;
            pixel_bytes = width * height * samples * bit_depth / 8;
        } else if (chunk.type == "IDAT") {
            data_bytes += chunk.length;
        }
        return true;
    });
    return data_bytes * DEFLATE_MAX_RATIO >= pixel_bytes;
}

// stb's reason, made fit for one line of text: an unknown PNG chunk's reason carries the chunk's
// four raw bytes, which may be line breaks or not text at all.
std::string stb_failure_text() {
    std::string reason = stbi_failure_reason();
    for (char& c : reason) {
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return "The image could not be decoded: " + reason + ".";
}

// The allocations of one stb decode, charged to its own DecoderMemory.
class DecoderMemoryScope {
  public:
    DecoderMemoryScope() : outer_(std::exchange(decoder_memory, &memory_)) {}
    ~DecoderMemoryScope() { decoder_memory = outer_; }
    DecoderMemoryScope(const DecoderMemoryScope&) = delete;
    DecoderMemoryScope& operator=(const DecoderMemoryScope&) = delete;
    bool exceeded() const { return memory_.exceeded; }

  private:
    DecoderMemory memory_;
    DecoderMemory* outer_;
};

Result<Image> decode_with_stb(std::span<const std::uint8_t> bytes, std::uint32_t max_dimension) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return make_error("The image file is too large.");
    if (format_from_content(bytes) == ImageFormat::Jpeg && !JpegWalk(bytes).huffman_tables_fit())
        return make_error("The image could not be decoded: bad DHT header.");
    if (format_from_content(bytes) == ImageFormat::Png && !png_data_chunks_fit(bytes))
        return make_error("The image could not be decoded: outofdata.");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    const DecoderMemoryScope memory;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return make_error(memory.exceeded() ? MEMORY_LIMIT_TEXT : stb_failure_text());
    if (Status limits = check_limits(width, height, max_dimension); !limits)
        return make_error(limits.error());
    if (format_from_content(bytes) == ImageFormat::Png && !png_data_can_fill_image(bytes))
        return make_error("The image could not be decoded: not enough pixels.");
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr)
        return make_error(memory.exceeded() ? MEMORY_LIMIT_TEXT : stb_failure_text());
    Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.pixels.assign(pixels, pixels + 4ull * image.width * image.height);
    stbi_image_free(pixels);
    return image;
}

Result<Image> decode_webp(std::span<const std::uint8_t> bytes, std::uint32_t max_dimension) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
        return make_error("The image could not be decoded: not a valid WebP file.");
    if (Status limits = check_limits(width, height, max_dimension); !limits)
        return make_error(limits.error());
    Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.pixels.resize(4ull * image.width * image.height);
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                           static_cast<int>(4 * image.width)) == nullptr)
        return make_error("The image could not be decoded: corrupt WebP data.");
    return image;
}

}  // namespace

Result<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes,
                                        const std::filesystem::path& path) {
    if (auto format = format_from_content(bytes))
        return *format;
    if (auto format = format_from_extension(path))
        return *format;
    return make_error("The file is not a PNG, JPEG, BMP or WebP image.");
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                           std::uint32_t max_dimension) {
    Result<ImageFormat> format = detect_image_format(bytes, path);
    if (!format)
        return make_error(format.error());
    // Content that no decoder recognised cannot be the format its extension names.
    if (!format_from_content(bytes))
        return make_error("The image could not be decoded: not a valid " +
                          format_name(format.value()) + " file.");
    if (format.value() == ImageFormat::WebP)
        return decode_webp(bytes, max_dimension);
    return decode_with_stb(bytes, max_dimension);
}

Result<Image> load_image_file(const std::filesystem::path& path, std::uint32_t max_dimension) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("The file could not be opened.");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return make_error("The file could not be read.");
    if (size > image_memory_limit)
        return make_error("The file is larger than the decoder memory limit of 256 MiB.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size())))
        return make_error("The file could not be read.");
    return decode_image(bytes, path, max_dimension);
}

}  // namespace lumivane
