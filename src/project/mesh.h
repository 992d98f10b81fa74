#pragma once
// Warp-mesh operations. Every editing operation is all-or-nothing: on failure the mesh is
// unchanged.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "project/project.h"
#include "project/spline.h"

namespace lumivane {

// Which coordinates of the control points a point is given in.
enum class Space { Position, Uv };

// Which points a group move takes along: those on the selected point's uv row, column, or all.
enum class GroupScope { Row, Column, All };

// Passed as the insertion limit when the point count must not be bounded.
// The range of a control point's position in each coordinate.
inline constexpr float MIN_COORDINATE = -1.0f;
inline constexpr float MAX_COORDINATE = 2.0f;
inline constexpr std::size_t NO_POINT_LIMIT = std::numeric_limits<std::size_t>::max();

// cross(b - a, c - a) in float32; above zero means clockwise on screen (y down).
float orientation(Vec2 a, Vec2 b, Vec2 c);

// A Linear grid, points row by row with position = uv = (k / (columns - 1), i / (rows - 1)).
// Callers pass 2 to 16 per dimension (the dense curved mesh passes 65).
Mesh regular_grid(std::uint64_t columns, std::uint64_t rows);

// True when every triangle is positive (> 1e-7) in positions and uvs and, for a Curved mesh,
// the spline solves and every triangle of the dense curved mesh is positive.
bool is_unfolded(const Mesh& mesh);

// Moves one point to q (clamped to [-1, 2]); false when that would fold the mesh.
bool move_point(Mesh& mesh, std::size_t index, Vec2 q);

// Moves the points of the scope by q minus the selected point's position; false when that would
// fold the mesh.
bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope);

// As move_point and move_group; after a successful move of a Curved mesh `warp` holds the curved
// warp the fold check solved for the new mesh (otherwise none), so a caller drawing it need not
// solve again.
bool move_point(Mesh& mesh, std::size_t index, Vec2 q, std::optional<CurvedWarp>& warp);
bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope,
                std::optional<CurvedWarp>& warp);

// Inserts a point at output-space position p into a triangle or onto an edge; returns its index,
// or none when p is outside the mesh, on a corner, the limit is reached, a Curved mesh would fold
// or the mesh is Perspective (its cells must stay quads).
std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit = MAX_MESH_POINTS);

// Rebuilds the mesh as a columns x rows grid that keeps the current warp; false when it would fold
// or place a point outside the position range.
bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows);

// The next grid dimension up (2, 3, 5, 9, 16) or down (16, 9, 5, 3, 2).
std::uint64_t next_density(std::uint64_t value, bool up);

// Maps p, given in `space`, through the first triangle containing it into the other space.
std::optional<Vec2> locate(const Mesh& mesh, Vec2 p, Space space);

}  // namespace lumivane
