#pragma once
// The perspective warp computed the textbook way, as the yardstick for the fast path and the
// renderer: the homography of four point pairs by solving its eight equations, in float64.

#include <array>
#include <optional>

#include "project/project.h"

namespace lumivane::reference {

// The point of `to` that p (in the quad `from`) maps to; none when the system is singular.
std::optional<Vec2> homography_map(const std::array<Vec2, 4>& from, const std::array<Vec2, 4>& to,
                                   Vec2 p);

// The source position a Perspective plain-grid mesh shows at output position p: the homography of
// the cell whose quad contains p (by the even-odd rule); none outside every cell.
std::optional<Vec2> perspective_uv(const Mesh& mesh, Vec2 p);

}  // namespace lumivane::reference
