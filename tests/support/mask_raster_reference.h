#pragma once
// The mask raster by the plain method, the yardstick for the fast scan of render/mask_raster.h.

#include <cstdint>
#include <vector>

#include "project/project.h"

namespace lumivane {

// What rasterise_mask returns, computed by testing every edge on every row.
std::vector<std::uint8_t> rasterise_mask_reference(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<Polygon>& polygons);

}  // namespace lumivane
