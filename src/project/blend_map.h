#pragma once
// The blend map's sampling and its text in the project file.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "project/project.h"

namespace lumivane {

// A map of width x height values (row by row from the top) shared as a BlendMap.
BlendMap make_blend_map(std::uint32_t width, std::uint32_t height,
                        std::vector<std::uint16_t> values);

// True when the size is within the limits and the values fill it.
bool blend_map_valid(const BlendMap& map);

// The map's brightness (0..1) at output position p (unit square, y down), bilinear between texel
// centres with the edges clamped, as the renderer's texture filtering reads it.
float blend_map_value(const BlendMap& map, Vec2 p);

// The file's text of the values: base64 of the zlib stream of the 16-bit little-endian values, row
// by row from the top, each row stored as differences from the value to its left (modulo 65536),
// which makes smooth maps compress well.
std::string encode_blend_values(const BlendMap& map);

// The values of a width x height map from the file's text; a one-line error when the text is not
// base64, not a zlib stream or does not hold exactly width x height values.
Result<BlendMap> decode_blend_values(std::string_view text, std::uint32_t width,
                                     std::uint32_t height);

}  // namespace lumivane
