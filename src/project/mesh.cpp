/*
 * Edits warp meshes whose control points each carry a position and a uv, joined by triangles:
 * moving one point or a group, inserting a point, regridding, and mapping points between the two
 * spaces. Each edit checks for folding before it commits. Single-point moves write the position
 * and restore it on failure, insertions refuse before writing anything, and group moves, curved
 * inserts and regridding build a copy that replaces the mesh only on success. A mesh counts as
 * unfolded when every control triangle is positive in both spaces, plus valid perspective cells
 * for Perspective or a positive dense mesh from a WarpPath for Curved. The public functions pass
 * production_path() to their detail versions.
 */
#include "project/mesh.h"

#include <algorithm>
#include <cmath>

#include "project/perspective.h"
#include "project/warp_path.h"

namespace lumivane {
namespace {

// Control triangles must have an orientation strictly above this in both positions and uvs; the
// negated comparisons below also reject NaN.
constexpr float UNFOLDED_MIN_ORIENTATION = 1e-7f;
// A moved point's own triangles must clear ten times the unfold threshold, checked on positions
// only before the mesh is touched.
constexpr float MOVE_MIN_ORIENTATION = 1e-6f;
// A barycentric weight below this puts the point on the edge opposite that corner, so the edge is
// split instead of the triangle.
constexpr float ON_EDGE_WEIGHT = 1e-5f;
// Slightly negative so that a point on a shared edge, or just outside by rounding, still counts as
// inside; the first triangle in list order then wins.
constexpr float CONTAINS_MIN_WEIGHT = -1e-5f;
constexpr float MIN_EDGE_T = 1e-4f;  // closer to an edge's ends is a click on a corner
// Edge parameters at or above this, like those below MIN_EDGE_T, are refused as a click on a
// corner.
constexpr float MAX_EDGE_T = 0.9999f;
// A point whose uv row or column coordinate lies within this of the selected point's counts as
// being on its row or column.
constexpr float SAME_LINE_UV = 1e-4f;

// Clamps each coordinate separately to the position range, e.g. (2.5, -3) becomes (2, -1).
Vec2 clamp_position(Vec2 q) {
    return {std::clamp(q.x, MIN_COORDINATE, MAX_COORDINATE),
            std::clamp(q.y, MIN_COORDINATE, MAX_COORDINATE)};
}

bool position_in_range(const Vertex& vertex) {
    const Vec2 p = vertex.position;
    return p.x >= MIN_COORDINATE && p.x <= MAX_COORDINATE && p.y >= MIN_COORDINATE &&
           p.y <= MAX_COORDINATE;
}

const Vec2& coordinate(const Vertex& vertex, Space space) {
    return space == Space::Position ? vertex.position : vertex.uv;
}

// Guards indexing into points: the lookups skip a triangle that fails this, while the fold checks
// reject the whole mesh.
bool triangle_in_range(const Triangle& triangle, std::size_t point_count) {
    return triangle[0] < point_count && triangle[1] < point_count && triangle[2] < point_count;
}

// Linear interpolation: t = 0 gives first, t = 1 gives second, and t = 0.25 between x = 0 and x =
// 4 gives x = 1.
Vec2 blend(Vec2 first, Vec2 second, float t) {
    return {(1.0f - t) * first.x + t * second.x, (1.0f - t) * first.y + t * second.y};
}

// Combines three corners with barycentric weights; the edits use it to give a new point the uv
// that matches its position.
Vec2 weighted_sum(const detail::Weights& w, Vec2 a, Vec2 b, Vec2 c) {
    return {w.a * a.x + w.b * b.x + w.c * c.x, w.a * a.y + w.b * b.y + w.c * c.y};
}

// Splits a triangle at point n if it has first-second as an edge, in either direction.
void split_if_on_edge(Mesh& mesh, std::size_t i, std::uint32_t first, std::uint32_t second,
                      std::uint32_t n, std::vector<std::size_t>* parents) {
    // Taken by value because entry i is overwritten and the list grows while it is split.
    const Triangle triangle = mesh.triangles[i];
    for (int corner = 0; corner < 3; ++corner) {
        const std::uint32_t x = triangle[corner];
        const std::uint32_t y = triangle[(corner + 1) % 3];
        const bool on_edge = (x == first && y == second) || (x == second && y == first);
        if (!on_edge)
            continue;
        const std::uint32_t r = triangle[(corner + 2) % 3];
        // The split keeps the winding: with edge 0-1, n = 5 and third corner 2, {0,1,2} becomes
        // {0,5,2} in place plus {5,1,2} appended, both oriented like the original since n lies on
        // the edge.
        mesh.triangles[i] = {x, n, r};
        mesh.triangles.push_back({n, y, r});
        // Only the appended half is recorded, with its parent's index; the first half keeps index
        // i.
        if (parents)
            parents->push_back(i);
        // One split per triangle, at its first matching edge.
        return;
    }
}

// Every triangle that has first-second as an edge is split at point n, in list order.
void split_edge(Mesh& mesh, std::uint32_t first, std::uint32_t second, std::uint32_t n,
                std::vector<std::size_t>* parents, const std::vector<std::uint32_t>* candidates) {
    // With candidates, only those triangle indices are tested; otherwise the whole list is.
    if (candidates) {
        for (std::uint32_t i : *candidates)
            split_if_on_edge(mesh, i, first, second, n, parents);
        return;
    }
    // The size is taken first so the halves appended by the splits are not scanned again.
    const std::size_t existing = mesh.triangles.size();
    for (std::size_t i = 0; i < existing; ++i)
        split_if_on_edge(mesh, i, first, second, n, parents);
}

// Counts the triangles having the edge in either direction, once each; this is how many triangles
// splitting it adds, e.g. one for a border edge and two for an edge shared by two triangles.
std::size_t triangles_on_edge(const Mesh& mesh, std::uint32_t first, std::uint32_t second) {
    std::size_t count = 0;
    for (const Triangle& triangle : mesh.triangles) {
        for (int corner = 0; corner < 3; ++corner) {
            const std::uint32_t x = triangle[corner];
            const std::uint32_t y = triangle[(corner + 1) % 3];
            if ((x == first && y == second) || (x == second && y == first)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Scans in list order and returns the first triangle whose weights pass weights_accept; `weights`
// is written only when one is found.
std::optional<std::size_t> first_containing_triangle(const Mesh& mesh, Vec2 p, Space space,
                                                     detail::Weights& weights) {
    for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
        const Triangle& t = mesh.triangles[i];
        if (!triangle_in_range(t, mesh.points.size()))
            continue;
        const detail::Weights w = detail::barycentric(coordinate(mesh.points[t[0]], space),
                                                      coordinate(mesh.points[t[1]], space),
                                                      coordinate(mesh.points[t[2]], space), p);
        if (detail::weights_accept(w)) {
            weights = w;
            return i;
        }
    }
    return std::nullopt;
}

// Every control triangle must be positive in both positions and uvs; an out-of-range index counts
// as folded.
bool control_triangles_unfolded(const Mesh& mesh) {
    for (const Triangle& t : mesh.triangles) {
        if (!triangle_in_range(t, mesh.points.size()))
            return false;
        const Vertex& a = mesh.points[t[0]];
        const Vertex& b = mesh.points[t[1]];
        const Vertex& c = mesh.points[t[2]];
        if (!(orientation(a.position, b.position, c.position) > UNFOLDED_MIN_ORIENTATION))
            return false;
        if (!(orientation(a.uv, b.uv, c.uv) > UNFOLDED_MIN_ORIENTATION))
            return false;
    }
    return true;
}

// The dense mesh needs only a positive orientation, with no margin and no index check.
bool dense_unfolded(const Mesh& dense) {
    for (const Triangle& t : dense.triangles) {
        const Vertex& a = dense.points[t[0]];
        const Vertex& b = dense.points[t[1]];
        const Vertex& c = dense.points[t[2]];
        if (!(orientation(a.position, b.position, c.position) > 0.0f))
            return false;
        if (!(orientation(a.uv, b.uv, c.uv) > 0.0f))
            return false;
    }
    return true;
}

// The fold check of the production path that keeps the curved warp it built.
bool unfolded_keeping_warp(const Mesh& mesh, std::optional<CurvedWarp>& warp) {
    warp.reset();
    if (!control_triangles_unfolded(mesh))
        return false;
    if (mesh.interpolation == Interpolation::Linear)
        return true;
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_cells_valid(mesh);
    warp = curved_warp(mesh);
    if (warp && dense_unfolded(warp->dense))
        return true;
    warp.reset();
    return false;
}

// Checks the triangles around the point first, on positions only and with q in place of the point,
// without touching the mesh. A Linear mesh stops there; other interpolations write q, run the full
// fold check and put the old position back if it fails.
template <typename Unfolded>
bool move_point_checked(Mesh& mesh, std::size_t index, Vec2 q, Unfolded unfolded) {
    if (index >= mesh.points.size())
        return false;
    // Clamped before the check, so the position tested is the one stored.
    q = clamp_position(q);
    for (const Triangle& t : mesh.triangles) {
        if (t[0] != index && t[1] != index && t[2] != index)
            continue;
        if (!triangle_in_range(t, mesh.points.size()))
            return false;
        Vec2 corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = t[k] == index ? q : mesh.points[t[k]].position;
        if (!(orientation(corner[0], corner[1], corner[2]) > MOVE_MIN_ORIENTATION))
            return false;
    }
    const Vec2 old = mesh.points[index].position;
    mesh.points[index].position = q;
    // Linear meshes skip `unfolded`, so the warp-keeping overload leaves its warp empty for them.
    if (mesh.interpolation != Interpolation::Linear && !unfolded(mesh)) {
        mesh.points[index].position = old;
        return false;
    }
    return true;
}

// Shifts every chosen point of a copy by the selected point's offset to q, then swaps the copy in
// only if it passes `unfolded`, which here runs for every interpolation. Each point is clamped on
// its own, so the group can move unevenly: with delta (0.1, 0), a point at x = 1.95 stops at 2.0.
template <typename Unfolded>
bool move_group_checked(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope,
                        Unfolded unfolded) {
    if (index >= mesh.points.size())
        return false;
    const Vertex selected = mesh.points[index];
    const Vec2 delta{q.x - selected.position.x, q.y - selected.position.y};
    Mesh copy = mesh;
    for (Vertex& vertex : copy.points) {
        // The selected point always matches its own row or column, so it moves too, to the clamped
        // q.
        const bool chosen =
            scope == GroupScope::All ||
            (scope == GroupScope::Row && std::fabs(vertex.uv.y - selected.uv.y) < SAME_LINE_UV) ||
            (scope == GroupScope::Column && std::fabs(vertex.uv.x - selected.uv.x) < SAME_LINE_UV);
        if (chosen)
            vertex.position =
                clamp_position({vertex.position.x + delta.x, vertex.position.y + delta.y});
    }
    if (!unfolded(copy))
        return false;
    mesh = std::move(copy);
    return true;
}

// Fails before any change when the point count has reached `limit` or no triangle contains p in
// position space.
std::optional<std::size_t> insert_linear(Mesh& mesh, Vec2 p, std::size_t limit) {
    if (mesh.points.size() >= limit)
        return std::nullopt;
    detail::Weights w{};
    const std::optional<std::size_t> triangle =
        first_containing_triangle(mesh, p, Space::Position, w);
    if (!triangle)
        return std::nullopt;
    // An edited mesh must stay saveable, so editing never passes the triangle limit either.
    const std::size_t triangle_limit =
        limit == NO_POINT_LIMIT ? NO_POINT_LIMIT : MAX_MESH_TRIANGLES;
    return detail::insert_into_triangle(mesh, *triangle, w, p, triangle_limit);
}

// Finds p's uv through the warp, then maps that uv back to a position q. The insertion runs on a
// Linear copy whose positions equal its uvs, so the triangle or edge is chosen and split in uv
// space. Afterwards the old points get their positions back, the new point takes q, and the copy
// replaces the mesh only if it is still unfolded as Curved.
std::optional<std::size_t> insert_curved(Mesh& mesh, Vec2 p, std::size_t limit,
                                         const detail::WarpPath& path) {
    if (mesh.points.size() >= limit)
        return std::nullopt;
    const std::optional<Vec2> uv = detail::map_point(mesh, p, MapDirection::PositionToUv, path);
    if (!uv)
        return std::nullopt;
    const std::optional<Vec2> q = detail::map_point(mesh, *uv, MapDirection::UvToPosition, path);
    if (!q)
        return std::nullopt;
    Mesh copy = mesh;
    for (Vertex& vertex : copy.points)
        vertex.position = vertex.uv;
    copy.interpolation = Interpolation::Linear;
    const std::optional<std::size_t> n = insert_linear(copy, *uv, limit);
    if (!n)
        return std::nullopt;
    // Insertion only appends, so the first mesh.points.size() indices still name the original
    // points.
    for (std::size_t i = 0; i < mesh.points.size(); ++i)
        copy.points[i].position = mesh.points[i].position;
    copy.points[*n].position = *q;
    copy.interpolation = Interpolation::Curved;
    if (!detail::is_unfolded(copy, path))
        return std::nullopt;
    mesh = std::move(copy);
    return n;
}

}  // namespace

// Twice the signed area of the triangle; e.g. a = (0, 0), b = (1, 0), c = (0, 1) gives 1 * 1 - 0 *
// 0 = 1.
float orientation(Vec2 a, Vec2 b, Vec2 c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

Mesh regular_grid(std::uint64_t columns, std::uint64_t rows) {
    Mesh mesh;
    mesh.grid = {columns, rows};
    mesh.interpolation = Interpolation::Linear;
    mesh.points.reserve(columns * rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t k = 0; k < columns; ++k) {
            const Vec2 at{static_cast<float>(k) / static_cast<float>(columns - 1),
                          static_cast<float>(i) / static_cast<float>(rows - 1)};
            mesh.points.push_back({at, at});
        }
    }
    // With fewer than two columns or rows there are no cells, so only the points are returned.
    if (columns < 2 || rows < 2)
        return mesh;
    // Each cell, with top-left point c and bottom-left point d, is cut along c to d + 1 into two
    // triangles wound alike. For 3 columns and 2 rows the first cell gives {0, 1, 4} and {0, 4,
    // 3}, each with orientation 0.5 in both spaces.
    mesh.triangles.reserve(2 * (columns - 1) * (rows - 1));
    for (std::uint64_t l = 0; l + 1 < rows; ++l) {
        for (std::uint64_t m = 0; m + 1 < columns; ++m) {
            const auto c = static_cast<std::uint32_t>(columns * l + m);
            const auto d = static_cast<std::uint32_t>(columns * (l + 1) + m);
            mesh.triangles.push_back({c, c + 1, d + 1});
            mesh.triangles.push_back({c, d + 1, d});
        }
    }
    return mesh;
}

bool is_unfolded(const Mesh& mesh) {
    return detail::is_unfolded(mesh, detail::production_path());
}

bool move_point(Mesh& mesh, std::size_t index, Vec2 q) {
    return detail::move_point(mesh, index, q, detail::production_path());
}

bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope) {
    return detail::move_group(mesh, index, q, scope, detail::production_path());
}

// Reset first, so any failure before the fold check, and any Linear move, leaves `warp` empty.
bool move_point(Mesh& mesh, std::size_t index, Vec2 q, std::optional<CurvedWarp>& warp) {
    warp.reset();
    return move_point_checked(
        mesh, index, q, [&](const Mesh& moved) { return unfolded_keeping_warp(moved, warp); });
}

bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope,
                std::optional<CurvedWarp>& warp) {
    warp.reset();
    return move_group_checked(mesh, index, q, scope, [&](const Mesh& moved) {
        return unfolded_keeping_warp(moved, warp);
    });
}

std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit) {
    return detail::insert_point(mesh, p, limit, detail::production_path());
}

bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows) {
    return detail::change_density(mesh, columns, rows, detail::production_path());
}

