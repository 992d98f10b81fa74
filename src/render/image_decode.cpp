#include "render/image_decode.h"

#include <stb_image.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace lumivane {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t offset = 0) {
    return bytes.size() >= offset + prefix.size() && std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}

std::optional<ImageFormat> format_from_content(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
    // UTF-8, because a narrow conversion of a Windows path can fail on characters outside the code page.
    const std::u8string utf8 = path.extension().u8string();
    std::string extension(utf8.begin(), utf8.end());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::Jpeg;
    if (extension == ".bmp") return ImageFormat::Bmp;
    if (extension == ".webp") return ImageFormat::WebP;
    return std::nullopt;
}

std::string format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::WebP: return "WebP";
    }
    return "image";
}

Status check_limits(std::uint64_t width, std::uint64_t height, std::uint32_t max_dimension) {
    if (width > max_dimension || height > max_dimension)
        return make_error("The image is " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels, more than the limit of " + std::to_string(max_dimension) + " pixels per side.");
    if (width * height * 4 > image_memory_limit)
        return make_error("The image needs more than the decoder memory limit of 256 MiB.");
    return ok_status();
}

Result<Image> decode_with_stb(std::span<const std::uint8_t> bytes, std::uint32_t max_dimension) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return make_error("The image file is too large.");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, length, &width, &height, &channels))
        return make_error(std::string("The image could not be decoded: ") + stbi_failure_reason() + ".");
    if (Status limits = check_limits(width, height, max_dimension); !limits) return make_error(limits.error());
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (pixels == nullptr)
        return make_error(std::string("The image could not be decoded: ") + stbi_failure_reason() + ".");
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
    if (Status limits = check_limits(width, height, max_dimension); !limits) return make_error(limits.error());
    Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.pixels.resize(4ull * image.width * image.height);
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                           static_cast<int>(4 * image.width)) == nullptr)
        return make_error("The image could not be decoded: corrupt WebP data.");
    return image;
}

}  // namespace

Result<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    if (auto format = format_from_content(bytes)) return *format;
    if (auto format = format_from_extension(path)) return *format;
    return make_error("The file is not a PNG, JPEG, BMP or WebP image.");
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                           std::uint32_t max_dimension) {
    Result<ImageFormat> format = detect_image_format(bytes, path);
    if (!format) return make_error(format.error());
    // Content that no decoder recognised cannot be the format its extension names.
    if (!format_from_content(bytes))
        return make_error("The image could not be decoded: not a valid " + format_name(format.value()) + " file.");
    if (format.value() == ImageFormat::WebP) return decode_webp(bytes, max_dimension);
    return decode_with_stb(bytes, max_dimension);
}

Result<Image> load_image_file(const std::filesystem::path& path, std::uint32_t max_dimension) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return make_error("The file could not be opened.");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return make_error("The file could not be read.");
    if (size > image_memory_limit) return make_error("The file is larger than the decoder memory limit of 256 MiB.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return make_error("The file could not be read.");
    return decode_image(bytes, path, max_dimension);
}

}  // namespace lumivane
