#pragma once
// Two overlapping outputs whose corrections tell every orientation apart: a curved warp pulled in
// at the top-right (nothing shown there), a right fade with a curve, a black lift and a mask cut at
// the top-right on the left output; a Perspective keystone (a 2 x 2 mesh) with its bottom-left
// pulled in, a left fade and a blend map (a slanted ramp with a dark hole, coarser than the
// projector) on the right one.

#include <algorithm>
#include <vector>

#include "mpcdi/mpcdi.h"
#include "project/blend_map.h"
#include "project/mesh.h"

namespace lumivane::mpcdi {

inline std::vector<ExportRegion> fixture_regions() {
    Output left = new_output(1);
    left.name = "Left";
    left.mesh.interpolation = Interpolation::Curved;
    (void)move_point(left.mesh, 2, {0.8f, 0.15f});
    (void)move_point(left.mesh, 4, {0.45f, 0.55f});
    left.crop = {0.0f, 0.0f, 0.55f, 1.0f};
    left.edges = {0.0f, 0.2f, 0.0f, 0.0f};
    left.curve = 2.0f;
    left.black_lift.fill(0.05f);
    left.boundaries = {{{0.0f, 0.0f}, {0.6f, 0.0f}, {1.0f, 0.3f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};

    Output right = new_output(2);
    right.name = "Right";
    // One cell: a four-corner keystone, a single homography the import can fit closely.
    right.mesh = regular_grid(2, 2);
    right.mesh.interpolation = Interpolation::Perspective;
    (void)move_point(right.mesh, 2, {0.1f, 0.85f});
    right.crop = {0.45f, 0.0f, 0.55f, 1.0f};
    right.edges = {0.2f, 0.0f, 0.0f, 0.0f};
    constexpr std::uint32_t map_width = 37;
    constexpr std::uint32_t map_height = 29;
    std::vector<std::uint16_t> values;
    for (std::uint32_t y = 0; y < map_height; ++y) {
        for (std::uint32_t x = 0; x < map_width; ++x) {
            const bool hole = x >= 20 && x < 26 && y >= 8 && y < 14;
            const float ramp = std::clamp(0.2f + (x + 0.4f * y) / 40.0f, 0.0f, 1.0f);
            values.push_back(hole ? 0 : static_cast<std::uint16_t>(ramp * BLEND_MAP_FULL));
        }
    }
    right.blend_map = make_blend_map(map_width, map_height, std::move(values));

    return {{left, 320, 200}, {right, 256, 160}};
}

}  // namespace lumivane::mpcdi
