#pragma once
// Perspective interpolation: every cell of a plain grid mesh is mapped by the homography of its
// four corners, so straight lines stay straight inside each cell and a 2 x 2 mesh is an exact
// keystone.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "project/mesh.h"

namespace lumivane {

// A projective map in float64: (x', y', w') = m * (x, y, 1), row-major; the result is (x'/w',
// y'/w').
struct Homography {
    std::array<double, 9> m{};
};

// The map taking the quad `from` onto the quad `to`, corners in the order top-left, top-right,
// bottom-right, bottom-left; none when either quad is degenerate.
std::optional<Homography> quad_homography(const std::array<Vec2, 4>& from,
                                          const std::array<Vec2, 4>& to);

// The mapped point, narrowed to float32.
Vec2 apply(const Homography& h, Vec2 p);

// The third row of h applied to p: the projective weight of p.
double projective_weight(const Homography& h, Vec2 p);

// True when the mesh is exactly its regular grid's points and triangles (no point inserted), the
// only shape whose cells are quads.
bool is_plain_grid(const Mesh& mesh);

// True when the mesh is a plain grid and every cell is a strictly convex quad in positions and uvs.
bool perspective_cells_valid(const Mesh& mesh);

// Maps p, given in `space`, through the homography of the first cell containing it; none outside
// the mesh or when the mesh is not a valid perspective grid.
std::optional<Vec2> perspective_locate(const Mesh& mesh, Vec2 p, Space space);

// The drawn form of a perspective mesh: four points per cell (top-left, top-right, bottom-right,
// bottom-left) and the cell's two triangles; interpolation stays Perspective.
Mesh perspective_cells(const Mesh& mesh);

// The homography from positions to uvs of the drawn cell whose four points start at `first`; none
// when the cell is degenerate.
std::optional<Homography> drawn_cell_homography(const Mesh& drawn, std::size_t first);

// The clip-space w per point of a drawn mesh: 1 everywhere, except for a Perspective drawn mesh,
// where each cell's corners get 1 / (their projective weight) so that perspective-correct
// interpolation of uv across the cell follows its homography exactly.
std::vector<float> clip_weights(const Mesh& drawn);

}  // namespace lumivane
