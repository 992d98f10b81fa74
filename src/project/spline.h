#pragma once
// The curved warp (a polyharmonic r^3 spline through the control points) and curved mask edges.

#include <cstddef>
#include <optional>
#include <vector>

#include "project/project.h"

namespace lumivane {

struct Vec2d {
    double x = 0.0;
    double y = 0.0;
};

// f(u) = a0 + ax * u.x + ay * u.y + sum_i weights[i] * |u - centres[i]|^3, all float64.
struct WarpSpline {
    std::vector<Vec2d> centres;  // the control points' uvs
    std::vector<Vec2d> weights;
    Vec2d a0;
    Vec2d ax;
    Vec2d ay;
};

enum class MapDirection { PositionToUv, UvToPosition };

// Solves the spline of a Curved mesh; none for a Linear mesh, a singular system or a non-finite
// result.
std::optional<WarpSpline> solve_warp_spline(const Mesh& mesh);

// The warped position of uv: affine part first, then the radial terms in point order, narrowed to
// float32.
Vec2 evaluate(const WarpSpline& spline, Vec2 uv);

// The 65 x 65 dense Linear mesh sampling the warp, with every control point's uv as a vertex;
// none when the spline cannot be solved.
std::optional<Mesh> curved_mesh(const Mesh& mesh);

// The curved warp solved once: its spline and the dense mesh sampled from it.
struct CurvedWarp {
    WarpSpline spline;
    Mesh dense;
};

// As curved_mesh, keeping the spline it solved; none exactly when curved_mesh gives none.
std::optional<CurvedWarp> curved_warp(const Mesh& mesh);

// evaluate() at every uv, bit for bit, in the vectorised blocks of the dense mesh.
std::vector<Vec2> evaluate_all(const WarpSpline& spline, const std::vector<Vec2>& uvs);

// What is drawn: the dense mesh for a solvable Curved mesh, the cells of a Perspective mesh (to be
// drawn with their clip_weights, perspective.h), otherwise a copy of the mesh.
Mesh render_mesh(const Mesh& mesh);

// Maps p between output space and source space through the warp; none outside it or when
// unsolvable.
std::optional<Vec2> map_point(const Mesh& mesh, Vec2 p, MapDirection direction);

// The point at t in [0, 1) along the closed boundary from point i to point i + 1 (mod count);
// curved edges follow a centripetal Catmull-Rom curve clamped to the unit square.
Vec2 boundary_point(const Polygon& polygon, std::size_t i, float t, bool curved);

// Every mask polygon as a point list: 32 points per edge when curved, the polygon itself when
// Linear.
std::vector<Polygon> flatten_boundaries(const Output& output);

}  // namespace lumivane
