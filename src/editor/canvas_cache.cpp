/*
 * Caches the geometry the canvas derives from one mesh and one output's mask boundaries, and
 * throws it away whenever the mesh or the boundaries differ from the kept copy. Each accessor
 * first calls sync_mesh or compares the boundaries, so each result is built lazily, at most once
 * per distinct input. The *_known_ flags tell "not built yet" apart from "built, but there is no
 * warp". The spline and dense mesh come from prime after an edit, or else from solve_warp_spline
 * or curved_warp on first use. Edge polylines are evaluated through the spline, and flattened mask
 * polygons get a bounding box for each edge.
 */
#include "editor/canvas_cache.h"

#include <algorithm>
#include <utility>

#include "project/mesh.h"
#include "project/perspective.h"

namespace lumivane {
namespace {

// The 33 points of a curved edge span 32 steps, so edge_points samples t = i / 32.
constexpr std::size_t CURVED_EDGE_STEPS = CURVED_EDGE_POINTS - 1;

// Linear interpolation from a (t = 0) to b (t = 1); a = (0, 0), b = (1, 2), t = 0.25 gives (0.25,
// 0.5).
Vec2 along(Vec2 a, Vec2 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// The pieces of edge i run from flat[i * steps + k] to the next such point, the last one to the
// edge's own end at t = 1.
std::vector<std::vector<FlatEdge>> edges_of(const Output& output,
                                            const std::vector<Polygon>& flat) {
    const bool curved = output.mask_interpolation == Interpolation::Curved;
    std::vector<std::vector<FlatEdge>> all(output.boundaries.size());
    for (std::size_t p = 0; p < output.boundaries.size(); ++p) {
        const Polygon& polygon = output.boundaries[p];
        const std::size_t m = polygon.size();
        // An empty polygon keeps an empty edge list, so all[p] still lines up with boundaries[p].
        if (m == 0)
            continue;
        // Assumes the flattened polygon holds the same number of points for each vertex: 4
        // vertices flattened to 32 points give 8, so edge i scans flat[p][8i] to flat[p][8i + 7].
        const std::size_t steps = flat[p].size() / m;
        all[p].reserve(m);
        for (std::size_t i = 0; i < m; ++i) {
            FlatEdge edge;
            // The end comes from boundary_point at t = 1, not from flat, and seeds min and max so
            // the box also covers that end.
            edge.end = boundary_point(polygon, i, 1.0f, curved);
            edge.min = edge.end;
            edge.max = edge.end;
            for (std::size_t k = 0; k < steps; ++k) {
                const Vec2 q = flat[p][i * steps + k];
                edge.min = {std::min(edge.min.x, q.x), std::min(edge.min.y, q.y)};
                edge.max = {std::max(edge.max.x, q.x), std::max(edge.max.y, q.y)};
            }
            all[p].push_back(edge);
        }
    }
    return all;
}

}  // namespace

// Packs each undirected edge into a key, stable-sorts, drops repeats and sorts back by first
// appearance. For triangles (0,1,2) and (2,1,3), edge 2-1 has the same key as 1-2 and is dropped,
// leaving 5 edges, each kept in its first direction.
std::vector<std::array<std::uint32_t, 2>> unique_edges(const Mesh& mesh) {
    struct Keyed {
        std::uint64_t key;
        std::size_t order;
        std::array<std::uint32_t, 2> edge;
    };
    std::vector<Keyed> all;
    all.reserve(mesh.triangles.size() * 3);
    for (const Triangle& t : mesh.triangles) {
        for (int corner = 0; corner < 3; ++corner) {
            const std::uint32_t a = t[corner];
            const std::uint32_t b = t[(corner + 1) % 3];
            // Smaller index in the high 32 bits, so (5,3) and (3,5) both give (3 << 32) | 5.
            const std::uint64_t key = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
            all.push_back({key, all.size(), {a, b}});
        }
    }
    // Stable, so the earliest occurrence leads each run of equal keys and std::unique keeps that
    // one.
    std::stable_sort(all.begin(), all.end(),
                     [](const Keyed& l, const Keyed& r) { return l.key < r.key; });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Keyed& l, const Keyed& r) { return l.key == r.key; }),
              all.end());
    // Order values are all distinct, so a plain sort restores first-appearance order exactly.
    std::sort(all.begin(), all.end(),
              [](const Keyed& l, const Keyed& r) { return l.order < r.order; });
    std::vector<std::array<std::uint32_t, 2>> edges;
    edges.reserve(all.size());
    for (const Keyed& k : all)
        edges.push_back(k.edge);
    return edges;
}

// Compares the whole mesh on every call. An equal mesh keeps everything; any other mesh drops the
// spline, the dense mesh and the edge points, but not the flattened boundaries.
void CanvasCache::sync_mesh(const Mesh& mesh) {
    if (mesh_ && *mesh_ == mesh)
        return;
    mesh_ = mesh;
    spline_known_ = false;
    spline_.reset();
    dense_known_ = false;
    dense_.reset();
    edges_known_ = false;
    edge_points_.clear();
}