// Up: 2 -> 3 -> 5 -> 9, then 9 gives 16 because 2 * 8 is not below 15, and 16 stays 16. Down: v -
// (v - 1) / 2 gives 16 -> 9 -> 5 -> 3 -> 2, and 2 stays 2.
std::uint64_t next_density(std::uint64_t value, bool up) {
    if (up)
        return 2 * (value - 1) < 15 ? 2 * value - 1 : 16;
    return value - (value - 1) / 2;
}

// Applies the containing triangle's weights to its corners in the other space. Uvs (0,0), (1,0),
// (0,1) with positions (0,0), (2,0), (0,2) and p = (0.25, 0.25) give weights (0.5, 0.25, 0.25) and
// position (0.5, 0.5).
std::optional<Vec2> locate(const Mesh& mesh, Vec2 p, Space space) {
    detail::Weights w{};
    const std::optional<std::size_t> found = first_containing_triangle(mesh, p, space, w);
    if (!found)
        return std::nullopt;
    const Space other = space == Space::Position ? Space::Uv : Space::Position;
    const Triangle& t = mesh.triangles[*found];
    return weighted_sum(w, coordinate(mesh.points[t[0]], other),
                        coordinate(mesh.points[t[1]], other), coordinate(mesh.points[t[2]], other));
}

