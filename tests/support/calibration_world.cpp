/*
 * Builds simulated multi-projector scenes from a WorldShape, films each projector's patterns
 * through the simulated camera, and scores a calibration solution against the scene's own
 * geometry. make_world lays the projectors out in a grid over the z = 0 plane. Each projector gets
 * a homography from its pixels to that plane and a position 3 m above its footprint, and the
 * camera gets a trapezoidal view around all footprints. measure renders one projector at a time
 * and decodes the captured frames into one measurement per projector. world_errors then walks a
 * grid of source points through the solution's content homography and warp splines. It compares
 * where each projector shows a point with where the world says it belongs, and with where the
 * other projectors put it.
 */
#include "support/calibration_world.h"

#include <Eigen/Dense>

#include <cmath>
#include <numbers>

#include "calibration/patterns.h"
#include "camera/simulated_camera_renderer.h"
#include "project/spline.h"

namespace lumivane::testing {

namespace {

constexpr double PROJECTOR_WIDTH_M = 1.6;
constexpr double CYLINDER_RADIUS_M = 4.0;
constexpr int GRID_POINTS = 90;  // source points per side of the evaluation grid
// A common camera: 30 frames per second, delivered 100 ms after they are lit.
constexpr double CAMERA_FRAME_RATE = 30.0;
constexpr std::uint32_t CAMERA_LATENCY_FRAMES = 3;

// Each entry overrides only the WorldShape fields it names, and the rest keep the header's
// defaults. The last entry also raises its light bound from the default 0.03 to 0.15.
constexpr std::array WORLDS{
    NamedWorld{"two_flat", WorldShape{}},
    NamedWorld{"two_rotated_10deg_overlap_10pct",
               WorldShape{.overlap = 0.1, .rotation_degrees = 10.0}},
    NamedWorld{"two_cylinder", WorldShape{.cylinder = true}},
    NamedWorld{"two_lens_distortion", WorldShape{.lens_k1 = 0.06}},
    // The camera misses the outer sides of both.
    NamedWorld{"two_partly_seen", WorldShape{.camera_view = 0.8}},
    NamedWorld{"four_flat", WorldShape{.rows = 2, .overlap = 0.3, .rotation_degrees = 10.0}},
    NamedWorld{"four_cylinder", WorldShape{.rows = 2, .overlap = 0.3, .cylinder = true}},
    NamedWorld{"four_in_a_row", WorldShape{.columns = 4, .overlap = 0.15}},
    NamedWorld{
        "four_cylinder_lens_distortion_noisy",
        WorldShape{.rows = 2, .cylinder = true, .lens_k1 = 0.08, .noise = 0.02, .ambient = 0.15}},
    // Neighbours turned 20° against each other over a 10 % overlap: the band between the top two
    // narrows to a point just above the bottom row. Near that pinch each projector's weight must
    // fall from 1 to 0 within a pixel or two, and a pixel's steps show in the light.
    NamedWorld{"four_pinched_overlap",
               WorldShape{.rows = 2, .overlap = 0.1, .rotation_degrees = 10.0, .keystone = 0.12},
               0.15},
};

// Fits the homography that takes each `from` point to the `to` point of the same index. The result
// is dereferenced directly, so the caller's corners must give a fit.
Eigen::Matrix3d homography_through(const std::array<Eigen::Vector2d, 4>& from,
                                   const std::array<Eigen::Vector2d, 4>& to) {
    std::array<calibration::PointPair, 4> pairs;
    for (std::size_t i = 0; i < 4; ++i)
        pairs[i] = {from[i], to[i]};
    return *calibration::fit_homography(pairs);
}

// Corners run (0,0), (w,0), (w,h), (0,h); make_world's placed corners and world_errors' content
// corners use the same order, so index i pairs like with like.
std::array<Eigen::Vector2d, 4> frame_corners(double w, double h) {
    return {Eigen::Vector2d(0, 0), Eigen::Vector2d(w, 0), Eigen::Vector2d(w, h),
            Eigen::Vector2d(0, h)};
}

// The surface point projector `p` lights through its pixel t.
std::optional<Eigen::Vector3d> lit_point(const SimulatedWorld& world, const SimulatedProjector& p,
                                         const Eigen::Vector2d& t) {
    // q is where pixel t lands on the z = 0 plane, which is already the answer for a flat surface.
    const Eigen::Vector2d q = calibration::apply(p.to_plane, t);
    if (world.surface.shape == SimulatedSurface::Shape::Flat)
        return Eigen::Vector3d(q.x(), q.y(), 0.0);
    // The cylinder's axis runs along y, so only x and z enter the quadratic for the circle x² + (z
    // − r)² = r², which touches the plane at x = 0. Example: o = (0, y, 3) aiming straight down
    // gives d.z = −3, a = 9, b = 6, c = −15, disc = 576 and t = (−6 + 24) / 18 = 1, the plane
    // point itself.
    const Eigen::Vector3d d = Eigen::Vector3d(q.x(), q.y(), 0.0) - p.position;
    const double r = world.surface.radius;
    const Eigen::Vector3d& o = p.position;
    const double a = d.x() * d.x() + d.z() * d.z();
    const double b = 2.0 * (o.x() * d.x() + (o.z() - r) * d.z());
    const double c = o.x() * o.x() + (o.z() - r) * (o.z() - r) - r * r;
    const double disc = b * b - 4 * a * c;
    // A negative discriminant means the ray misses the circle, so no surface point is lit.
    if (disc < 0)
        return std::nullopt;
    // The larger root is taken as the hit point.
    return o + ((-b + std::sqrt(disc)) / (2 * a)) * d;
}

// The pixel of projector `p` whose light reaches surface point x.
Eigen::Vector2d pixel_lighting(const SimulatedProjector& p, const Eigen::Vector3d& x) {
    // Follows the line from the projector through x down to z = 0 (t = 1 when x already lies on
    // the plane), then takes that plane point back to a projector pixel.
    const double t = p.position.z() / (p.position.z() - x.z());
    const Eigen::Vector3d crossing = p.position + t * (x - p.position);
    return calibration::apply(p.to_plane.inverse(), crossing.head<2>());
}

// The ideal camera pixel of an observed one (the renderer's distortion model).
Eigen::Vector2d ideal_pixel(const SimulatedCameraModel& camera, const Eigen::Vector2d& observed) {
    // r2 is normalised by the squared half-diagonal, so a corner has r2 = 1. With k1 = 0.06 a
    // corner's offset from the centre grows by 6 %, and the centre pixel does not move.
    const Eigen::Vector2d centre(camera.width / 2.0, camera.height / 2.0);
    const double r2 = (observed - centre).squaredNorm() / centre.squaredNorm();
    return centre + (observed - centre) * (1.0 + camera.k1 * r2 + camera.k2 * r2 * r2);
}

// A projector's showing of one source point: whether its blend weight there is positive, the
// projector pixel, and that weight.
struct Shown {
    bool shown = false;
    Eigen::Vector2d pixel;
    double weight = 0.0;
};

// Where projector `i`'s solution shows source point s, and with which blend weight.
Shown shown_at(const calibration::ProjectorSolution& p, const WarpSpline& spline, std::uint32_t w,
               std::uint32_t h, const Eigen::Vector2d& s) {
    // Normalises s into the projector's crop, reading crop[0] and crop[1] as its origin and
    // crop[2] and crop[3] as its extent.
    const Vec2 uv{static_cast<float>((s.x() - p.crop[0]) / p.crop[2]),
                  static_cast<float>((s.y() - p.crop[1]) / p.crop[3])};
    // Outside the unit square the projector does not show the point.
    if (uv.x < 0 || uv.y < 0 || uv.x > 1 || uv.y > 1)
        return {};
    // The spline gives a position relative to the frame, which is scaled to pixels here.
    const Vec2 position = evaluate(spline, uv);
    const Eigen::Vector2d t(position.x * w, position.y * h);
    // The pixel must lie inside the frame before it can index the weight map.
    if (t.x() < 0 || t.y() < 0 || t.x() >= w || t.y() >= h)
        return {};
    // The weights are row-major with w per row, and truncation picks the pixel that contains t.
    // For example, t = (10.7, 3.2) reads weights[3 * w + 10].
    const float weight =
        p.blend.weights[static_cast<std::size_t>(t.y()) * w + static_cast<std::size_t>(t.x())];
    // A zero weight still reports the pixel but marks the point as not shown.
    return {weight > 0.0f, t, weight};
}

}  // namespace

CalibrationWorld make_world(const WorldShape& shape) {
    CalibrationWorld result;
    SimulatedWorld& world = result.world;
    const double w = PROJECTOR_WIDTH_M;
    // The footprint's height keeps the frame's aspect: 1.6 * 800 / 1280 = 1.0 m.
    const double h = w * result.projector_height / result.projector_width;
    // With the default overlap of 0.2, step_x = 1.28 m, so two columns span 2.88 m. The first
    // centre is at −1.44 + 0.8 = −0.64 and the second at +0.64, which centres the array on the
    // origin.
    const double step_x = w * (1.0 - shape.overlap), step_y = h * (1.0 - shape.overlap);
    const double total_w = w + step_x * (shape.columns - 1);
    const double total_h = h + step_y * (shape.rows - 1);
    int index = 0;
    for (std::uint32_t row = 0; row < shape.rows; ++row)
        for (std::uint32_t column = 0; column < shape.columns; ++column, ++index) {
            const Eigen::Vector2d centre(-total_w / 2 + w / 2 + column * step_x,
                                         -total_h / 2 + h / 2 + row * step_y);
            // Index counts row by row, so with two columns the indices 0 and 2 share a column and
            // share a sign. Horizontal neighbours turn in opposite directions.
            const double angle =
                (index % 2 == 0 ? 1.0 : -1.0) * shape.rotation_degrees * std::numbers::pi / 180;
            const Eigen::Rotation2Dd rotation(angle);
            // Keystone: the top edge is shorter than the bottom one (or the other way round).
            const double k = (index % 2 == 0 ? 1.0 : -1.0) * shape.keystone / 2;
            const std::array<Eigen::Vector2d, 4> corners{
                Eigen::Vector2d(-w / 2 * (1 - k), -h / 2), Eigen::Vector2d(w / 2 * (1 - k), -h / 2),
                Eigen::Vector2d(w / 2 * (1 + k), h / 2), Eigen::Vector2d(-w / 2 * (1 + k), h / 2)};
            std::array<Eigen::Vector2d, 4> placed;
            for (std::size_t i = 0; i < 4; ++i)
                placed[i] = centre + rotation * corners[i];
            SimulatedProjector projector;
            projector.display = "P" + std::to_string(index + 1);
            // Projector pixel (0,0) goes to the first placed corner, and the other frame corners
            // follow in the same order.
            projector.to_plane = homography_through(
                frame_corners(result.projector_width, result.projector_height), placed);
            // lit_point, pixel_lighting and seen_plane_point all treat this position as the
            // projector's centre of projection.
            projector.position = Eigen::Vector3d(centre.x(), centre.y(), 3.0);
            world.projectors.push_back(projector);
        }
    // The camera looks from the side and above: its view is a trapezoid around all footprints.
    SimulatedCameraModel& camera = world.camera;
    // camera_view scales the half-extent of all footprints, and the height gets 0.08 more. For two
    // flat projectors, margin_w = 2.88 * 1.12 / 2 ≈ 1.61 m. With camera_view 0.8 it is 1.152 m,
    // inside the 1.44 m half-width, so the outer sides go unseen.
    const double margin_w = total_w * shape.camera_view / 2;
    const double margin_h = total_h * (shape.camera_view + 0.08) / 2;
    // The slightly unequal factors on each corner turn the view into a trapezoid.
    camera.to_plane = homography_through(
        frame_corners(camera.width, camera.height),
        {Eigen::Vector2d(-margin_w * 1.04, -margin_h), Eigen::Vector2d(margin_w * 0.98, -margin_h),
         Eigen::Vector2d(margin_w * 1.02, margin_h * 1.02),
         Eigen::Vector2d(-margin_w * 0.96, margin_h * 0.97)});
    camera.position = Eigen::Vector3d(0.4, -0.2, 3.5);
    camera.k1 = shape.lens_k1;
    camera.noise = shape.noise;
    camera.ambient = shape.ambient;
    camera.seed = 7;
    camera.frame_rate = CAMERA_FRAME_RATE;
    camera.latency_frames = CAMERA_LATENCY_FRAMES;
    // Without a cylinder the surface keeps its default shape.
    if (shape.cylinder) {
        world.surface.shape = SimulatedSurface::Shape::Cylinder;
        world.surface.radius = CYLINDER_RADIUS_M;
    }
    return result;
}

std::span<const NamedWorld> calibration_worlds() {
    return WORLDS;
}

std::vector<calibration::ProjectorMeasurement> measure(const CalibrationWorld& world) {
    SimulatedCameraRenderer renderer(world.world);
    const auto sequence =
        calibration::pattern_sequence(world.projector_width, world.projector_height);
    const std::uint32_t cw = world.world.camera.width, ch = world.world.camera.height;
    std::vector<calibration::ProjectorMeasurement> measurements;
    // One BGRA buffer of projector size is reused for every pattern picture.
    std::vector<std::uint8_t> bgra(std::size_t{world.projector_width} * world.projector_height * 4);
    for (std::size_t p = 0; p < world.world.projectors.size(); ++p) {
        // Every captured frame gets its own buffer, all sized up front, so the pointers kept in
        // `frames` stay valid until decode reads them.
        std::vector<std::vector<std::uint8_t>> captured(sequence.size(),
                                                        std::vector<std::uint8_t>(cw * ch * 4));
        std::vector<calibration::FrameView> frames;
        for (std::size_t f = 0; f < sequence.size(); ++f) {
            const calibration::GreyImage picture = sequence.picture(f);
            for (std::size_t i = 0; i < picture.pixels.size(); ++i)
                for (int c = 0; c < 4; ++c)
                    bgra[i * 4 + c] = c == 3 ? 255 : picture.pixels[i];
            // Only entry p is given a picture; every other projector's entry stays
            // default-constructed.
            std::vector<ProjectorPicture> pictures(world.world.projectors.size());
            pictures[p] = {bgra.data(), world.projector_width, world.projector_height,
                           world.projector_width * 4};
            renderer.render(pictures, {captured[f].data(), cw, ch, cw * 4});
            frames.push_back(
                {captured[f].data(), cw, ch, cw * 4, calibration::FrameView::Format::Bgra});
        }
        auto decoded = calibration::decode(sequence.layout(), frames);
        measurements.push_back(
            {world.projector_width, world.projector_height, std::move(decoded.value())});
    }
    return measurements;
}

WorldErrors world_errors(const CalibrationWorld& world, const calibration::Solution& solution) {
    const SimulatedWorld& w = world.world;
    const std::uint32_t pw = world.projector_width, ph = world.projector_height;
    // A projector that is unsolved, or whose spline cannot be solved, gets no spline and is
    // skipped below.
    std::vector<std::optional<WarpSpline>> splines;
    for (const auto& p : solution.projectors)
        splines.push_back(p.solved ? solve_warp_spline(p.mesh) : std::nullopt);
    std::array<calibration::PointPair, 4> corners;
    const auto unit = frame_corners(1, 1);
    // The unit source square's corners are paired with solution.content, in the order
    // frame_corners gives.
    for (std::size_t i = 0; i < 4; ++i)
        corners[i] = {unit[i], solution.content[i]};
    const Eigen::Matrix3d source_to_camera = *calibration::fit_homography(corners);

    WorldErrors errors;
    double misregistration = 0.0, placement = 0.0;
    std::size_t pairs = 0;
    for (int gy = 0; gy < GRID_POINTS; ++gy)
        for (int gx = 0; gx < GRID_POINTS; ++gx) {
            // Source points are cell centres, from 0.5 / 90 ≈ 0.0056 to 0.9944 in each direction.
            const Eigen::Vector2d s((gx + 0.5) / GRID_POINTS, (gy + 0.5) / GRID_POINTS);
            // The camera pixel where the source point belongs, undistorted with the renderer's
            // lens model.
            const Eigen::Vector2d camera =
                ideal_pixel(w.camera, calibration::apply(source_to_camera, s));
            std::vector<std::pair<std::size_t, Shown>> showing;
            for (std::size_t i = 0; i < splines.size(); ++i)
                if (splines[i]) {
                    const Shown shown = shown_at(solution.projectors[i], *splines[i], pw, ph, s);
                    if (shown.shown)
                        showing.emplace_back(i, shown);
                }
            double light = 0.0;
            for (const auto& [i, shown] : showing) {
                const SimulatedProjector& p = w.projectors[i];
                // The plane point seen through that camera pixel, for this projector's position.
                // When there is none, the projector adds nothing at this grid point, not even
                // light.
                const auto target = seen_plane_point(w, p.position, camera.x(), camera.y());
                if (!target)
                    continue;
                const Eigen::Vector2d wanted = calibration::apply(p.to_plane.inverse(), *target);
                // The placement error is measured in projector pixels: the pixel the solution uses
                // against the pixel that lights the wanted point.
                const double e = (shown.pixel - wanted).norm();
                placement += e * e;
                errors.placement_worst = std::max(errors.placement_worst, e);
                ++errors.placed_points;
                light += shown.weight;
                // Each other projector's pixel is sent to the surface point it lights, and back to
                // the pixel of projector i that lights the same point. Every ordered pair is
                // counted, so each overlapping pair contributes twice.
                for (const auto& [j, other] : showing) {
                    if (j == i)
                        continue;
                    const auto x = lit_point(w, w.projectors[j], other.pixel);
                    if (!x)
                        continue;
                    const double m = (shown.pixel - pixel_lighting(p, *x)).norm();
                    misregistration += m * m;
                    errors.misregistration_worst = std::max(errors.misregistration_worst, m);
                    ++pairs;
                }
            }
            // The light check only counts points that at least two projectors show.
            if (showing.size() > 1) {
                errors.overlap_light_worst =
                    std::max(errors.overlap_light_worst, std::abs(light - 1.0));
                ++errors.overlap_points;
            }
        }
    // The floor of 1 keeps the RMS at 0 instead of dividing by zero when nothing was counted.
    errors.placement_rms =
        std::sqrt(placement / static_cast<double>(std::max<std::size_t>(1, errors.placed_points)));
    errors.misregistration_rms =
        std::sqrt(misregistration / static_cast<double>(std::max<std::size_t>(1, pairs)));
    return errors;
}

}  // namespace lumivane::testing
