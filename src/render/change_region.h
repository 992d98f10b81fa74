#pragma once
// Where a change of the source shows on an output: the source rectangles that changed, carried
// through the output's render mesh to the output pixels that may look different.

#include <array>
#include <cstdint>
#include <span>

#include "base/damage.h"
#include "project/project.h"

namespace lumivane {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The output pixels (rows from the top, within `target`) whose colour may depend on the `changed`
// pixels of a `source` picture, for an output drawn through `render_mesh` with `crop` (x, y, w, h
// in source space). Every triangle maps to its source triangle (affinely, or by its cell's
// homography), so a triangle whose source corners' box meets a change contributes its output
// box. Bilinear sampling reaches one texel around a change, and a change at the picture's edge
// reaches every sample clamped to that edge. Empty `changed` (the whole picture changed) gives
// the whole target.
DamageRegion output_change(const Mesh& render_mesh, const std::array<float, 4>& crop,
                           PixelSize source, PixelSize target, std::span<const DamageRect> changed);

}  // namespace lumivane
