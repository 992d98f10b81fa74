#include "project/spline.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "project/mesh.h"
#include "project/warp_path.h"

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

// The augmented system, one contiguous block; rows are swapped through a row table so that a pivot
// exchange moves no numbers. Every arithmetic step is the one of the plain elimination, in its order.
std::optional<WarpSpline> solve_spline(const Mesh& mesh) {
    const std::size_t n = mesh.points.size();
    const std::size_t size = n + 3;
    const std::size_t width = n + 5;
    std::vector<Vec2d> centres(n);
    for (std::size_t i = 0; i < n; ++i) centres[i] = {mesh.points[i].uv.x, mesh.points[i].uv.y};

    std::vector<double> storage(size * width, 0.0);
    std::vector<double*> row(size);
    for (std::size_t i = 0; i < size; ++i) row[i] = storage.data() + i * width;
    for (std::size_t i = 0; i < n; ++i) {
        double* r = row[i];
        for (std::size_t j = 0; j < n; ++j) r[j] = i == j ? 0.0 : radial(centres[i].x, centres[i].y, centres[j].x, centres[j].y);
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

    for (std::size_t col = 0; col < size; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < size; ++r) {
            if (std::fabs(row[r][col]) >= std::fabs(row[pivot][col])) pivot = r;
        }
        if (!(std::fabs(row[pivot][col]) >= SINGULAR_PIVOT)) return std::nullopt;
        std::swap(row[pivot], row[col]);
        const double* top = row[col];
        const double diagonal = top[col];
        for (std::size_t r = col + 1; r < size; ++r) {
            double* target = row[r];
            const double factor = target[col] / diagonal;
            for (std::size_t k = col + 1; k < width; ++k) target[k] -= factor * top[k];
            target[col] = 0.0;
        }
    }

    std::vector<double> x(size);
    std::vector<double> y(size);
    for (std::size_t i = size; i-- > 0;) {
        const double* r = row[i];
        double sum_x = 0.0;
        for (std::size_t k = i + 1; k < size; ++k) sum_x += r[k] * x[k];
        x[i] = (r[n + 3] - sum_x) / r[i];
        if (!std::isfinite(x[i])) return std::nullopt;
        double sum_y = 0.0;
        for (std::size_t k = i + 1; k < size; ++k) sum_y += r[k] * y[k];
        y[i] = (r[n + 4] - sum_y) / r[i];
        if (!std::isfinite(y[i])) return std::nullopt;
    }

    WarpSpline spline;
    spline.centres = std::move(centres);
    spline.weights.resize(n);
    for (std::size_t i = 0; i < n; ++i) spline.weights[i] = {x[i], y[i]};
    spline.a0 = {x[n], y[n]};
    spline.ax = {x[n + 1], y[n + 1]};
    spline.ay = {x[n + 2], y[n + 2]};
    return spline;
}

// Evaluates the spline at every vertex's uv. The loops run centre by centre over a block of points,
// so each point's sum still takes its terms in point order while the inner loop vectorises.
void evaluate_positions(const WarpSpline& spline, std::vector<Vertex>& vertices) {
    constexpr std::size_t BLOCK = 256;
    double ux[BLOCK];
    double uy[BLOCK];
    double fx[BLOCK];
    double fy[BLOCK];
    for (std::size_t start = 0; start < vertices.size(); start += BLOCK) {
        const std::size_t count = std::min(BLOCK, vertices.size() - start);
        for (std::size_t p = 0; p < count; ++p) {
            ux[p] = vertices[start + p].uv.x;
            uy[p] = vertices[start + p].uv.y;
            fx[p] = spline.a0.x + spline.ax.x * ux[p] + spline.ay.x * uy[p];
            fy[p] = spline.a0.y + spline.ax.y * ux[p] + spline.ay.y * uy[p];
        }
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
        for (std::size_t p = 0; p < count; ++p) {
            vertices[start + p].position = {static_cast<float>(fx[p]), static_cast<float>(fy[p])};
        }
    }
}

// Finds the first triangle of the dense mesh containing a point, as a scan in list order would, but
// tests only the triangles that can contain it. The dense mesh starts as the regular 65 x 65 grid and
// every insertion splits triangles into pieces of themselves, so each triangle stays inside the grid
// cell it came from. A triangle that is well shaped (orientation of at least 1e-5) and inside its
// cell cannot pass the float32 containment test for a point half a cell or more away from that cell;
// every other triangle is tested for every point.
class DenseTriangleFinder {
public:
    explicit DenseTriangleFinder(const Mesh& dense) : extra_(CELLS * CELLS), triangle_cell_(dense.triangles.size()) {
        for (std::size_t t = 0; t < triangle_cell_.size(); ++t) triangle_cell_[t] = static_cast<std::uint32_t>(t / 2);
    }

    std::optional<std::size_t> find(const Mesh& dense, Vec2 p, detail::Weights& weights) const {
        if (!(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f)) return scan_all(dense, p, weights);
        std::size_t best = dense.triangles.size();
        const auto consider = [&](std::size_t t) {
            if (t >= best) return;
            const Triangle& tri = dense.triangles[t];
            const detail::Weights w = detail::barycentric(dense.points[tri[0]].position, dense.points[tri[1]].position,
                                                          dense.points[tri[2]].position, p);
            if (detail::weights_accept(w)) {
                best = t;
                weights = w;
            }
        };
        const auto [x_low, x_high] = cell_range(p.x);
        const auto [y_low, y_high] = cell_range(p.y);
        for (std::size_t cy = y_low; cy <= y_high; ++cy) {
            for (std::size_t cx = x_low; cx <= x_high; ++cx) {
                const std::size_t cell = cy * CELLS + cx;
                consider(2 * cell);
                consider(2 * cell + 1);
                for (std::uint32_t t : extra_[cell]) consider(t);
            }
        }
        for (std::uint32_t t : everywhere_) consider(t);
        if (best == dense.triangles.size()) return std::nullopt;
        return best;
    }

