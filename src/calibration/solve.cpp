/*
 * Turns each projector's decoded camera-to-projector correspondence into what its output needs to
 * fill a shared content region: a warp mesh, a source crop, a mask and blend weights. solve first
 * fits every measurement both ways (fit_projector). It then takes the content quad from the
 * options, or finds the largest rectangle of the given aspect inside the union of lit footprint
 * cells, and builds a source-to-camera homography from it. solve_projector then takes each
 * projector through crop, mesh, mask and blend in that order, reading the other projectors' fits
 * to share out the blend. measurement_groups separately packs projectors into groups whose grown
 * footprints share no cell.
 */
#include "calibration/solve.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>

#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane::calibration {

namespace {

// Every lookup into a `seen` mask divides camera coordinates by this and truncates, so the value
// sets the mask's resolution everywhere in the file.
constexpr std::uint32_t CELL = 4;          // camera pixels per footprint cell
// Radius, in cells, of the grow-then-shrink in fit_projector; gaps up to about twice this wide are
// closed.
constexpr int CLOSING_CELLS = 2;           // fills the stripes decoding leaves out
// A target, not a hard cap: pairs_of samples on a square grid, so 400,000 decoded pixels give step
// floor(sqrt(10)) = 3 and roughly 44,000 pairs.
constexpr std::size_t MAX_PAIRS = 40'000;  // per fit; more adds time, not precision
// Fewer decoded camera pixels than this and fit_projector gives up on the projector.
constexpr std::size_t MIN_DECODED = 400;   // camera pixels a projector needs to be solved
constexpr std::uint32_t SAMPLE_STEP = 4;   // projector pixels between samples
// Mesh sizes tried in order by fitted_mesh; the last one is kept when no size meets the tolerance.
constexpr std::array<std::uint64_t, 4> DENSITIES{3, 5, 9, 16};
constexpr std::size_t MASK_POINTS_PER_EDGE = 32;
// Widens the crop so the outermost sampled projector pixels are not cut at the crop's edge; the
// result is then clamped to [0, 1].
constexpr float CROP_MARGIN = 0.002f;  // source units beyond the outermost sample
constexpr float MIN_CROP = 0.01f;      // a thinner share of the source is not worth showing

// A binary picture of footprint cells.
struct CellMask {
    // Cell grid size; `cells` holds width × height entries, row by row.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> cells;
    // Coordinates off the grid read as unset, so neighbourhood loops may step past the edges
    // without checks.
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               cells[static_cast<std::size_t>(y * width + x)] != 0;
    }
};

// Dilation with a (2·radius+1)-square window: a cell is set when any cell within `radius` in both
// directions is set.
CellMask grown(const CellMask& mask, int radius) {
    CellMask out{mask.width, mask.height, std::vector<std::uint8_t>(mask.cells.size(), 0)};
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            for (int dy = -radius; dy <= radius && !out.at(x, y); ++dy)
                for (int dx = -radius; dx <= radius; ++dx)
                    if (mask.at(x + dx, y + dy)) {
                        out.cells[static_cast<std::size_t>(y * mask.width + x)] = 1;
                        break;
                    }
    return out;
}

// Erosion, computed as the complement of the grown complement. Off-grid cells read as unset in the
// complement, so the grid border never eats into the mask.
CellMask shrunk(const CellMask& mask, int radius) {
    CellMask inverse{mask.width, mask.height, mask.cells};
    for (auto& c : inverse.cells)
        c = c != 0 ? 0 : 1;
    CellMask grown_inverse = grown(inverse, radius);
    for (auto& c : grown_inverse.cells)
        c = c != 0 ? 0 : 1;
    return grown_inverse;
}

// The cells of `cell` × `cell` pixels of a width × height picture in which at least `share` of
// the pixels (and at least one) are set.
CellMask cells_of(std::uint32_t width, std::uint32_t height, std::uint32_t cell,
                  const std::function<bool(std::size_t)>& set, double share) {
    // Ceiling division, so a partial last cell is kept. With 1281 columns and a cell of 4 there
    // are 321 columns of cells, the last only one pixel wide.
    CellMask mask{static_cast<int>((width + cell - 1) / cell),
                  static_cast<int>((height + cell - 1) / cell),
                  {}};
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(mask.width * mask.height), 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (set(std::size_t{y} * width + x))
                ++counts[(y / cell) * static_cast<std::size_t>(mask.width) + x / cell];
    // The threshold is taken from a full cell's area, so partial edge cells need a larger share of
    // their pixels. A share of 0.25 with a cell of 4 needs 4 pixels; a share of 0 needs 1.
    const auto needed =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(share * cell * cell)));
    mask.cells.resize(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        mask.cells[i] = counts[i] >= needed ? 1 : 0;
    return mask;
}

