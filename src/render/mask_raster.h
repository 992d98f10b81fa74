#pragma once
// The coverage image of an output's mask: one byte per projector pixel, 255 where light may pass.

#include <cstdint>
#include <vector>

#include "project/project.h"

namespace lumivane {

// Fills each polygon by the even-odd rule at texel centres and returns the union, width × height
// bytes row by row from the top; with no polygons every byte is 255. Width and height at least 1.
std::vector<std::uint8_t> rasterise_mask(std::uint32_t width, std::uint32_t height,
                                         const std::vector<Polygon>& polygons);

}  // namespace lumivane