// Syncs first, so the warp is stored against this mesh. A missing warp leaves whatever sync_mesh
// kept.
void CanvasCache::prime(const Mesh& mesh, std::optional<CurvedWarp> warp) {
    sync_mesh(mesh);
    if (!warp)
        return;
    spline_ = std::move(warp->spline);
    dense_ = std::move(warp->dense);
    spline_known_ = true;
    dense_known_ = true;
}

// A spline that cannot be solved is remembered as known-and-empty, so it is not solved again every
// frame.
const WarpSpline* CanvasCache::spline(const Mesh& mesh) {
    sync_mesh(mesh);
    if (!spline_known_) {
        spline_ = solve_warp_spline(mesh);
        spline_known_ = true;
    }
    return spline_ ? &*spline_ : nullptr;
}

// curved_warp yields the spline and the dense mesh together, so this also fills spline_. On
// failure both are marked known and nullptr is returned.
const Mesh* CanvasCache::dense(const Mesh& mesh) {
    sync_mesh(mesh);
    if (!dense_known_) {
        std::optional<CurvedWarp> warp = curved_warp(mesh);
        if (warp) {
            spline_ = std::move(warp->spline);
            dense_ = std::move(warp->dense);
        } else {
            spline_.reset();
        }
        spline_known_ = true;
        dense_known_ = true;
    }
    return dense_ ? &*dense_ : nullptr;
}

// Edge e occupies entries e * points_per_edge_ to (e + 1) * points_per_edge_ - 1. Without a spline
// these are the two end positions; with one, 33 uv samples per edge are evaluated in a single
// evaluate_all call.
const std::vector<Vec2>& CanvasCache::edge_points(const Mesh& mesh) {
    sync_mesh(mesh);
    if (edges_known_)
        return edge_points_;
    const auto edges = unique_edges(mesh);
    const WarpSpline* warp = spline(mesh);
    edge_points_.clear();
    if (!warp) {
        // Set alongside edge_points_ so that the stride always matches the cached points.
        points_per_edge_ = 2;
        edge_points_.reserve(edges.size() * 2);
        for (const auto& [a, b] : edges) {
            edge_points_.push_back(mesh.points[a].position);
            edge_points_.push_back(mesh.points[b].position);
        }
    } else {
        points_per_edge_ = CURVED_EDGE_STEPS + 1;
        std::vector<Vec2> uvs;
        uvs.reserve(edges.size() * points_per_edge_);
        for (const auto& [a, b] : edges) {
            for (std::size_t i = 0; i <= CURVED_EDGE_STEPS; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(CURVED_EDGE_STEPS);
                uvs.push_back(along(mesh.points[a].uv, mesh.points[b].uv, t));
            }
        }
        edge_points_ = evaluate_all(*warp, uvs);
    }
    edges_known_ = true;
    return edge_points_;
}

// The stride is known only after edge_points has run, hence that call first.
std::size_t CanvasCache::points_per_edge(const Mesh& mesh) {
    edge_points(mesh);
    return points_per_edge_;
}

// Linear and Perspective meshes are answered directly without the cache; only curved meshes go
// through the spline, and give none when it has no solution.
std::optional<Vec2> CanvasCache::uv_to_position(const Mesh& mesh, Vec2 uv) {
    if (mesh.interpolation == Interpolation::Linear)
        return locate(mesh, uv, Space::Uv);
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_locate(mesh, uv, Space::Uv);
    const WarpSpline* warp = spline(mesh);
    if (!warp)
        return std::nullopt;
    return evaluate(*warp, uv);
}

// A curved mesh is inverted by locating p in the cached dense mesh rather than by inverting the
// spline.
std::optional<Vec2> CanvasCache::position_to_uv(const Mesh& mesh, Vec2 p) {
    if (mesh.interpolation == Interpolation::Linear)
        return locate(mesh, p, Space::Position);
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_locate(mesh, p, Space::Position);
    const Mesh* warp = dense(mesh);
    if (!warp)
        return std::nullopt;
    return locate(*warp, p, Space::Position);
}

// flat_edges_ is rebuilt in the same step, so it always indexes the current flattened_. The mesh
// plays no part in this check.
const std::vector<Polygon>& CanvasCache::flattened(const Output& output) {
    if (!boundaries_ || mask_interpolation_ != output.mask_interpolation ||
        *boundaries_ != output.boundaries) {
        boundaries_ = output.boundaries;
        mask_interpolation_ = output.mask_interpolation;
        flattened_ = flatten_boundaries(output);
        flat_edges_ = edges_of(output, flattened_);
    }
    return flattened_;
}

const std::vector<std::vector<FlatEdge>>& CanvasCache::flat_edges(const Output& output) {
    flattened(output);
    return flat_edges_;
}

}  // namespace lumivane