// Negative once t is outside the width × height frame and zero on its border.
double edge_distance(const Eigen::Vector2d& t, double width, double height) {
    return std::min({t.x(), width - t.x(), t.y(), height - t.y()});
}

// A projector's say at t: the product of its distances to the nearer side in each direction.
// Unlike the distance to the nearest side it has no ridges, so weights formed from it change
// smoothly even where two projectors' edges meet.
double edge_weight(const Eigen::Vector2d& t, double width, double height) {
    // Clamped at zero so points outside the frame add nothing. At t = (10, 5) in a 1920 × 1080
    // frame the weight is 10 × 5 = 50.
    return std::max(0.0, std::min(t.x(), width - t.x())) *
           std::max(0.0, std::min(t.y(), height - t.y()));
}

// Closed square: points on the border count as inside.
bool in_unit_square(const Eigen::Vector2d& s) {
    return s.x() >= 0.0 && s.y() >= 0.0 && s.x() <= 1.0 && s.y() <= 1.0;
}

// A projector as the solve sees it: its fits both ways and the camera cells it was seen in.
struct Fitted {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Camera pixels to projector pixels.
    MappingFit to_projector;
    // Projector pixels to camera pixels, fitted on the same pairs with their ends swapped.
    MappingFit to_camera;
    // Cells of CELL camera pixels where the camera decoded this projector, after closing and
    // growing.
    CellMask seen;

    // Whether this projector lights camera point c (and the camera saw it there).
    bool covers(const Eigen::Vector2d& c) const {
        // The cheap mask test comes first; the mapping is evaluated only inside seen cells.
        if (!seen.at(static_cast<int>(c.x() / CELL), static_cast<int>(c.y() / CELL)))
            return false;
        return edge_distance(to_projector.mapping(c), width, height) > 0.0;
    }
};

std::vector<PointPair> pairs_of(const Correspondence& correspondence) {
    const std::size_t decoded = correspondence.decoded_count();
    // A step of s keeps about one pixel in s², so the step is the floor of sqrt(decoded /
    // MAX_PAIRS), but at least 1.
    const auto step = static_cast<std::uint32_t>(
        std::max(1.0, std::floor(std::sqrt(static_cast<double>(decoded) / MAX_PAIRS))));
    std::vector<PointPair> pairs;
    for (std::uint32_t y = 0; y < correspondence.height; y += step)
        for (std::uint32_t x = 0; x < correspondence.width; x += step) {
            const std::size_t i = std::size_t{y} * correspondence.width + x;
            // A positive confidence marks a decoded camera pixel. The pair runs from the pixel's
            // centre to its decoded projector position.
            if (correspondence.confidence[i] > 0.0f)
                pairs.push_back({{x + 0.5, y + 0.5}, {correspondence.x[i], correspondence.y[i]}});
        }
    return pairs;
}

std::optional<Fitted> fit_projector(const ProjectorMeasurement& m) {
    const Correspondence& c = m.correspondence;
    // A confidence array that does not match the picture size is treated like too little decoding.
    if (c.confidence.size() != std::size_t{c.width} * c.height || c.decoded_count() < MIN_DECODED)
        return std::nullopt;
    std::vector<PointPair> pairs = pairs_of(c);
    auto to_projector = fit_mapping(pairs);
    for (PointPair& p : pairs)
        std::swap(p.from, p.to);
    // The inverse is fitted separately rather than derived from to_projector. If either fit fails,
    // the projector is left unsolved.
    auto to_camera = fit_mapping(pairs);
    if (!to_projector || !to_camera)
        return std::nullopt;
    // A quarter of a cell decoded counts: scattered stray pixels do not.
    CellMask seen = cells_of(
        c.width, c.height, CELL, [&](std::size_t i) { return c.confidence[i] > 0.0f; }, 0.25);
    // A closing (grow then shrink by CLOSING_CELLS) fills the undecoded stripes. The final grow by
    // one cell takes in the footprint's partly lit rim.
    seen = grown(shrunk(grown(seen, CLOSING_CELLS), CLOSING_CELLS), 1);
    return Fitted{m.width, m.height, std::move(*to_projector), std::move(*to_camera),
                  std::move(seen)};
}