namespace detail {

// Each weight is the orientation of the sub-triangle with p in that corner's place, divided by the
// whole triangle's orientation, so the three sum to 1.
Weights barycentric(Vec2 a, Vec2 b, Vec2 c, Vec2 p) {
    const float d = orientation(a, b, c);
    return {orientation(p, b, c) / d, orientation(a, p, c) / d, orientation(a, b, p) / d};
}

bool weights_accept(const Weights& w) {
    return w.a >= CONTAINS_MIN_WEIGHT && w.b >= CONTAINS_MIN_WEIGHT && w.c >= CONTAINS_MIN_WEIGHT;
}

std::optional<std::size_t> insert_into_triangle(Mesh& mesh, std::size_t triangle, const Weights& w,
                                                Vec2 p, std::size_t triangle_limit,
                                                std::vector<std::size_t>* parents,
                                                const std::vector<std::uint32_t>* edge_candidates) {
    const Triangle corners = mesh.triangles[triangle];
    const auto n = static_cast<std::uint32_t>(mesh.points.size());
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float t = 0.0f;
    // A small weight means p lies on the edge opposite that corner. t is the fraction from first
    // to second: with w.a near 0, (1 - w.c) b + w.c c is about w.b b + w.c c, since the weights
    // sum to 1.
    if (w.a < ON_EDGE_WEIGHT) {
        first = corners[1], second = corners[2], t = w.c;
    } else if (w.b < ON_EDGE_WEIGHT) {
        first = corners[2], second = corners[0], t = w.a;
    } else if (w.c < ON_EDGE_WEIGHT) {
        first = corners[0], second = corners[1], t = w.b;
    } else {
        // Inside the triangle, it becomes three triangles fanning from n, reusing the old entry
        // and appending two, which is what the limit counts.
        if (mesh.triangles.size() + 2 > triangle_limit)
            return std::nullopt;
        const Vertex& a = mesh.points[corners[0]];
        const Vertex& b = mesh.points[corners[1]];
        const Vertex& c = mesh.points[corners[2]];
        // The new point keeps p as its position and gets the uv at the same weights.
        mesh.points.push_back({p, weighted_sum(w, a.uv, b.uv, c.uv)});
        mesh.triangles[triangle] = {corners[0], corners[1], n};
        mesh.triangles.push_back({corners[1], corners[2], n});
        mesh.triangles.push_back({corners[2], corners[0], n});
        // Both appended triangles record the split triangle as their parent.
        if (parents)
            parents->insert(parents->end(), {triangle, triangle});
        return n;
    }
    // Near a corner two weights are small: at corner a, w.b picks edge c-a with t = w.a close to
    // 1, which is refused here.
    t = std::clamp(t, 0.0f, 1.0f);
    if (t < MIN_EDGE_T || t >= MAX_EDGE_T)
        return std::nullopt;
    // Splitting the edge adds one triangle per triangle on it; the count is skipped when triangles
    // are unbounded.
    if (triangle_limit != NO_POINT_LIMIT &&
        mesh.triangles.size() + triangles_on_edge(mesh, first, second) > triangle_limit) {
        return std::nullopt;
    }
    const Vertex& from = mesh.points[first];
    const Vertex& to = mesh.points[second];
    mesh.points.push_back({blend(from.position, to.position, t), blend(from.uv, to.uv, t)});
    split_edge(mesh, first, second, n, parents, edge_candidates);
    return n;
}

bool is_unfolded(const Mesh& mesh, const WarpPath& path) {
    if (!control_triangles_unfolded(mesh))
        return false;
    if (mesh.interpolation == Interpolation::Linear)
        return true;
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_cells_valid(mesh);
    // When the path yields no dense mesh, the mesh counts as folded.
    const std::optional<Mesh> dense = path.curved(mesh);
    return dense && dense_unfolded(*dense);
}

bool move_point(Mesh& mesh, std::size_t index, Vec2 q, const WarpPath& path) {
    return move_point_checked(mesh, index, q,
                              [&](const Mesh& moved) { return is_unfolded(moved, path); });
}

bool move_group(Mesh& mesh, std::size_t index, Vec2 q, GroupScope scope, const WarpPath& path) {
    return move_group_checked(mesh, index, q, scope,
                              [&](const Mesh& moved) { return is_unfolded(moved, path); });
}

std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit,
                                        const WarpPath& path) {
    if (mesh.interpolation == Interpolation::Curved)
        return insert_curved(mesh, p, limit, path);
    // A point inside a cell would leave it no longer a quad, which its homography needs.
    if (mesh.interpolation == Interpolation::Perspective)
        return std::nullopt;
    return insert_linear(mesh, p, limit);
}

