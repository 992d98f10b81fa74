#pragma once
// Internal: the mesh operations written against an exchangeable curved-warp implementation, so the
// straightforward reference (in the tests' support library) and the fast production path run
// through the very same editing code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane::detail {

struct WarpPath {
    std::optional<WarpSpline> (*solve)(const Mesh& mesh);
    std::optional<Mesh> (*curved)(const Mesh& mesh);
};

WarpPath production_path();

bool is_unfolded(const Mesh& mesh, const WarpPath& path);
bool move_point(Mesh& mesh, std::size_t index, Vec2 q, const WarpPath& path);
bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope, const WarpPath& path);
std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit,
                                        const WarpPath& path);
bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows, const WarpPath& path);
std::optional<Vec2> map_point(const Mesh& mesh, Vec2 p, MapDirection direction,
                              const WarpPath& path);

// The spline of a solved system: the n radial weights first, then the affine part (a0, ax, ay)
// in the last three unknowns of x and y.
WarpSpline spline_from_solution(std::vector<Vec2d> centres, const std::vector<double>& x,
                                const std::vector<double>& y);

// Barycentric weights of p in triangle (a, b, c); the division by the triangle's own orientation
// follows the float32 arithmetic of every caller so that all paths agree bit for bit.
struct Weights {
    float a;
    float b;
    float c;
};
Weights barycentric(Vec2 a, Vec2 b, Vec2 c, Vec2 p);
bool weights_accept(const Weights& w);

// The Linear insertion once the first containing triangle is known (weights in position space).
// Refuses when the triangle count would pass triangle_limit. `parents`, when given, receives for
// every appended triangle the index of the triangle it was split from. `edge_candidates`, when
// given, lists in ascending order every triangle that can share an edge passing through p; only
// those are searched for the neighbours of a split edge.
std::optional<std::size_t> insert_into_triangle(
    Mesh& mesh, std::size_t triangle, const Weights& w, Vec2 p, std::size_t triangle_limit,
    std::vector<std::size_t>* parents = nullptr,
    const std::vector<std::uint32_t>* edge_candidates = nullptr);

}  // namespace lumivane::detail