// The corners follow Quad's order: top-left, top-right, bottom-right, bottom-left.
Quad quad_of_box(double x, double y, double w, double h) {
    return {Eigen::Vector2d(x, y), Eigen::Vector2d(x + w, y), Eigen::Vector2d(x + w, y + h),
            Eigen::Vector2d(x, y + h)};
}

// Pairs the unit square's corners with the content corners in that order, so source (0, 0) lands
// on the content's top-left corner; none when the homography cannot be fitted.
std::optional<Eigen::Matrix3d> source_to_camera(const Quad& content) {
    const Quad unit = quad_of_box(0, 0, 1, 1);
    std::array<PointPair, 4> pairs;
    for (std::size_t i = 0; i < 4; ++i)
        pairs[i] = {unit[i], content[i]};
    return fit_homography(pairs);
}

// The mesh positions for uvs of the crop: source → camera → projector, in the output's unit square.
Vec2 position_of(const Fitted& f, const Eigen::Matrix3d& to_camera,
                 const std::array<float, 4>& crop, Vec2 uv) {
    // `crop` is x, y, width, height in source units, and uv runs over [0, 1] across the crop.
    const Eigen::Vector2d s(crop[0] + uv.x * crop[2], crop[1] + uv.y * crop[3]);
    const Eigen::Vector2d t = f.to_projector.mapping(apply(to_camera, s));
    // Divides by the projector size to reach the output's unit square, then clamps to the mesh's
    // coordinate range.
    return {std::clamp(static_cast<float>(t.x() / f.width), MIN_COORDINATE, MAX_COORDINATE),
            std::clamp(static_cast<float>(t.y() / f.height), MIN_COORDINATE, MAX_COORDINATE)};
}

// The sparsest Curved grid whose warp stays within `tolerance` projector pixels of the measured
// mapping at `checks` (uvs of the crop); 16 × 16 when none does.
std::optional<Mesh> fitted_mesh(const Fitted& f, const Eigen::Matrix3d& to_camera,
                                const std::array<float, 4>& crop, const std::vector<Vec2>& checks,
                                double tolerance) {
    // Keeps the last unfolded mesh even when it misses the tolerance; stays empty only when every
    // density fails to solve or folds.
    std::optional<Mesh> chosen;
    for (const std::uint64_t n : DENSITIES) {
        Mesh mesh = regular_grid(n, n);
        for (Vertex& v : mesh.points)
            v.position = position_of(f, to_camera, crop, v.uv);
        mesh.interpolation = Interpolation::Curved;
        const auto spline = solve_warp_spline(mesh);
        if (!spline || !is_unfolded(mesh))
            continue;
        double worst = 0.0;
        for (const Vec2 uv : checks) {
            const Vec2 exact = position_of(f, to_camera, crop, uv);
            const Vec2 warped = evaluate(*spline, uv);
            // Normalised differences are scaled back by the projector size so the tolerance is
            // compared in projector pixels.
            worst = std::max(worst, std::hypot(static_cast<double>(warped.x - exact.x) * f.width,
                                               static_cast<double>(warped.y - exact.y) * f.height));
        }
        chosen = std::move(mesh);
        if (worst <= tolerance)
            break;
    }
    return chosen;
}

// The content region's outline in the output's unit square, clamped to it; the full frame when
// the region covers the whole projector.
std::vector<Polygon> content_mask(const Fitted& f, const Eigen::Matrix3d& to_camera,
                                  const Eigen::Matrix3d& to_source) {
    // The projector frame's corners are mapped to source coordinates; if all four fall inside the
    // content, no outline is needed.
    bool covers_frame = true;
    for (const auto& corner : quad_of_box(0, 0, f.width, f.height))
        covers_frame =
            covers_frame && in_unit_square(apply(to_source, f.to_camera.mapping(corner)));
    if (covers_frame)
        return {full_frame_boundary()};
    const Quad unit = quad_of_box(0, 0, 1, 1);
    Polygon outline;
    for (std::size_t edge = 0; edge < 4; ++edge)
        for (std::size_t k = 0; k < MASK_POINTS_PER_EDGE; ++k) {
            // a runs over [0, 1) with 32 steps per edge, so each edge starts where the previous
            // one ended and the outline has at most 128 points.
            const double a = static_cast<double>(k) / MASK_POINTS_PER_EDGE;
            const Eigen::Vector2d s = (1 - a) * unit[edge] + a * unit[(edge + 1) % 4];
            const Eigen::Vector2d t = f.to_projector.mapping(apply(to_camera, s));
            const Vec2 p{std::clamp(static_cast<float>(t.x() / f.width), 0.0f, 1.0f),
                         std::clamp(static_cast<float>(t.y() / f.height), 0.0f, 1.0f)};
            // Clamping to the unit square can give runs of equal points; only the first of each
            // run is kept.
            if (outline.empty() || !(outline.back() == p))
                outline.push_back(p);
        }
    // Drops trailing points that repeat the first, so the polygon does not close on itself.
    while (outline.size() > 1 && outline.front() == outline.back())
        outline.pop_back();
    return {outline};
}