    // Records the triangles an insertion changed: `parents[k]` was split in place and produced the
    // k-th triangle appended from index `first_appended` on.
    void update(const Mesh& dense, std::size_t first_appended, const std::vector<std::size_t>& parents) {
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
            return static_cast<std::size_t>(std::clamp(std::floor(at * CELLS), 0.0, static_cast<double>(CELLS - 1)));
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
        if (!inside || !(d >= MIN_INDEXED_ORIENTATION)) everywhere_.push_back(static_cast<std::uint32_t>(t));
    }

    static std::optional<std::size_t> scan_all(const Mesh& dense, Vec2 p, detail::Weights& weights) {
        for (std::size_t t = 0; t < dense.triangles.size(); ++t) {
            const Triangle& tri = dense.triangles[t];
            const detail::Weights w = detail::barycentric(dense.points[tri[0]].position, dense.points[tri[1]].position,
                                                          dense.points[tri[2]].position, p);
            if (detail::weights_accept(w)) {
                weights = w;
                return t;
            }
        }
        return std::nullopt;
    }

    std::vector<std::vector<std::uint32_t>> extra_;  // appended triangles per cell, in index order
    std::vector<std::uint32_t> triangle_cell_;
    std::vector<std::uint32_t> everywhere_;          // tested for every point
};

std::optional<Mesh> dense_curved_mesh(const Mesh& mesh) {
    const std::optional<WarpSpline> spline = solve_spline(mesh);
    if (!spline) return std::nullopt;
    Mesh dense = regular_grid(DENSE_SIZE, DENSE_SIZE);
    DenseTriangleFinder finder(dense);
    std::vector<std::size_t> parents;
    for (const Vertex& control : mesh.points) {
        detail::Weights w{};
        const std::optional<std::size_t> triangle = finder.find(dense, control.uv, w);
        if (!triangle) continue;
        const std::size_t first_appended = dense.triangles.size();
        parents.clear();
        // A uv on an existing dense vertex is refused as a corner insertion, which is what is wanted.
        if (detail::insert_into_triangle(dense, *triangle, w, control.uv, NO_POINT_LIMIT, &parents)) {
            finder.update(dense, first_appended, parents);
        }
    }
    evaluate_positions(*spline, dense.points);
    return dense;
}

Vec2 scale(Vec2 v, float s) { return {v.x * s, v.y * s}; }
Vec2 divide(Vec2 v, float d) { return {v.x / d, v.y / d}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }

float knot_spacing(Vec2 from, Vec2 to) {
    const Vec2 d = to - from;
    return std::max(std::sqrt(std::sqrt(d.x * d.x + d.y * d.y)), MIN_KNOT_SPACING);
}

Vec2 catmull_rom(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float t) {
    const float d01 = knot_spacing(p0, p1);
    const float d12 = knot_spacing(p1, p2);
    const float d23 = knot_spacing(p2, p3);
    const Vec2 m1 = scale(divide(p1 - p0, d01) - divide(p2 - p0, d01 + d12) + divide(p2 - p1, d12), d12);
    const Vec2 m2 = scale(divide(p2 - p1, d12) - divide(p3 - p1, d12 + d23) + divide(p3 - p2, d23), d12);
    const float t2 = t * t;
    const float t3 = t2 * t;
    const Vec2 result = scale(p1, 2.0f * t3 - 3.0f * t2 + 1.0f) + scale(m1, t3 - 2.0f * t2 + t) +
                        scale(p2, -2.0f * t3 + 3.0f * t2) + scale(m2, t3 - t2);
    return {std::clamp(result.x, 0.0f, 1.0f), std::clamp(result.y, 0.0f, 1.0f)};
}

}  // namespace

std::optional<WarpSpline> solve_warp_spline(const Mesh& mesh) {
    if (mesh.interpolation != Interpolation::Curved) return std::nullopt;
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
    if (mesh.interpolation != Interpolation::Curved) return std::nullopt;
    return dense_curved_mesh(mesh);
}

Mesh render_mesh(const Mesh& mesh) {
    if (std::optional<Mesh> dense = curved_mesh(mesh)) return std::move(*dense);
    return mesh;
}

std::optional<Vec2> map_point(const Mesh& mesh, Vec2 p, MapDirection direction) {
    return detail::map_point(mesh, p, direction, detail::production_path());
}

Vec2 boundary_point(const Polygon& polygon, std::size_t i, float t, bool curved) {
    const std::size_t m = polygon.size();
    if (m == 0) return {};
    const Vec2 p1 = polygon[i % m];
    const Vec2 p2 = polygon[(i + 1) % m];
    if (!curved) return p1 + scale(p2 - p1, t);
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

WarpPath production_path() { return {lumivane::solve_warp_spline, lumivane::curved_mesh}; }

}  // namespace detail
}  // namespace lumivane
