#pragma once
// Geometry the canvas derives from the edited output (the solved warp, the mesh edges as polylines,
// the flattened mask outlines), kept between frames and rebuilt only when the output's mesh or
// boundaries change, so a frame in which nothing changes does no curve evaluation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "project/project.h"
#include "project/spline.h"

namespace lumivane {

inline constexpr std::size_t CURVED_EDGE_POINTS = 33;  // per mesh edge drawn along the curved warp

// One edge of a flattened mask polygon: where its last piece ends and the box around all its
// pieces.
struct FlatEdge {
    Vec2 end;
    Vec2 min;
    Vec2 max;
};

class CanvasCache {
  public:
    // The mesh edges (every triangle edge once, in order of first appearance) as polylines in
    // output space, points_per_edge() points each: 33 along the curved warp, else the two end
    // points.
    const std::vector<Vec2>& edge_points(const Mesh& mesh);
    std::size_t points_per_edge(const Mesh& mesh);

    // map_point through the cached warp: the same answers without solving again.
    std::optional<Vec2> uv_to_position(const Mesh& mesh, Vec2 uv);
    std::optional<Vec2> position_to_uv(const Mesh& mesh, Vec2 p);

    // flatten_boundaries of the output, kept while its boundaries and interpolation stay the same.
    const std::vector<Polygon>& flattened(const Output& output);

    // For every polygon of flattened(output), one FlatEdge per edge.
    const std::vector<std::vector<FlatEdge>>& flat_edges(const Output& output);

    // Records the curved warp an edit of `mesh` has just solved, so it is not solved again.
    void prime(const Mesh& mesh, std::optional<CurvedWarp> warp);

  private:
    void sync_mesh(const Mesh& mesh);
    const WarpSpline* spline(const Mesh& mesh);
    const Mesh* dense(const Mesh& mesh);

    std::optional<Mesh> mesh_;
    bool spline_known_ = false;
    std::optional<WarpSpline> spline_;
    bool dense_known_ = false;
    std::optional<Mesh> dense_;
    bool edges_known_ = false;
    std::size_t points_per_edge_ = 2;
    std::vector<Vec2> edge_points_;

    std::optional<std::vector<Polygon>> boundaries_;
    Interpolation mask_interpolation_ = Interpolation::Linear;
    std::vector<Polygon> flattened_;
    std::vector<std::vector<FlatEdge>> flat_edges_;
};

// Every edge of the triangles once (a shared edge once), in order of first appearance.
std::vector<std::array<std::uint32_t, 2>> unique_edges(const Mesh& mesh);

}  // namespace lumivane