// The blend weights of projector `self`: its edge weight over the sum of the edge weights of
// every projector lighting the same spot, so the weights sum to one there.
void blend_and_overlaps(std::size_t self, const std::vector<std::optional<Fitted>>& fitted,
                        const Eigen::Matrix3d& to_source, ProjectorSolution& out) {
    const Fitted& f = *fitted[self];
    // Pixels that are not seen or fall outside the content keep weight zero.
    out.blend = {f.width, f.height, std::vector<float>(std::size_t{f.width} * f.height, 0.0f)};
    // Per other projector: how many of this projector's pixels it also lights, and their bounding
    // box in this projector's pixels.
    struct Band {
        std::size_t count = 0;
        Eigen::Vector2d low{1e30, 1e30};
        Eigen::Vector2d high{-1e30, -1e30};
    };
    std::vector<Band> bands(fitted.size());
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const Eigen::Vector2d t(x + 0.5, y + 0.5);
            const Eigen::Vector2d c = f.to_camera.mapping(t);
            if (!f.seen.at(static_cast<int>(c.x() / CELL), static_cast<int>(c.y() / CELL)) ||
                !in_unit_square(apply(to_source, c)))
                continue;
            // t is a pixel centre inside the frame, so own is at least 0.25 (at (0.5, 0.5)). total
            // therefore never reaches zero in the division below.
            const double own = edge_weight(t, f.width, f.height);
            double total = own;
            for (std::size_t j = 0; j < fitted.size(); ++j) {
                if (j == self || !fitted[j] || !fitted[j]->covers(c))
                    continue;
                total += edge_weight(fitted[j]->to_projector.mapping(c), fitted[j]->width,
                                     fitted[j]->height);
                Band& band = bands[j];
                ++band.count;
                band.low = band.low.cwiseMin(t);
                band.high = band.high.cwiseMax(t);
            }
            out.blend.weights[std::size_t{y} * f.width + x] = static_cast<float>(own / total);
        }
    for (std::size_t j = 0; j < bands.size(); ++j)
        if (bands[j].count > 0) {
            // The band's longest extent plus one. A band 20 pixels wide and 1000 tall gives 20,000
            // / 1000 = 20 as its width.
            const double length = (bands[j].high - bands[j].low).maxCoeff() + 1.0;
            out.overlaps.push_back({j, static_cast<double>(bands[j].count) / length});
        }
}

