#pragma once
// The coverage image of an output's mask: one byte per projector pixel, 255 where light may pass.

#include <cstdint>
#include <span>
#include <vector>

#include "project/project.h"

namespace lumivane {

// Fills each polygon by the even-odd rule at texel centres and returns the union, width × height
// bytes row by row from the top; with no polygons every byte is 255. Width and height at least 1.
// A polygon's style (by index; plain past the end of `styles`) softens its edge over its feather
// in texels, centred on the edge, and an inverted polygon is left out of the union and cuts its
// inside out of it instead (with only inverted polygons, the rest passes).
std::vector<std::uint8_t> rasterise_mask(std::uint32_t width, std::uint32_t height,
                                         const std::vector<Polygon>& polygons,
                                         std::span<const BoundaryStyle> styles = {});

}  // namespace lumivane
