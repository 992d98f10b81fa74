/*
 * Builds a homography for each cell of a plain grid mesh and uses it to validate cells, look up
 * points and draw them. square_to_quad maps the unit square onto a quad, and quad_homography
 * chains one such map, inverted through its adjugate, with another. perspective_locate finds the
 * cell that holds a point and maps the point between position and uv space. perspective_cells
 * gives each cell its own four corner points, so clip_weights can set each copy's w and make
 * perspective-correct interpolation follow that cell's homography. Each entry point first requires
 * is_plain_grid, because a cell's corner indices then follow from its row and column.
 */
#include "project/perspective.h"

#include <cmath>

#include "project/warp_path.h"

namespace lumivane {
namespace {

constexpr float CONVEX_MIN_ORIENTATION = 1e-7f;  // as the fold check of the grid's own triangles

using Matrix = std::array<double, 9>;

// The map of the unit square's corners (0,0), (1,0), (1,1), (0,1) onto the quad, in closed form.
Matrix square_to_quad(const std::array<Vec2, 4>& q) {
    const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
    const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
    // dx3 and dy3 vanish exactly for a parallelogram, which makes g and h zero and the map affine.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    const double den = dx1 * dy2 - dx2 * dy1;
    // A zero den falls back to g = h = 0 instead of dividing. For the unit square itself, den is
    // -1, g and h are 0 and the result is the identity.
    const double g = den == 0.0 ? 0.0 : (dx3 * dy2 - dx2 * dy3) / den;
    const double h = den == 0.0 ? 0.0 : (dx1 * dy3 - dx3 * dy1) / den;
    return {
        x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1.0};
}

// The inverse up to scale, which is all a projective map needs.
Matrix adjugate(const Matrix& a) {
    // Its product with a is det(a) times the identity, which is why quad_homography refuses a zero
    // determinant first.
    return {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
            a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
            a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
}

double determinant(const Matrix& a) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

// NaN corners, or a den close to zero, can leave non-finite entries.
bool finite_matrix(const Matrix& a) {
    for (double v : a)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Points are stored row by row, so a cell starts at columns * row + column and its lower edge lies
// one row further on. In a 3 x 3 grid, row 1, column 0 gives {3, 4, 7, 6}.
std::array<std::uint32_t, 4> cell_corners(const Mesh& mesh, std::uint64_t row,
                                          std::uint64_t column) {
    const auto columns = mesh.grid[0];
    const auto c = static_cast<std::uint32_t>(columns * row + column);
    const auto d = static_cast<std::uint32_t>(columns * (row + 1) + column);
    return {c, c + 1, d + 1, d};
}

std::array<Vec2, 4> corners_in(const Mesh& mesh, const std::array<std::uint32_t, 4>& index,
                               Space space) {
    std::array<Vec2, 4> corners;
    for (std::size_t i = 0; i < 4; ++i)
        corners[i] =
            space == Space::Position ? mesh.points[index[i]].position : mesh.points[index[i]].uv;
    return corners;
}

bool strictly_convex(const std::array<Vec2, 4>& q) {
    for (std::size_t i = 0; i < 4; ++i) {
        // Each three consecutive corners must turn by more than the threshold, so the quad is
        // convex with one winding; the negated test also rejects a NaN orientation.
        if (!(orientation(q[i], q[(i + 1) % 4], q[(i + 2) % 4]) > CONVEX_MIN_ORIENTATION))
            return false;
    }
    return true;
}

bool contains(const std::array<Vec2, 4>& q, Vec2 p) {
    // This is the same 0-2 diagonal split that perspective_cells draws; a point on the diagonal
    // passes either way.
    return detail::weights_accept(detail::barycentric(q[0], q[1], q[2], p)) ||
           detail::weights_accept(detail::barycentric(q[0], q[2], q[3], p));
}

}  // namespace

std::optional<Homography> quad_homography(const std::array<Vec2, 4>& from,
                                          const std::array<Vec2, 4>& to) {
    // The adjugate of the map from the square onto `from` carries `from` back to the square, and
    // the map onto `to` then finishes the job.
    const Matrix from_square = square_to_quad(from);
    if (!finite_matrix(from_square) || determinant(from_square) == 0.0)
        return std::nullopt;
    const Matrix to_square = square_to_quad(to);
    if (!finite_matrix(to_square) || determinant(to_square) == 0.0)
        return std::nullopt;
    return Homography{multiply(to_square, adjugate(from_square))};
}

Vec2 apply(const Homography& h, Vec2 p) {
    const auto& m = h.m;
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {static_cast<float>((m[0] * p.x + m[1] * p.y + m[2]) / w),
            static_cast<float>((m[3] * p.x + m[4] * p.y + m[5]) / w)};
}

double projective_weight(const Homography& h, Vec2 p) {
    return h.m[6] * p.x + h.m[7] * p.y + h.m[8];
}

bool is_plain_grid(const Mesh& mesh) {
    const auto [columns, rows] = mesh.grid;
    // The bounds come first so that regular_grid is only built for a grid in range. An inserted
    // point changes the point count or the triangles.
    if (columns < MIN_GRID || rows < MIN_GRID || columns > MAX_GRID || rows > MAX_GRID)
        return false;
    return mesh.points.size() == columns * rows &&
           mesh.triangles == regular_grid(columns, rows).triangles;
}

bool perspective_cells_valid(const Mesh& mesh) {
    if (!is_plain_grid(mesh))
        return false;
    for (std::uint64_t row = 0; row + 1 < mesh.grid[1]; ++row) {
        for (std::uint64_t column = 0; column + 1 < mesh.grid[0]; ++column) {
            const auto index = cell_corners(mesh, row, column);
            // Both spaces must be convex because perspective_locate maps through the same cells in
            // either direction.
            if (!strictly_convex(corners_in(mesh, index, Space::Position)) ||
                !strictly_convex(corners_in(mesh, index, Space::Uv)))
                return false;
        }
    }
    return true;
}

std::optional<Vec2> perspective_locate(const Mesh& mesh, Vec2 p, Space space) {
    if (!is_plain_grid(mesh))
        return std::nullopt;
    const Space other = space == Space::Position ? Space::Uv : Space::Position;
    for (std::uint64_t row = 0; row + 1 < mesh.grid[1]; ++row) {
        for (std::uint64_t column = 0; column + 1 < mesh.grid[0]; ++column) {
            const auto index = cell_corners(mesh, row, column);
            const std::array<Vec2, 4> from = corners_in(mesh, index, space);
            // The first containing cell in row order wins, so a point on a shared edge uses the
            // earlier cell.
            if (!contains(from, p))
                continue;
            const std::optional<Homography> h =
                quad_homography(from, corners_in(mesh, index, other));
            // A degenerate containing cell returns none at once; later cells are not tried.
            if (!h)
                return std::nullopt;
            return apply(*h, p);
        }
    }
    return std::nullopt;
}

Mesh perspective_cells(const Mesh& mesh) {
    Mesh drawn;
    drawn.grid = mesh.grid;
    drawn.interpolation = Interpolation::Perspective;
    if (!is_plain_grid(mesh))
        return drawn;
    for (std::uint64_t row = 0; row + 1 < mesh.grid[1]; ++row) {
        for (std::uint64_t column = 0; column + 1 < mesh.grid[0]; ++column) {
            // Each cell gets its own copies of its corners because clip_weights gives one grid
            // point a different w in each cell. A 3 x 3 grid yields 16 points and 8 triangles.
            const auto first = static_cast<std::uint32_t>(drawn.points.size());
            for (std::uint32_t corner : cell_corners(mesh, row, column))
                drawn.points.push_back(mesh.points[corner]);
            drawn.triangles.push_back({first, first + 1, first + 2});
            drawn.triangles.push_back({first, first + 2, first + 3});
        }
    }
    return drawn;
}

std::optional<Homography> drawn_cell_homography(const Mesh& drawn, std::size_t first) {
    std::array<Vec2, 4> positions;
    std::array<Vec2, 4> uvs;
    for (std::size_t i = 0; i < 4; ++i) {
        positions[i] = drawn.points[first + i].position;
        uvs[i] = drawn.points[first + i].uv;
    }
    return quad_homography(positions, uvs);
}

std::vector<float> clip_weights(const Mesh& drawn) {
    // For uv = A p / W(p), giving corner i the w 1 / W_i turns perspective-correct interpolation
    // into the sum of lambda_i W_i uv_i over the sum of lambda_i W_i, which equals A p / W(p).
    std::vector<float> weights(drawn.points.size(), 1.0f);
    if (drawn.interpolation != Interpolation::Perspective)
        return weights;
    // Trailing points short of a full cell keep 1, as do cells without a homography.
    for (std::size_t first = 0; first + 4 <= drawn.points.size(); first += 4) {
        const std::optional<Homography> h = drawn_cell_homography(drawn, first);
        if (!h)
            continue;
        // Only the ratios between a cell's weights matter; scaled to a mean of 1 they stay near 1.
        std::array<double, 4> w;
        double sum = 0.0;
        for (std::size_t i = 0; i < 4; ++i)
            sum += w[i] = projective_weight(*h, drawn.points[first + i].position);
        if (!(sum != 0.0) || !std::isfinite(sum))
            continue;
        for (std::size_t i = 0; i < 4; ++i) {
            // For example, weights 1, 1, 3, 3 sum to 8, scale to 0.5, 0.5, 1.5, 1.5 and give w =
            // 2, 2, 0.667, 0.667. A non-positive scaled weight leaves its corner at 1.
            const double scaled = w[i] * 4.0 / sum;
            if (scaled > 0.0 && std::isfinite(scaled))
                weights[first + i] = static_cast<float>(1.0 / scaled);
        }
    }
    return weights;
}

}  // namespace lumivane