ProjectorSolution solve_projector(std::size_t index,
                                  const std::vector<std::optional<Fitted>>& fitted,
                                  const Eigen::Matrix3d& to_camera, const SolveOptions& options) {
    ProjectorSolution out;
    // Projectors are numbered from 1 in messages.
    const std::string name = "Projector " + std::to_string(index + 1);
    if (!fitted[index]) {
        out.message = name + ": the camera saw too little of it to measure.";
        return out;
    }
    const Fitted& f = *fitted[index];
    const Eigen::Matrix3d to_source = to_camera.inverse();
    std::vector<Eigen::Vector2d> reached;
    // Samples every SAMPLE_STEP-th projector pixel and keeps the source positions that are both
    // seen by the camera and inside the content.
    for (std::uint32_t y = 0; y < f.height; y += SAMPLE_STEP)
        for (std::uint32_t x = 0; x < f.width; x += SAMPLE_STEP) {
            const Eigen::Vector2d c = f.to_camera.mapping(Eigen::Vector2d(x + 0.5, y + 0.5));
            const Eigen::Vector2d s = apply(to_source, c);
            if (f.seen.at(static_cast<int>(c.x() / CELL), static_cast<int>(c.y() / CELL)) &&
                in_unit_square(s))
                reached.push_back(s);
        }
    if (reached.empty()) {
        out.message = name + " does not reach the content region.";
        return out;
    }
    Eigen::Vector2d low = reached[0], high = reached[0];
    for (const auto& s : reached) {
        low = low.cwiseMin(s);
        high = high.cwiseMax(s);
    }
    // The crop is the reached bounding box plus CROP_MARGIN, clamped to the source's unit square.
    const float x0 = std::max(0.0f, static_cast<float>(low.x()) - CROP_MARGIN);
    const float y0 = std::max(0.0f, static_cast<float>(low.y()) - CROP_MARGIN);
    const float x1 = std::min(1.0f, static_cast<float>(high.x()) + CROP_MARGIN);
    const float y1 = std::min(1.0f, static_cast<float>(high.y()) + CROP_MARGIN);
    if (x1 - x0 < MIN_CROP || y1 - y0 < MIN_CROP) {
        out.message = name + " barely reaches the content region.";
        return out;
    }
    out.crop = {x0, y0, x1 - x0, y1 - y0};

    std::vector<Vec2> checks;
    // Thins the checks to roughly 2000: 9000 reached samples give a stride of 4 and 2250 checks.
    const std::size_t stride = std::max<std::size_t>(1, reached.size() / 2000);
    for (std::size_t i = 0; i < reached.size(); i += stride)
        checks.push_back({static_cast<float>((reached[i].x() - x0) / out.crop[2]),
                          static_cast<float>((reached[i].y() - y0) / out.crop[3])});
    auto mesh = fitted_mesh(f, to_camera, out.crop, checks, options.mesh_tolerance);
    if (!mesh) {
        out.message = name + ": the measured mapping folds over; check the camera's view.";
        return out;
    }
    out.mesh = std::move(*mesh);
    out.mask = content_mask(f, to_camera, to_source);
    // Runs last because it fills `blend` and appends to `overlaps` on the same solution.
    blend_and_overlaps(index, fitted, to_source, out);
    out.residual_rms = f.to_projector.rms;
    out.residual_worst = f.to_projector.worst;
    out.camera_to_projector = f.to_projector.mapping;
    out.projector_to_camera = f.to_camera.mapping;
    out.solved = true;
    return out;
}

}  // namespace

// A rectangle is clear when its count of outside cells is zero. The summed-area table answers that
// in constant time for any rectangle.
std::optional<Quad> largest_rectangle(const GreyImage& mask, double aspect) {
    const auto w = static_cast<std::int64_t>(mask.width);
    const auto h = static_cast<std::int64_t>(mask.height);
    // Summed-area table of the cells outside the mask.
    std::vector<std::int64_t> outside(static_cast<std::size_t>((w + 1) * (h + 1)), 0);
    const auto at = [&](std::int64_t x, std::int64_t y) -> std::int64_t& {
        return outside[static_cast<std::size_t>(y * (w + 1) + x)];
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) +
                               (mask.pixels[static_cast<std::size_t>(y * w + x)] == 0 ? 1 : 0);
    const auto clear = [&](std::int64_t x, std::int64_t y, std::int64_t rw, std::int64_t rh) {
        return x + rw <= w && y + rh <= h &&
               at(x + rw, y + rh) - at(x, y + rh) - at(x + rw, y) + at(x, y) == 0;
    };
    const auto width_for = [&](std::int64_t rh) {
        // Rounded width for a given height, at least 1. With aspect 16/9, height 1 needs a 2 × 1
        // clear run.
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(rh) * aspect));
    };
    std::int64_t best_h = 0, best_x = 0, best_y = 0;
    // A corner is searched only if it beats the best height so far. The search is valid because
    // width_for never shrinks as height grows, so if some height fits at (x, y), every smaller one
    // fits too.
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            if (!clear(x, y, width_for(best_h + 1), best_h + 1))
                continue;
            std::int64_t low = best_h + 1, high = h - y;  // low fits; find the largest that fits
            while (low < high) {
                const std::int64_t mid = (low + high + 1) / 2;
                if (clear(x, y, width_for(mid), mid))
                    low = mid;
                else
                    high = mid - 1;
            }
            best_h = low;
            best_x = x;
            best_y = y;
        }
    if (best_h == 0)
        return std::nullopt;
    return quad_of_box(static_cast<double>(best_x), static_cast<double>(best_y),
                       static_cast<double>(width_for(best_h)), static_cast<double>(best_h));
}

