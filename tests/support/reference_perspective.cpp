/*
 * Computes the perspective mapping of a quad-grid mesh in double precision, as a reference.
 * homography_map sets up the eight linear equations of four point pairs and solves them by
 * Gauss–Jordan elimination with partial pivoting. It then applies the result to one point.
 * perspective_uv finds the mesh cell whose quad contains an output point and maps the point
 * through that cell's homography from positions to uvs.
 */
#include "support/reference_perspective.h"

#include <cmath>
#include <utility>

#include "support/output_oracle.h"

namespace lumivane::reference {

std::optional<Vec2> homography_map(const std::array<Vec2, 4>& from, const std::array<Vec2, 4>& to,
                                   Vec2 p) {
    // Unknowns h0..h7 with h8 = 1: u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v likewise with
    // h3..h5.
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        double* first = a[2 * i];
        double* second = a[2 * i + 1];
        // Each point pair gives one row for u and one for v, with the known value in column 8.
        first[0] = x, first[1] = y, first[2] = 1, first[6] = -u * x, first[7] = -u * y,
        first[8] = u;
        second[3] = x, second[4] = y, second[5] = 1, second[6] = -v * x, second[7] = -v * y,
        second[8] = v;
    }
    // Every other row is eliminated, not just those below, so the matrix ends up diagonal.
    for (int column = 0; column < 8; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 8; ++row)
            if (std::fabs(a[row][column]) > std::fabs(a[pivot][column]))
                pivot = row;
        // A pivot this small means the four points do not fix a homography, for example with three
        // collinear corners.
        if (std::fabs(a[pivot][column]) < 1e-12)
            return std::nullopt;
        std::swap(a[pivot], a[column]);
        for (int row = 0; row < 8; ++row) {
            if (row == column)
                continue;
            const double factor = a[row][column] / a[column][column];
            for (int k = column; k < 9; ++k)
                a[row][k] -= factor * a[column][k];
        }
    }
    double h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = a[i][8] / a[i][i];
    const double w = h[6] * p.x + h[7] * p.y + 1.0;
    return Vec2{static_cast<float>((h[0] * p.x + h[1] * p.y + h[2]) / w),
                static_cast<float>((h[3] * p.x + h[4] * p.y + h[5]) / w)};
}

std::optional<Vec2> perspective_uv(const Mesh& mesh, Vec2 p) {
    // Points are row-major, with grid[0] points per row.
    const auto columns = mesh.grid[0];
    for (std::uint64_t row = 0; row + 1 < mesh.grid[1]; ++row) {
        for (std::uint64_t column = 0; column + 1 < columns; ++column) {
            const std::size_t c = columns * row + column;
            const std::size_t d = columns * (row + 1) + column;
            // The corners go round the cell in order, so the test polygon does not cross itself.
            const std::array<std::size_t, 4> corners{c, c + 1, d + 1, d};
            std::array<Vec2, 4> positions;
            std::array<Vec2, 4> uvs;
            for (std::size_t i = 0; i < 4; ++i) {
                positions[i] = mesh.points[corners[i]].position;
                uvs[i] = mesh.points[corners[i]].uv;
            }
            // The first cell that contains p wins, so a point on a shared edge goes to whichever
            // cell the half-open crossing test assigns it first.
            if (inside_polygon(Polygon(positions.begin(), positions.end()), p))
                return homography_map(positions, uvs, p);
        }
    }
    return std::nullopt;
}

}  // namespace lumivane::reference
