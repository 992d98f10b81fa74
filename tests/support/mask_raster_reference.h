#pragma once
// The mask raster by the plain method, the yardstick for the fast scan of render/mask_raster.h.

#include <cstdint>
#include <vector>

#include "project/project.h"

namespace lumivane {

// What rasterise_mask returns, computed by testing every edge on every row and measuring every
// texel's distance to every edge.
std::vector<std::uint8_t> rasterise_mask_reference(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<Polygon>& polygons,
                                                   const std::vector<BoundaryStyle>& styles = {});

}  // namespace lumivane
