#include "project/spline.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "project/mesh.h"
#include "project/perspective.h"
#include "project/warp_path.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define LUMIVANE_WIDE_VECTORS 1
#define LUMIVANE_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LUMIVANE_WIDE_VECTORS 0
#define LUMIVANE_ALWAYS_INLINE
#endif

namespace lumivane {
namespace {

constexpr double SINGULAR_PIVOT = 1e-12;
constexpr std::uint64_t DENSE_SIZE = 65;
constexpr std::size_t CURVED_EDGE_STEPS = 32;
constexpr float MIN_KNOT_SPACING = 1e-4f;

double radial(double ux, double uy, double cx, double cy) {
    const double dx = ux - cx;
    const double dy = uy - cy;
    const double d2 = dx * dx + dy * dy;
    return std::sqrt(d2) * d2;
}

constexpr std::size_t PANEL = 8;
constexpr std::size_t EVALUATION_BLOCK = 256;

// Applies the pending eliminations of `Count` pivot rows (the factors sit in `target` at the pivot
// columns from `first_pivot` on) to columns [from, width) of `target`, pivot by pivot for each
// element, as the column-by-column elimination would have done one step at a time.
template <std::size_t Count>
LUMIVANE_ALWAYS_INLINE inline void apply_panel(double* target, const double* const* pivot_rows,
                                               std::size_t first_pivot, std::size_t from,
                                               std::size_t width) {
    double factor[Count];
    for (std::size_t c = 0; c < Count; ++c)
        factor[c] = target[first_pivot + c];
    for (std::size_t k = from; k < width; ++k) {
        double value = target[k];
        for (std::size_t c = 0; c < Count; ++c)
            value -= factor[c] * pivot_rows[c][k];
        target[k] = value;
    }
}

LUMIVANE_ALWAYS_INLINE inline void apply_full_panel_below_body(double* const* row,
                                                               std::size_t first, std::size_t size,
                                                               std::size_t width) {
    const std::size_t last = first + PANEL;
    for (std::size_t r = last; r < size; ++r)
        apply_panel<PANEL>(row[r], &row[first], first, last, width);
}

// Evaluates the spline for `count` points (count <= EVALUATION_BLOCK): the loops run centre by
// centre over the block, so each point's sum still takes its terms in point order while the inner
// loop vectorises.
LUMIVANE_ALWAYS_INLINE inline void evaluate_block_body(const WarpSpline& spline, const double* ux,
                                                       const double* uy, double* fx, double* fy,
                                                       std::size_t count) {
    for (std::size_t i = 0; i < spline.centres.size(); ++i) {
        const double cx = spline.centres[i].x;
        const double cy = spline.centres[i].y;
        const double wx = spline.weights[i].x;
        const double wy = spline.weights[i].y;
        for (std::size_t p = 0; p < count; ++p) {
            const double phi = radial(ux[p], uy[p], cx, cy);
            fx[p] += wx * phi;
            fy[p] += wy * phi;
        }
    }
}

// The hot loops are also compiled for 256-bit vectors and picked at run time when the processor has
// them. Both builds perform the same IEEE operations in the same order (no fused multiply-add), so
// the choice never changes a result.
#if LUMIVANE_WIDE_VECTORS
__attribute__((target("avx2"))) void apply_full_panel_below_wide(double* const* row,
                                                                 std::size_t first,
                                                                 std::size_t size,
                                                                 std::size_t width) {
    apply_full_panel_below_body(row, first, size, width);
}
__attribute__((target("avx2"))) void evaluate_block_wide(const WarpSpline& spline, const double* ux,
                                                         const double* uy, double* fx, double* fy,
                                                         std::size_t count) {
    evaluate_block_body(spline, ux, uy, fx, fy, count);
}
bool wide_vectors() {
    return __builtin_cpu_supports("avx2");
}
#endif

void apply_full_panel_below(double* const* row, std::size_t first, std::size_t size,
                            std::size_t width) {
#if LUMIVANE_WIDE_VECTORS
    if (wide_vectors())
        return apply_full_panel_below_wide(row, first, size, width);
#endif
    apply_full_panel_below_body(row, first, size, width);
}

void evaluate_block(const WarpSpline& spline, const double* ux, const double* uy, double* fx,
                    double* fy, std::size_t count) {
#if LUMIVANE_WIDE_VECTORS
    if (wide_vectors())
        return evaluate_block_wide(spline, ux, uy, fx, fy, count);
#endif
    evaluate_block_body(spline, ux, uy, fx, fy, count);
}

void apply_partial_panel(double* target, const double* const* pivot_rows, std::size_t first_pivot,
                         std::size_t count, std::size_t from, std::size_t width) {
    for (std::size_t c = 0; c < count; ++c) {
        const double factor = target[first_pivot + c];
        const double* top = pivot_rows[c];
        for (std::size_t k = from; k < width; ++k)
            target[k] -= factor * top[k];
    }
}

// The augmented system, one contiguous block; rows are swapped through a row table so that a pivot
// exchange moves no numbers. The elimination runs in panels of PANEL columns: a panel is eliminated
// within its own columns first, then its pending steps are applied to the rest of every row while
// the row is in cache. Each entry still receives exactly the subtractions of the plain
// column-by-column elimination, in the same order, so the result is the same to the last bit.
std::optional<WarpSpline> solve_spline(const Mesh& mesh) {
    const std::size_t n = mesh.points.size();
    const std::size_t size = n + 3;
    const std::size_t width = n + 5;
    std::vector<Vec2d> centres(n);
    for (std::size_t i = 0; i < n; ++i)
        centres[i] = {mesh.points[i].uv.x, mesh.points[i].uv.y};

    std::vector<double> storage(size * width, 0.0);
    std::vector<double*> row(size);
    for (std::size_t i = 0; i < size; ++i)
        row[i] = storage.data() + i * width;
    for (std::size_t i = 0; i < n; ++i) {
        double* r = row[i];
        // |c_i - c_j| and |c_j - c_i| are the same number, so each pair is computed once.
        for (std::size_t j = i + 1; j < n; ++j) {
            r[j] = radial(centres[i].x, centres[i].y, centres[j].x, centres[j].y);
            row[j][i] = r[j];
        }
        r[n] = 1.0;
        r[n + 1] = centres[i].x;
        r[n + 2] = centres[i].y;
        r[n + 3] = mesh.points[i].position.x;
        r[n + 4] = mesh.points[i].position.y;
    }
    for (std::size_t j = 0; j < n; ++j) {
        row[n][j] = 1.0;
        row[n + 1][j] = centres[j].x;
        row[n + 2][j] = centres[j].y;
    }

    for (std::size_t first = 0; first < size; first += PANEL) {
        const std::size_t last = std::min(first + PANEL, size);
        // Eliminate within the panel; the factors are kept where the eliminated entries were.
        for (std::size_t col = first; col < last; ++col) {
            std::size_t pivot = col;
            for (std::size_t r = col + 1; r < size; ++r) {
                if (std::fabs(row[r][col]) >= std::fabs(row[pivot][col]))
                    pivot = r;
            }
            if (!(std::fabs(row[pivot][col]) >= SINGULAR_PIVOT))
                return std::nullopt;
            std::swap(row[pivot], row[col]);
            const double* top = row[col];
            const double diagonal = top[col];
            for (std::size_t r = col + 1; r < size; ++r) {
                double* target = row[r];
                const double factor = target[col] / diagonal;
                for (std::size_t k = col + 1; k < last; ++k)
                    target[k] -= factor * top[k];
                target[col] = factor;
            }
        }
        // Bring the pivot rows up to date beyond the panel, in pivot order, then every row below.
        for (std::size_t p = first + 1; p < last; ++p) {
            apply_partial_panel(row[p], &row[first], first, p - first, last, width);
        }
        if (last - first == PANEL) {
            apply_full_panel_below(row.data(), first, size, width);
        } else {
            for (std::size_t r = last; r < size; ++r) {
                apply_partial_panel(row[r], &row[first], first, last - first, last, width);
            }
        }
    }

    std::vector<double> x(size);
    std::vector<double> y(size);
    for (std::size_t i = size; i-- > 0;) {
        const double* r = row[i];
        double sum_x = 0.0;
        for (std::size_t k = i + 1; k < size; ++k)
            sum_x += r[k] * x[k];
        x[i] = (r[n + 3] - sum_x) / r[i];
        if (!std::isfinite(x[i]))
            return std::nullopt;
        double sum_y = 0.0;
        for (std::size_t k = i + 1; k < size; ++k)
            sum_y += r[k] * y[k];
        y[i] = (r[n + 4] - sum_y) / r[i];
        if (!std::isfinite(y[i]))
            return std::nullopt;
    }

    return detail::spline_from_solution(std::move(centres), x, y);
}

// Evaluates the spline at every uv, block by block; uv_of and store read and write the caller's
// items.
template <typename Item, typename UvOf, typename Store>
void evaluate_items(const WarpSpline& spline, std::vector<Item>& items, UvOf uv_of, Store store) {
    alignas(32) double ux[EVALUATION_BLOCK];
    alignas(32) double uy[EVALUATION_BLOCK];
    alignas(32) double fx[EVALUATION_BLOCK];
    alignas(32) double fy[EVALUATION_BLOCK];
    for (std::size_t start = 0; start < items.size(); start += EVALUATION_BLOCK) {
        const std::size_t count = std::min(EVALUATION_BLOCK, items.size() - start);
        for (std::size_t p = 0; p < count; ++p) {
            const Vec2 uv = uv_of(items[start + p]);
            ux[p] = uv.x;
            uy[p] = uv.y;
            fx[p] = spline.a0.x + spline.ax.x * ux[p] + spline.ay.x * uy[p];
            fy[p] = spline.a0.y + spline.ax.y * ux[p] + spline.ay.y * uy[p];
        }
        evaluate_block(spline, ux, uy, fx, fy, count);
        for (std::size_t p = 0; p < count; ++p) {
            store(items[start + p], Vec2{static_cast<float>(fx[p]), static_cast<float>(fy[p])});
        }
    }
}

void evaluate_positions(const WarpSpline& spline, std::vector<Vertex>& vertices) {
    evaluate_items(
        spline, vertices, [](const Vertex& v) { return v.uv; },
        [](Vertex& v, Vec2 at) { v.position = at; });
}

// Finds the first triangle of the dense mesh containing a point, as a scan in list order would, but
// tests only the triangles that can contain it. The dense mesh starts as the regular 65 x 65 grid
// and every insertion splits triangles into pieces of themselves, so each triangle stays inside the
// grid cell it came from. A triangle that is well shaped (orientation of at least 1e-5) and inside
// its cell cannot pass the float32 containment test for a point half a cell or more away from that
// cell, nor have an edge through such a point; every other triangle is tested for every point.
class DenseTriangleFinder {
  public:
    explicit DenseTriangleFinder(const Mesh& dense)
        : extra_(CELLS * CELLS), triangle_cell_(dense.triangles.size()) {
        for (std::size_t t = 0; t < triangle_cell_.size(); ++t)
            triangle_cell_[t] = static_cast<std::uint32_t>(t / 2);
    }

