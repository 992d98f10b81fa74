#pragma once
// Decoding of calibration image files (PNG, JPEG, BMP, WebP) into 8-bit RGBA.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "render/pattern.h"

namespace lumivane {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Bmp, WebP };

// Decoder memory allowed for one image: 256 MiB.
inline constexpr std::uint64_t image_memory_limit = 268'435'456;

// Format told by the file's first bytes, falling back to the extension of `path` when the
// content is not recognised; an error when neither names a supported format.
Result<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes,
                                        const std::filesystem::path& path);

// Decodes to 8-bit RGBA. Width and height are checked against `max_dimension` and the pixel
// memory against image_memory_limit from the header, before any pixel buffer exists; all the
// buffers a decode holds at once count against image_memory_limit too, so data that inflates
// past it is refused with the same text.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                           std::uint32_t max_dimension);

// Reads and decodes an image file, as decode_image.
Result<Image> load_image_file(const std::filesystem::path& path, std::uint32_t max_dimension);

}  // namespace lumivane
