#pragma once
// Two overlapping outputs whose corrections tell every orientation apart: a curved warp pulled in
// at the top-right (nothing shown there), a right fade with a curve, a black lift and a mask cut at
// the top-right on the left output; a linear warp with its bottom-left pulled in and a left fade on
// the right one.

#include <vector>

#include "mpcdi/mpcdi.h"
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
    left.black_offset = 0.05f;
    left.boundaries = {{{0.0f, 0.0f}, {0.6f, 0.0f}, {1.0f, 0.3f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};

    Output right = new_output(2);
    right.name = "Right";
    (void)move_point(right.mesh, 6, {0.1f, 0.85f});
    right.crop = {0.45f, 0.0f, 0.55f, 1.0f};
    right.edges = {0.2f, 0.0f, 0.0f, 0.0f};

    return {{left, 320, 200}, {right, 256, 160}};
}

}  // namespace lumivane::mpcdi