    // The first triangle containing p; afterwards candidates() lists, in ascending order, every
    // triangle that can contain p or have an edge through it.
    std::optional<std::size_t> find(const Mesh& dense, Vec2 p, detail::Weights& weights) {
        candidates_.clear();
        if (!(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f)) {
            for (std::size_t t = 0; t < dense.triangles.size(); ++t)
                candidates_.push_back(static_cast<std::uint32_t>(t));
        } else {
            const auto [x_low, x_high] = cell_range(p.x);
            const auto [y_low, y_high] = cell_range(p.y);
            for (std::size_t cy = y_low; cy <= y_high; ++cy) {
                for (std::size_t cx = x_low; cx <= x_high; ++cx) {
                    const std::size_t cell = cy * CELLS + cx;
                    candidates_.push_back(static_cast<std::uint32_t>(2 * cell));
                    candidates_.push_back(static_cast<std::uint32_t>(2 * cell + 1));
                    candidates_.insert(candidates_.end(), extra_[cell].begin(), extra_[cell].end());
                }
            }
            candidates_.insert(candidates_.end(), everywhere_.begin(), everywhere_.end());
            std::sort(candidates_.begin(), candidates_.end());
            candidates_.erase(std::unique(candidates_.begin(), candidates_.end()),
                              candidates_.end());
        }
        for (std::uint32_t t : candidates_) {
            const Triangle& tri = dense.triangles[t];
            const detail::Weights w =
                detail::barycentric(dense.points[tri[0]].position, dense.points[tri[1]].position,
                                    dense.points[tri[2]].position, p);
            if (detail::weights_accept(w)) {
                weights = w;
                return t;
            }
        }
        return std::nullopt;
    }

