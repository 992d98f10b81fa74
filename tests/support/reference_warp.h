#pragma once
// The curved warp written exactly as its algorithm reads, kept as the yardstick for the fast path:
// both must give bit-identical results (compared in the tests, timed against each other in bench/).
// Each function promises what its namesake in project/mesh.h and project/spline.h promises.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane::reference {

std::optional<WarpSpline> solve_warp_spline(const Mesh& mesh);
Vec2 evaluate(const WarpSpline& spline, Vec2 uv);
std::optional<Mesh> curved_mesh(const Mesh& mesh);
bool is_unfolded(const Mesh& mesh);
bool move_point(Mesh& mesh, std::size_t index, Vec2 q);
std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit = MAX_MESH_POINTS);
bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows);

}  // namespace lumivane::reference
