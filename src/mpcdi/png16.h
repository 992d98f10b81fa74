#pragma once
// A one-channel 16-bit PNG encoder over zlib (the image decoder we have reads PNG but writes none).

#include <cstdint>
#include <span>
#include <string>

namespace lumivane::mpcdi {

// A grey 16-bit PNG of width x height values, row by row from the top; non-interlaced, unfiltered.
std::string encode_grey16_png(std::span<const std::uint16_t> values, std::uint32_t width,
                              std::uint32_t height);

}  // namespace lumivane::mpcdi