    const std::vector<std::uint32_t>& candidates() const { return candidates_; }

    // Records the triangles an insertion changed: `parents[k]` was split in place and produced the
    // k-th triangle appended from index `first_appended` on.
    void update(const Mesh& dense, std::size_t first_appended,
                const std::vector<std::size_t>& parents) {
        for (std::size_t k = 0; k < parents.size(); ++k) {
            const std::size_t parent = parents[k];
            const std::size_t child = first_appended + k;
            const std::uint32_t cell = triangle_cell_[parent];
            triangle_cell_.push_back(cell);
            extra_[cell].push_back(static_cast<std::uint32_t>(child));
            classify(dense, parent);
            classify(dense, child);
        }
    }

  private:
    static constexpr std::size_t CELLS = DENSE_SIZE - 1;
    static constexpr double MARGIN = 1.0 / 100.0;  // wider than half a cell (1/128)
    static constexpr float MIN_INDEXED_ORIENTATION = 1e-5f;
    static constexpr double CELL_SLACK = 1e-6;

    static std::pair<std::size_t, std::size_t> cell_range(float v) {
        const auto to_cell = [](double at) {
            return static_cast<std::size_t>(
                std::clamp(std::floor(at * CELLS), 0.0, static_cast<double>(CELLS - 1)));
        };
        return {to_cell(v - MARGIN), to_cell(v + MARGIN)};
    }