// Every measurement is fitted before the camera sizes are compared.
Result<Solution> solve(std::span<const ProjectorMeasurement> measurements,
                       const SolveOptions& options) {
    std::vector<std::optional<Fitted>> fitted;
    for (const ProjectorMeasurement& m : measurements)
        fitted.push_back(fit_projector(m));
    for (const ProjectorMeasurement& m : measurements)
        if (m.correspondence.width != measurements[0].correspondence.width ||
            m.correspondence.height != measurements[0].correspondence.height)
            return make_error("The measurements come from cameras of different sizes.");
    // The first projector that could be fitted. Its seen grid sets the size of the lit image;
    // camera sizes are equal by now, so every grid has that size.
    const auto any = std::find_if(fitted.begin(), fitted.end(), [](const auto& f) { return f; });
    if (any == fitted.end())
        return make_error("The camera saw none of the projectors.");

    // Written so that NaN, which fails every comparison, is also rejected.
    if (!(options.aspect > 0.0 && std::isfinite(options.aspect)))
        return make_error("The content's aspect ratio must be a positive number.");
    Solution solution;
    if (options.corners) {
        solution.content = *options.corners;
    } else {
        const CellMask& grid = (*any)->seen;
        GreyImage lit{
            static_cast<std::uint32_t>(grid.width), static_cast<std::uint32_t>(grid.height), {}};
        lit.pixels.assign(grid.cells.size(), 0);
        for (int y = 0; y < grid.height; ++y)
            for (int x = 0; x < grid.width; ++x) {
                // Each cell is tested at its centre in camera pixels against every fitted
                // projector.
                const Eigen::Vector2d centre((x + 0.5) * CELL, (y + 0.5) * CELL);
                for (const auto& f : fitted)
                    if (f && f->covers(centre))
                        lit.pixels[static_cast<std::size_t>(y * grid.width + x)] = 255;
            }
        // The cells at the footprints' rims are only partly lit: keep one cell inside them.
        const auto rectangle = largest_rectangle(lit, options.aspect);
        // The inset below removes one cell from each side, so at least three cells of width are
        // needed to leave one.
        if (!rectangle || (*rectangle)[2].x() - (*rectangle)[0].x() < 3)
            return make_error("The projectors' footprints leave no room for the content.");
        const Eigen::Vector2d inset(1.0, 1.0);
        const Eigen::Vector2d low = ((*rectangle)[0] + inset) * CELL;
        const Eigen::Vector2d high = ((*rectangle)[2] - inset) * CELL;
        // The inset changes the rectangle's ratio, so its height is recomputed. A 14 × 7 cell box
        // gives 56 × 28 pixels; the height is min(28, 56 / (16/9) = 31.5) = 28 and the width 28 ×
        // 16/9 ≈ 49.8.
        const double height = std::min(high.y() - low.y(), (high.x() - low.x()) / options.aspect);
        solution.content = quad_of_box(low.x(), low.y(), height * options.aspect, height);
    }
    const auto to_camera = source_to_camera(solution.content);
    if (!to_camera)
        return make_error("The content region's corners do not span an area.");
    // Every measurement gets an entry in its own order; projectors that could not be solved carry
    // only a message.
    for (std::size_t i = 0; i < measurements.size(); ++i)
        solution.projectors.push_back(solve_projector(i, fitted, *to_camera, options));
    return solution;
}

std::vector<std::vector<std::size_t>> measurement_groups(std::span<const GreyImage> footprints,
                                                         std::uint32_t margin) {
    // Cells are `margin` pixels on a side, so growing by one cell widens each footprint by at
    // least `margin` pixels. A zero margin is raised to 1.
    const std::uint32_t cell = std::max<std::uint32_t>(1, margin);
    std::vector<CellMask> grown_footprints;
    for (const GreyImage& f : footprints)
        grown_footprints.push_back(grown(
            cells_of(
                f.width, f.height, cell, [&](std::size_t i) { return f.pixels[i] != 0; }, 0.0),
            1));
    const auto share = [&](std::size_t a, std::size_t b) {
        const CellMask& p = grown_footprints[a];
        const CellMask& q = grown_footprints[b];
        // Only the extent common to both grids is compared.
        for (int y = 0; y < std::min(p.height, q.height); ++y)
            for (int x = 0; x < std::min(p.width, q.width); ++x)
                if (p.at(x, y) && q.at(x, y))
                    return true;
        return false;
    };
    std::vector<std::vector<std::size_t>> groups;
    // First fit: each projector joins the first group none of whose members it shares a cell with,
    // or starts a new group. The grouping depends on input order.
    for (std::size_t i = 0; i < footprints.size(); ++i) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            return std::none_of(members.begin(), members.end(),
                                [&](std::size_t j) { return share(i, j); });
        });
        if (group == groups.end())
            groups.push_back({i});
        else
            group->push_back(i);
    }
    return groups;
}

}  // namespace lumivane::calibration
