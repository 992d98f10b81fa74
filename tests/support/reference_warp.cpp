/*
 * Fits and evaluates a warp spline in double precision: an affine part plus an r³ radial kernel at
 * each control point's uv. solve_warp_spline builds the (n + 3)-square system with x and y as two
 * right-hand sides. It solves it by Gaussian elimination with partial pivoting and then back
 * substitution. curved_mesh samples that spline onto a dense grid. The editing entry points run
 * project's shared editing code with this file's solver in place of the fast one.
 */
#include "support/reference_warp.h"

#include <cmath>
#include <vector>

#include "project/warp_path.h"

namespace lumivane::reference {
namespace {

constexpr double SINGULAR_PIVOT = 1e-12;

// sqrt(d2) * d2 is r³, zero at the centre itself.
double radial(double ux, double uy, const Vec2d& centre) {
    const double dx = ux - centre.x;
    const double dy = uy - centre.y;
    const double d2 = dx * dx + dy * dy;
    return std::sqrt(d2) * d2;
}

// The editing code of project/ driven by this file's spline instead of the fast one.
detail::WarpPath reference_path() {
    return {reference::solve_warp_spline, reference::curved_mesh};
}

}  // namespace

std::optional<WarpSpline> solve_warp_spline(const Mesh& mesh) {
    if (mesh.interpolation != Interpolation::Curved)
        return std::nullopt;
    const std::size_t n = mesh.points.size();
    // n kernel weights plus three affine coefficients.
    const std::size_t size = n + 3;
    std::vector<Vec2d> centres(n);
    for (std::size_t i = 0; i < n; ++i)
        centres[i] = {mesh.points[i].uv.x, mesh.points[i].uv.y};

    // Each row holds the size coefficients, then the x and y right-hand sides.
    std::vector<std::vector<double>> m(size, std::vector<double>(n + 5, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            m[i][j] = i == j ? 0.0 : radial(centres[i].x, centres[i].y, centres[j]);
        m[i][n] = 1.0;
        m[i][n + 1] = centres[i].x;
        m[i][n + 2] = centres[i].y;
        m[i][n + 3] = mesh.points[i].position.x;
        m[i][n + 4] = mesh.points[i].position.y;
    }
    // Side conditions: the weights sum to zero and are orthogonal to x and y, so the affine part
    // carries the linear trend.
    for (std::size_t j = 0; j < n; ++j) {
        m[n][j] = 1.0;
        m[n + 1][j] = centres[j].x;
        m[n + 2][j] = centres[j].y;
    }

    for (std::size_t col = 0; col < size; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < size; ++r) {
            // The `>=` makes the last of several equal-magnitude rows the pivot.
            if (std::fabs(m[r][col]) >= std::fabs(m[pivot][col]))
                pivot = r;
        }
        // The negated test also rejects NaN. Two control points with the same uv give identical
        // rows, and so end here with none.
        if (!(std::fabs(m[pivot][col]) >= SINGULAR_PIVOT))
            return std::nullopt;
        std::swap(m[pivot], m[col]);
        for (std::size_t r = col + 1; r < size; ++r) {
            const double factor = m[r][col] / m[col][col];
            for (std::size_t k = col + 1; k < n + 5; ++k)
                m[r][k] -= factor * m[col][k];
            // The eliminated entry is set to exactly zero rather than left with rounding residue.
            m[r][col] = 0.0;
        }
    }

    std::vector<double> x(size);
    std::vector<double> y(size);
    // Back substitution counts down from the last row, with the unsigned post-decrement stopping
    // after row 0.
    for (std::size_t row = size; row-- > 0;) {
        for (int rhs = 0; rhs < 2; ++rhs) {
            std::vector<double>& solved = rhs == 0 ? x : y;
            double sum = 0.0;
            for (std::size_t k = row + 1; k < size; ++k)
                sum += m[row][k] * solved[k];
            solved[row] = (m[row][n + 3 + rhs] - sum) / m[row][row];
            // A non-finite coefficient rejects the whole spline.
            if (!std::isfinite(solved[row]))
                return std::nullopt;
        }
    }

    return detail::spline_from_solution(std::move(centres), x, y);
}

Vec2 evaluate(const WarpSpline& spline, Vec2 uv) {
    const double ux = uv.x;
    const double uy = uv.y;
    // The affine part, to which each centre's kernel term is added, all in double and narrowed to
    // float only at the end.
    double fx = spline.a0.x + spline.ax.x * ux + spline.ay.x * uy;
    double fy = spline.a0.y + spline.ax.y * ux + spline.ay.y * uy;
    for (std::size_t i = 0; i < spline.centres.size(); ++i) {
        const double phi = radial(ux, uy, spline.centres[i]);
        fx += spline.weights[i].x * phi;
        fy += spline.weights[i].y * phi;
    }
    return {static_cast<float>(fx), static_cast<float>(fy)};
}

std::optional<Mesh> curved_mesh(const Mesh& mesh) {
    const std::optional<WarpSpline> spline = reference::solve_warp_spline(mesh);
    if (!spline)
        return std::nullopt;
    // A 65 × 65 grid, with every control uv inserted so the dense mesh passes through the control
    // points.
    Mesh dense = regular_grid(65, 65);
    for (const Vertex& control : mesh.points) {
        // A uv already on a dense vertex inserts nothing, which is what is wanted.
        (void)lumivane::insert_point(dense, control.uv, NO_POINT_LIMIT);
    }
    // Only positions change, and each dense vertex keeps its uv.
    for (Vertex& vertex : dense.points)
        vertex.position = reference::evaluate(*spline, vertex.uv);
    return dense;
}

bool is_unfolded(const Mesh& mesh) {
    // Each wrapper hands the shared editing code a path built from this file's solver and
    // curved_mesh.
    return detail::is_unfolded(mesh, reference_path());
}

bool move_point(Mesh& mesh, std::size_t index, Vec2 q) {
    return detail::move_point(mesh, index, q, reference_path());
}

std::optional<std::size_t> insert_point(Mesh& mesh, Vec2 p, std::size_t limit) {
    return detail::insert_point(mesh, p, limit, reference_path());
}

bool change_density(Mesh& mesh, std::uint64_t columns, std::uint64_t rows) {
    return detail::change_density(mesh, columns, rows, reference_path());
}

}  // namespace lumivane::reference