    void classify(const Mesh& dense, std::size_t t) {
        const Triangle& tri = dense.triangles[t];
        const std::uint32_t cell = triangle_cell_[t];
        const double left = static_cast<double>(cell % CELLS) / CELLS - CELL_SLACK;
        const double top = static_cast<double>(cell / CELLS) / CELLS - CELL_SLACK;
        const double right = static_cast<double>(cell % CELLS + 1) / CELLS + CELL_SLACK;
        const double bottom = static_cast<double>(cell / CELLS + 1) / CELLS + CELL_SLACK;
        bool inside = true;
        for (std::uint32_t corner : tri) {
            const Vec2 at = dense.points[corner].position;
            inside = inside && at.x >= left && at.x <= right && at.y >= top && at.y <= bottom;
        }
        const float d = orientation(dense.points[tri[0]].position, dense.points[tri[1]].position,
                                    dense.points[tri[2]].position);
        if (!inside || !(d >= MIN_INDEXED_ORIENTATION))
            everywhere_.push_back(static_cast<std::uint32_t>(t));
    }

    std::vector<std::vector<std::uint32_t>> extra_;  // appended triangles per cell, in index order
    std::vector<std::uint32_t> triangle_cell_;
    std::vector<std::uint32_t> everywhere_;  // tested for every point
    std::vector<std::uint32_t> candidates_;
};

std::optional<CurvedWarp> dense_curved_warp(const Mesh& mesh) {
    std::optional<WarpSpline> spline = solve_spline(mesh);
    if (!spline)
        return std::nullopt;
    Mesh dense = regular_grid(DENSE_SIZE, DENSE_SIZE);
    DenseTriangleFinder finder(dense);
    std::vector<std::size_t> parents;
    for (const Vertex& control : mesh.points) {
        detail::Weights w{};
        const std::optional<std::size_t> triangle = finder.find(dense, control.uv, w);
        if (!triangle)
            continue;
        const std::size_t first_appended = dense.triangles.size();
        parents.clear();
        // A uv on an existing dense vertex is refused as a corner insertion, which is what is
        // wanted.
        if (detail::insert_into_triangle(dense, *triangle, w, control.uv, NO_POINT_LIMIT, &parents,
                                         &finder.candidates())) {
            finder.update(dense, first_appended, parents);
        }
    }
    evaluate_positions(*spline, dense.points);
    return CurvedWarp{std::move(*spline), std::move(dense)};
}

Vec2 scale(Vec2 v, float s) {
    return {v.x * s, v.y * s};
}
Vec2 divide(Vec2 v, float d) {
    return {v.x / d, v.y / d};
}
Vec2 operator+(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}

float knot_spacing(Vec2 from, Vec2 to) {
    const Vec2 d = to - from;
    return std::max(std::sqrt(std::sqrt(d.x * d.x + d.y * d.y)), MIN_KNOT_SPACING);
}

Vec2 catmull_rom(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float t) {
    const float d01 = knot_spacing(p0, p1);
    const float d12 = knot_spacing(p1, p2);
    const float d23 = knot_spacing(p2, p3);
    const Vec2 m1 =
        scale(divide(p1 - p0, d01) - divide(p2 - p0, d01 + d12) + divide(p2 - p1, d12), d12);
    const Vec2 m2 =
        scale(divide(p2 - p1, d12) - divide(p3 - p1, d12 + d23) + divide(p3 - p2, d23), d12);
    const float t2 = t * t;
    const float t3 = t2 * t;
    const Vec2 result = scale(p1, 2.0f * t3 - 3.0f * t2 + 1.0f) + scale(m1, t3 - 2.0f * t2 + t) +
                        scale(p2, -2.0f * t3 + 3.0f * t2) + scale(m2, t3 - t2);
    return {std::clamp(result.x, 0.0f, 1.0f), std::clamp(result.y, 0.0f, 1.0f)};
}

}  // namespace

std::optional<WarpSpline> solve_warp_spline(const Mesh& mesh) {
    if (mesh.interpolation != Interpolation::Curved)
        return std::nullopt;
    return solve_spline(mesh);
}

Vec2 evaluate(const WarpSpline& spline, Vec2 uv) {
    const double ux = uv.x;
    const double uy = uv.y;
    double fx = spline.a0.x + spline.ax.x * ux + spline.ay.x * uy;
    double fy = spline.a0.y + spline.ax.y * ux + spline.ay.y * uy;
    for (std::size_t i = 0; i < spline.centres.size(); ++i) {
        const double phi = radial(ux, uy, spline.centres[i].x, spline.centres[i].y);
        fx += spline.weights[i].x * phi;
        fy += spline.weights[i].y * phi;
    }
    return {static_cast<float>(fx), static_cast<float>(fy)};
}

std::optional<Mesh> curved_mesh(const Mesh& mesh) {
    std::optional<CurvedWarp> warp = curved_warp(mesh);
    if (!warp)
        return std::nullopt;
    return std::move(warp->dense);
}

std::optional<CurvedWarp> curved_warp(const Mesh& mesh) {
    if (mesh.interpolation != Interpolation::Curved)
        return std::nullopt;
    return dense_curved_warp(mesh);
}

std::vector<Vec2> evaluate_all(const WarpSpline& spline, const std::vector<Vec2>& uvs) {
    std::vector<Vec2> positions = uvs;
    evaluate_items(
        spline, positions, [](Vec2 uv) { return uv; }, [](Vec2& item, Vec2 at) { item = at; });
    return positions;
}

Mesh render_mesh(const Mesh& mesh) {
    if (mesh.interpolation == Interpolation::Perspective)
        return perspective_cells(mesh);
    if (std::optional<Mesh> dense = curved_mesh(mesh))
        return std::move(*dense);
    return mesh;
}

std::optional<Vec2> map_point(const Mesh& mesh, Vec2 p, MapDirection direction) {
    return detail::map_point(mesh, p, direction, detail::production_path());
}

Vec2 boundary_point(const Polygon& polygon, std::size_t i, float t, bool curved) {
    const std::size_t m = polygon.size();
    if (m == 0)
        return {};
    const Vec2 p1 = polygon[i % m];
    const Vec2 p2 = polygon[(i + 1) % m];
    if (!curved)
        return p1 + scale(p2 - p1, t);
    const Vec2 p0 = polygon[(i + m - 1) % m];
    const Vec2 p3 = polygon[(i + 2) % m];
    return catmull_rom(p0, p1, p2, p3, t);
}

std::vector<Polygon> flatten_boundaries(const Output& output) {
    const bool curved = output.mask_interpolation == Interpolation::Curved;
    const std::size_t steps = curved ? CURVED_EDGE_STEPS : 1;
    std::vector<Polygon> flattened;
    flattened.reserve(output.boundaries.size());
    for (const Polygon& polygon : output.boundaries) {
        if (polygon.empty()) {
            flattened.emplace_back();
            continue;
        }
        Polygon points;
        points.reserve(polygon.size() * steps);
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            for (std::size_t s = 0; s < steps; ++s) {
                const float t = static_cast<float>(s) / static_cast<float>(steps);
                points.push_back(boundary_point(polygon, i, t, curved));
            }
        }
        flattened.push_back(std::move(points));
    }
    return flattened;
}

namespace detail {

WarpSpline spline_from_solution(std::vector<Vec2d> centres, const std::vector<double>& x,
                                const std::vector<double>& y) {
    const std::size_t n = centres.size();
    WarpSpline spline;
    spline.centres = std::move(centres);
    spline.weights.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        spline.weights[i] = {x[i], y[i]};
    spline.a0 = {x[n], y[n]};
    spline.ax = {x[n + 1], y[n + 1]};
    spline.ay = {x[n + 2], y[n + 2]};
    return spline;
}

WarpPath production_path() {
    return {lumivane::solve_warp_spline, lumivane::curved_mesh};
}

}  // namespace detail
}  // namespace lumivane