// Builds the new grid with its uvs and looks up each point's position in the current warp: from
// the path's spline when it solves, otherwise from the control mesh located in uv space. A point
// that neither finds keeps position = uv from regular_grid. The mesh is replaced only after the
// range and fold checks pass.
bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows, const WarpPath& path) {
    Mesh rebuilt = regular_grid(columns, rows);
    const std::optional<WarpSpline> spline = path.solve(mesh);
    for (Vertex& vertex : rebuilt.points) {
        if (spline) {
            vertex.position = evaluate(*spline, vertex.uv);
        } else if (const std::optional<Vec2> found =
                       mesh.interpolation == Interpolation::Perspective
                           ? perspective_locate(mesh, vertex.uv, Space::Uv)
                           : locate(mesh, vertex.uv, Space::Uv)) {
            vertex.position = *found;
        }
    }
    rebuilt.interpolation = mesh.interpolation;
    // A curved warp sampled at the new grid's points can overshoot the range positions may take.
    if (!std::all_of(rebuilt.points.begin(), rebuilt.points.end(), position_in_range))
        return false;
    if (!is_unfolded(rebuilt, path))
        return false;
    mesh = std::move(rebuilt);
    return true;
}

std::optional<Vec2> map_point(const Mesh& mesh, Vec2 p, MapDirection direction,
                              const WarpPath& path) {
    // Linear and Perspective meshes map through their control cells in either direction.
    const Space given = direction == MapDirection::PositionToUv ? Space::Position : Space::Uv;
    if (mesh.interpolation == Interpolation::Linear)
        return locate(mesh, p, given);
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_locate(mesh, p, given);
    // For a Curved mesh, position to uv locates p among the dense mesh's triangles, while uv to
    // position evaluates the solved spline at p.
    if (direction == MapDirection::PositionToUv) {
        const std::optional<Mesh> dense = path.curved(mesh);
        if (!dense)
            return std::nullopt;
        return locate(*dense, p, Space::Position);
    }
    const std::optional<WarpSpline> spline = path.solve(mesh);
    if (!spline)
        return std::nullopt;
    return evaluate(*spline, p);
}

}  // namespace detail
}  // namespace lumivane
