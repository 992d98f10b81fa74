// The calibration engine without any window: decoding synthetic camera images of the patterns
// against the mapping that made them, the solve on synthetic correspondences of flat and curved
// surfaces (placement, complementary blending, masks, overlaps), the content rectangle and the
// grouping of projectors that can be measured at the same time.

#include <gtest/gtest.h>

#include <ostream>

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "calibration/decode.h"
#include "calibration/patterns.h"
#include "calibration/solve.h"
#include "project/project_file.h"
#include "project/spline.h"

namespace lumivane::calibration {
namespace {

using Map = std::function<Eigen::Vector2d(const Eigen::Vector2d&)>;

// Builds the homography from four corner pairs; the result of fit_homography is dereferenced
// without a check, so the corners must allow a fit.
Eigen::Matrix3d homography_through(const Quad& from, const Quad& to) {
    std::array<PointPair, 4> pairs;
    for (std::size_t i = 0; i < 4; ++i)
        pairs[i] = {from[i], to[i]};
    return *fit_homography(pairs);
}

// Corner order is top-left, top-right, bottom-right, bottom-left, the same as in placed().
Quad box(double x, double y, double w, double h) {
    return {Eigen::Vector2d(x, y), Eigen::Vector2d(x + w, y), Eigen::Vector2d(x + w, y + h),
            Eigen::Vector2d(x, y + h)};
}

// A projector's frame placed in the camera's view as a rotated, keystoned quad.
Quad placed(const Eigen::Vector2d& centre, double w, double h, double degrees, double keystone) {
    const Eigen::Rotation2Dd rotation(degrees * std::numbers::pi / 180);
    // The keystone narrows the top edge by (1 − k) and widens the bottom by (1 + k). For w = 260
    // and k = 0.1 the top is 234 wide and the bottom 286, before the rotation about the centre.
    const Quad corners{Eigen::Vector2d(-w / 2 * (1 - keystone), -h / 2),
                       Eigen::Vector2d(w / 2 * (1 - keystone), -h / 2),
                       Eigen::Vector2d(w / 2 * (1 + keystone), h / 2),
                       Eigen::Vector2d(-w / 2 * (1 + keystone), h / 2)};
    Quad out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = centre + rotation * corners[i];
    return out;
}

double bilinear(const GreyImage& image, double x, double y) {
    // Subtracting 0.5 puts pixel centres on whole sample positions, so (0.5, 0.5) reads pixel 0
    // exactly. Clamping makes positions past the border read the edge pixels.
    const double sx = std::clamp(x - 0.5, 0.0, image.width - 1.0);
    const double sy = std::clamp(y - 0.5, 0.0, image.height - 1.0);
    const auto x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
    // At the last column or row both taps read the same pixel, so the index never runs past the
    // image.
    const std::uint32_t x1 = std::min(x0 + 1, image.width - 1),
                        y1 = std::min(y0 + 1, image.height - 1);
    const double fx = sx - x0, fy = sy - y0;
    const auto at = [&](std::uint32_t px, std::uint32_t py) {
        return static_cast<double>(image.pixels[std::size_t{py} * image.width + px]);
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
           fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
}

// A camera that sees one projector through a known mapping, with blur (a box of this radius in
// projector pixels), ambient light, gain and noise, all in grey levels of 0 to 1.
struct SyntheticCamera {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    Map to_projector;
    double blur = 0.0;
    double ambient = 0.0;
    double gain = 0.8;
    double noise = 0.0;

    // Each camera pixel centre is mapped into the projector. Where it lands inside the picture,
    // bilinear samples are averaged over a grid spanning ±blur in steps of max(blur / 2, 1); blur
    // 2 gives offsets −2 to 2 in each axis (25 samples), and blur 0 gives one. The 1e-9 keeps the
    // last offset from being lost to rounding. Pixels outside the projector get only ambient light
    // and noise.
    GreyImage film(const GreyImage& picture, std::mt19937& random) const {
        std::normal_distribution<double> normal(0.0, noise);
        GreyImage frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const Eigen::Vector2d t = to_projector({x + 0.5, y + 0.5});
                double light = 0.0;
                if (t.x() >= 0 && t.y() >= 0 && t.x() < picture.width && t.y() < picture.height) {
                    double sum = 0.0;
                    int count = 0;
                    for (double dy = -blur; dy <= blur + 1e-9; dy += std::max(blur / 2, 1.0))
                        for (double dx = -blur; dx <= blur + 1e-9; dx += std::max(blur / 2, 1.0)) {
                            sum += bilinear(picture, t.x() + dx, t.y() + dy);
                            ++count;
                        }
                    light = sum / count / 255.0;
                }
                // The sum is clamped to 0 to 1 before scaling to 0 to 255, so a high ambient plus
                // gain saturates at 255; noise is added only when it is set.
                const double signal = ambient + gain * light + (noise > 0 ? normal(random) : 0.0);
                frame.pixels[std::size_t{y} * width + x] =
                    static_cast<std::uint8_t>(std::lround(255 * std::clamp(signal, 0.0, 1.0)));
            }
        return frame;
    }
};

struct Filmed {
    std::vector<GreyImage> frames;
    std::vector<FrameView> views;
};

Filmed film_sequence(const SyntheticCamera& camera, const PatternSequence& sequence) {
    // The fixed seed makes the noise in every filmed sequence repeat.
    std::mt19937 random(3);
    Filmed filmed;
    // Frames are filmed in pattern order, so frames[f] and views[f] belong to picture f of the
    // sequence.
    for (std::size_t f = 0; f < sequence.size(); ++f)
        filmed.frames.push_back(camera.film(sequence.picture(f), random));
    for (const GreyImage& frame : filmed.frames)
        filmed.views.push_back(view_of(frame));
    return filmed;
}

constexpr std::uint32_t PROJECTOR_W = 640, PROJECTOR_H = 400;

struct DecodeCase {
    const char* name;
    double blur, ambient, noise;
    bool partial;         // the camera sees only the middle of the projector
    double max_rms;       // of the decoded positions, projector pixels
    double min_coverage;  // share of the camera pixels well inside the projector decoded
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, RecoversTheMappingWhereTheProjectorIsSeenAndNothingElsewhere) {
    const DecodeCase& c = GetParam();
    // Keystoned and rotated; the partial view zooms in so the projector overflows the camera.
    const Quad in_camera =
        c.partial ? placed({160, 120}, 560, 350, 7, 0.1) : placed({160, 120}, 260, 170, 7, 0.1);
    const Eigen::Matrix3d to_projector =
        homography_through(in_camera, box(0, 0, PROJECTOR_W, PROJECTOR_H));
    SyntheticCamera camera;
    camera.to_projector = [&](const Eigen::Vector2d& p) { return apply(to_projector, p); };
    camera.blur = c.blur;
    camera.ambient = c.ambient;
    camera.noise = c.noise;
    const PatternSequence sequence = pattern_sequence(PROJECTOR_W, PROJECTOR_H);
    const Filmed filmed = film_sequence(camera, sequence);

    const auto decoded = decode(sequence.layout(), filmed.views);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Correspondence& result = decoded.value();
    double sum = 0.0;
    std::size_t inside = 0, found = 0, wrong_outside = 0, gross = 0;
    // margin is the distance of the true position from the nearest projector edge, negative
    // outside. A pixel decoded more than 2 projector pixels outside counts as wrong. Pixels within
    // 3 + blur of the edge are left out of every statistic. A pixel well inside that was not
    // decoded still counts in `inside`, so it lowers the coverage.
    for (std::uint32_t y = 0; y < camera.height; ++y)
        for (std::uint32_t x = 0; x < camera.width; ++x) {
            const std::size_t i = std::size_t{y} * camera.width + x;
            const Eigen::Vector2d truth = camera.to_projector({x + 0.5, y + 0.5});
            const double margin =
                std::min({truth.x(), PROJECTOR_W - truth.x(), truth.y(), PROJECTOR_H - truth.y()});
            const bool decoded_here = result.confidence[i] > 0.0f;
            if (margin < -2.0 && decoded_here)
                ++wrong_outside;
            if (margin < 3.0 + c.blur || !decoded_here) {
                inside += margin >= 3.0 + c.blur ? 1 : 0;
                continue;
            }
            ++inside;
            ++found;
            const double e = (Eigen::Vector2d(result.x[i], result.y[i]) - truth).norm();
            sum += e * e;
            gross += e > 1.0 ? 1 : 0;
        }
    // The view must give enough pixels well inside for the share and the RMS to mean something.
    ASSERT_GT(inside, 1000u);
    EXPECT_GE(static_cast<double>(found) / inside, c.min_coverage);
    EXPECT_LE(std::sqrt(sum / found), c.max_rms);
    // At most one position in a thousand may be off by more than one projector pixel.
    EXPECT_LE(gross, found / 1000) << "positions off by more than a pixel";
    EXPECT_EQ(wrong_outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    SyntheticCamera, DecodeTest,
    ::testing::Values(DecodeCase{"clean", 0.0, 0.0, 0.0, false, 0.05, 0.99},
                      DecodeCase{"noise", 0.0, 0.0, 0.02, false, 0.2, 0.98},
                      DecodeCase{"blur", 2.0, 0.0, 0.0, false, 0.1, 0.97},
                      DecodeCase{"ambient", 0.0, 0.35, 0.0, false, 0.08, 0.99},
                      // Noise in the dark must not pass for projector light.
                      DecodeCase{"noisy_dark", 0.0, 0.05, 0.04, false, 0.45, 0.97},
                      DecodeCase{"partial_view", 0.0, 0.0, 0.01, true, 0.15, 0.98},
                      DecodeCase{"all_at_once", 2.0, 0.2, 0.02, true, 0.25, 0.95}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, RefusesAFrameSetThatDoesNotMatchTheSequence) {
    const PatternSequence sequence = pattern_sequence(64, 32);
    std::vector<GreyImage> frames(sequence.size(), GreyImage{8, 8, std::vector<std::uint8_t>(64)});
    std::vector<FrameView> views;
    for (const auto& f : frames)
        views.push_back(view_of(f));
    // Dropping the last view makes the frame count one short of the sequence.
    EXPECT_FALSE(decode(sequence.layout(), std::span(views).first(views.size() - 1)).ok());
    const GreyImage other{4, 8, std::vector<std::uint8_t>(32)};
    // One view of a different size from the rest is expected to fail with an error that mentions
    // the size.
    views.back() = view_of(other);
    const auto mismatched = decode(sequence.layout(), views);
    ASSERT_FALSE(mismatched.ok());
    EXPECT_NE(mismatched.error().find("size"), std::string::npos);
}

TEST(Decode, ReadsBgraFramesAsTheirBrightness) {
    const GreyImage grey{2, 1, {10, 200}};
    const std::vector<std::uint8_t> bgra{10, 10, 10, 255, 200, 200, 200, 255};
    // Equal channels must give back the same grey level; the 8 is two pixels of four bytes each.
    const GreyImage converted = to_grey({bgra.data(), 2, 1, 8, FrameView::Format::Bgra});
    EXPECT_EQ(converted.pixels, grey.pixels);
}

struct ExposureCase {
    const char* name;
    double gain, ambient;
    const char* warning;  // a word of the expected warning, or empty
};

void PrintTo(const ExposureCase& c, std::ostream* out) {
    *out << c.name;
}

class ExposureTest : public ::testing::TestWithParam<ExposureCase> {};

// A full-white and a full-black 64 × 40 picture are filmed. With ambient 0.4 and gain 0.7, white
// reaches 1.1 and clips. A gain of 0.15 leaves white only 0.15 above black. A gain of 0 makes
// white look just like black.
TEST_P(ExposureTest, WarnsOfSaturationAndOfTooLittleContrast) {
    const ExposureCase& c = GetParam();
    const Eigen::Matrix3d to_projector =
        homography_through(placed({160, 120}, 260, 170, 0, 0), box(0, 0, 64, 40));
    SyntheticCamera camera;
    camera.to_projector = [&](const Eigen::Vector2d& p) { return apply(to_projector, p); };
    camera.gain = c.gain;
    camera.ambient = c.ambient;
    std::mt19937 random(1);
    const GreyImage white =
        camera.film(GreyImage{64, 40, std::vector<std::uint8_t>(2560, 255)}, random);
    const GreyImage black =
        camera.film(GreyImage{64, 40, std::vector<std::uint8_t>(2560, 0)}, random);
    const ExposureCheck check = check_exposure(view_of(white), view_of(black));
    if (std::string(c.warning).empty())
        EXPECT_EQ(check.warning, "");
    else
        EXPECT_NE(check.warning.find(c.warning), std::string::npos) << check.warning;
}

INSTANTIATE_TEST_SUITE_P(Exposures, ExposureTest,
                         ::testing::Values(ExposureCase{"suits", 0.7, 0.05, ""},
                                           ExposureCase{"saturates", 0.7, 0.4, "saturates"},
                                           ExposureCase{"too_dark", 0.15, 0.0, "contrast"},
                                           ExposureCase{"nothing_lit", 0.0, 0.1, "no projector"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The solve on synthetic correspondences -------------------------------------------------

constexpr std::uint32_t CAMERA_W = 640, CAMERA_H = 360;
// Projector size used by the solve tests, different from the size used by the decode tests.
constexpr std::uint32_t SOLVE_PW = 800, SOLVE_PH = 500;

// A projector as the camera sees it: camera → projector, exact.
struct SyntheticProjector {
    Map to_projector;
};

// The correspondence the decoder would give, with noise and a share of wild outliers.
Correspondence correspondence_of(const Map& to_projector, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.08f);
    std::uniform_real_distribution<float> anywhere(0.0f, 500.0f);
    Correspondence c{CAMERA_W, CAMERA_H, {}, {}, {}};
    const std::size_t n = std::size_t{CAMERA_W} * CAMERA_H;
    c.x.assign(n, 0.0f);
    c.y.assign(n, 0.0f);
    c.confidence.assign(n, 0.0f);
    for (std::uint32_t y = 0; y < CAMERA_H; ++y)
        for (std::uint32_t x = 0; x < CAMERA_W; ++x) {
            const Eigen::Vector2d t = to_projector({x + 0.5, y + 0.5});
            if (t.x() < 0 || t.y() < 0 || t.x() > SOLVE_PW || t.y() > SOLVE_PH)
                continue;
            const std::size_t i = std::size_t{y} * CAMERA_W + x;
            const bool outlier = random() % 100 == 0;
            c.x[i] = outlier ? anywhere(random) : static_cast<float>(t.x()) + noise(random);
            c.y[i] = outlier ? anywhere(random) : static_cast<float>(t.y()) + noise(random);
            c.confidence[i] = 1.0f;
        }
    return c;
}

// A bow of a curved surface in projector pixels: lines bend and columns bunch towards the sides.
Eigen::Vector2d curved(const Eigen::Vector2d& t) {
    const double a = std::numbers::pi * t.x() / SOLVE_PW;
    return {t.x() + 14.0 * std::sin(2 * a), t.y() + 22.0 * std::sin(a)};
}

struct SolveCase {
    const char* name;
    bool curved;
    double max_placement_rms;
    double max_placement_worst;
};

void PrintTo(const SolveCase& c, std::ostream* out) {
    *out << c.name;
}

class SolveTest : public ::testing::TestWithParam<SolveCase> {};

// Nearest-pixel lookup by truncation, clamped to the map's edges.
float blend_at(const BlendMap& blend, const Eigen::Vector2d& t) {
    const auto x = std::clamp<std::int64_t>(static_cast<std::int64_t>(t.x()), 0, blend.width - 1);
    const auto y = std::clamp<std::int64_t>(static_cast<std::int64_t>(t.y()), 0, blend.height - 1);
    return blend.weights[static_cast<std::size_t>(y) * blend.width + static_cast<std::size_t>(x)];
}

TEST_P(SolveTest, PlacesTheSourceOnTheContentRegionAndBlendsTheOverlapToOne) {
    const SolveCase& c = GetParam();
    // Two projectors side by side, rotated and keystoned, overlapping by about a quarter.
    const std::array<Quad, 2> quads{placed({200, 180}, 330, 220, 6, 0.08),
                                    placed({440, 180}, 330, 220, -5, -0.06)};
    std::vector<Map> truths;
    std::vector<ProjectorMeasurement> measurements;
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const Eigen::Matrix3d h = homography_through(quads[i], box(0, 0, SOLVE_PW, SOLVE_PH));
        const bool bend = c.curved;
        // h and bend are captured by value, so each map stays usable after the loop moves on.
        truths.push_back([h, bend](const Eigen::Vector2d& p) {
            const Eigen::Vector2d t = apply(h, p);
            return bend ? curved(t) : t;
        });
        measurements.push_back(
            {SOLVE_PW, SOLVE_PH, correspondence_of(truths.back(), static_cast<std::uint32_t>(i))});
    }
    const auto solved = solve(measurements);
    ASSERT_TRUE(solved.ok()) << solved.error();
    const Solution& solution = solved.value();
    // Maps the unit source square onto the content quad the solve chose in the camera.
    const Eigen::Matrix3d to_camera = homography_through(box(0, 0, 1, 1), solution.content);

    std::vector<WarpSpline> splines;
    for (const ProjectorSolution& p : solution.projectors) {
        ASSERT_TRUE(p.solved) << p.message;
        EXPECT_EQ(p.mesh.interpolation, Interpolation::Curved);
        EXPECT_LE(p.mesh.grid[0], MAX_GRID);
        EXPECT_LT(p.residual_rms, 0.2);
        ASSERT_EQ(p.overlaps.size(), 1u);
        ASSERT_EQ(p.blend.weights.size(), std::size_t{SOLVE_PW} * SOLVE_PH);
        // The spline built from each mesh is used below to evaluate placement; the result is
        // dereferenced without a check.
        splines.push_back(*solve_warp_spline(p.mesh));
        // What the output receives passes the project's own limits.
        Output output = new_output(1);
        output.mesh = p.mesh;
        output.crop = p.crop;
        output.boundaries = p.mask;
        Project project;
        project.outputs = {output};
        const Status valid = validate_project(project);
        EXPECT_TRUE(valid.ok()) << valid.error();
    }
    double sum = 0.0, worst = 0.0, worst_light = 0.0;
    std::size_t placed_points = 0, overlap_points = 0, covered_corners = 0;
    for (int gy = 0; gy <= 60; ++gy)
        for (int gx = 0; gx <= 60; ++gx) {
            // Inside the region: on its very edge a blend pixel's centre may fall outside.
            const Eigen::Vector2d s((gx + 0.5) / 61.0, (gy + 0.5) / 61.0);
            const Eigen::Vector2d camera = apply(to_camera, s);
            double light = 0.0;
            int showing = 0;
            for (std::size_t i = 0; i < 2; ++i) {
                const ProjectorSolution& p = solution.projectors[i];
                const Eigen::Vector2d truth = truths[i](camera);
                // A projector counts as lighting the point only at least one pixel inside its
                // frame.
                const bool lit = truth.x() > 1 && truth.y() > 1 && truth.x() < SOLVE_PW - 1 &&
                                 truth.y() < SOLVE_PH - 1;
                // The source point is mapped into the projector's crop rectangle, given as origin
                // then size. A crop of {0.4, 0, 0.6, 1} sends s.x = 0.7 to uv.x = 0.5.
                const Vec2 uv{static_cast<float>((s.x() - p.crop[0]) / p.crop[2]),
                              static_cast<float>((s.y() - p.crop[1]) / p.crop[3])};
                if (!lit)
                    continue;
                ASSERT_TRUE(uv.x >= -1e-4f && uv.y >= -1e-4f && uv.x <= 1 + 1e-4f &&
                            uv.y <= 1 + 1e-4f)
                    << "the crop leaves out a source point the projector lights";
                // The spline gives a normalised projector position, scaled up to projector pixels
                // for comparison with the truth.
                const Vec2 position = evaluate(splines[i], uv);
                const double e =
                    (Eigen::Vector2d(position.x * SOLVE_PW, position.y * SOLVE_PH) - truth).norm();
                sum += e * e;
                worst = std::max(worst, e);
                ++placed_points;
                // The blend weights of all projectors lighting a point must sum to one, checked
                // against worst_light below.
                light += blend_at(p.blend, truth);
                ++showing;
            }
            // Each of the grid's four corners must be lit by at least one projector.
            if ((gx == 0 || gx == 60) && (gy == 0 || gy == 60))
                covered_corners += showing > 0 ? 1 : 0;
            if (showing > 0)
                worst_light = std::max(worst_light, std::abs(light - 1.0));
            overlap_points += showing == 2 ? 1 : 0;
        }
    EXPECT_EQ(covered_corners, 4u) << "the content region reaches outside the footprints";
    EXPECT_GT(overlap_points, 200u);
    EXPECT_LE(std::sqrt(sum / placed_points), c.max_placement_rms);
    EXPECT_LE(worst, c.max_placement_worst);
    EXPECT_LE(worst_light, 0.02) << "the weights do not sum to one";
    // The band is about 90 camera pixels of 330 wide in a 800-pixel projector.
    for (const ProjectorSolution& p : solution.projectors) {
        // 90 of 330 camera pixels across 800 projector pixels is about 218, inside the accepted
        // range.
        EXPECT_GT(p.overlaps[0].width, 150.0);
        EXPECT_LT(p.overlaps[0].width, 300.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SolveTest,
                         ::testing::Values(SolveCase{"flat_keystone_rotation", false, 0.1, 0.35},
                                           SolveCase{"curved", true, 0.15, 0.6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second projector maps every pixel to (−10, −10), outside its frame, so none of its pixels
// get any confidence. It must be reported unsolved, with a 1-based name in its message, while the
// first is solved. The given corners must be used as the content region unchanged.
TEST(Solve, NamesAnUnseenProjectorAndSolvesTheOthersWithinGivenCorners) {
    const Eigen::Matrix3d h =
        homography_through(placed({320, 180}, 400, 250, 3, 0.05), box(0, 0, SOLVE_PW, SOLVE_PH));
    std::vector<ProjectorMeasurement> measurements{
        {SOLVE_PW, SOLVE_PH,
         correspondence_of([&](const Eigen::Vector2d& p) { return apply(h, p); }, 1)},
        {SOLVE_PW, SOLVE_PH,
         correspondence_of([](const Eigen::Vector2d&) { return Eigen::Vector2d(-10, -10); }, 2)}};
    SolveOptions options;
    options.corners = box(220, 120, 160, 90);
    const auto solved = solve(measurements, options);
    ASSERT_TRUE(solved.ok()) << solved.error();
    EXPECT_EQ(solved.value().content, *options.corners);
    const ProjectorSolution& seen = solved.value().projectors[0];
    ASSERT_TRUE(seen.solved);
    EXPECT_TRUE(seen.overlaps.empty());
    // The region lies inside the projector: the mask is its outline, not the full frame.
    ASSERT_EQ(seen.mask.size(), 1u);
    EXPECT_GT(seen.mask[0].size(), 100u);
    for (const Vec2 p : seen.mask[0])
        EXPECT_TRUE(p.x > 0.05f && p.x < 0.95f && p.y > 0.05f && p.y < 0.95f);
    EXPECT_FALSE(solved.value().projectors[1].solved);
    EXPECT_NE(solved.value().projectors[1].message.find("Projector 2"), std::string::npos);

    // With only the unseen projector left, the solve must fail both with the default options and
    // with aspect 0.
    measurements.pop_back();
    measurements[0].correspondence.confidence.assign(
        measurements[0].correspondence.confidence.size(), 0.0f);
    EXPECT_FALSE(solve(measurements).ok());
    SolveOptions flat;
    flat.aspect = 0.0;
    EXPECT_FALSE(solve(measurements, flat).ok());
}

// The bar spans x 5 to 37 and y 2 to 12 (32 × 10), and the column x 5 to 12 over the full height.
// At 2:1 the bar allows 20 × 10. The 7-wide column would allow a height of only 3.5.
TEST(Solve, LargestRectangleKeepsTheAspectInsideTheMask) {
    // An L: a wide bar on top of a narrow column; the best 2:1 rectangle is the bar.
    GreyImage mask{40, 30, std::vector<std::uint8_t>(1200, 0)};
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            if ((y >= 2 && y < 12 && x >= 5 && x < 37) || (x >= 5 && x < 12))
                mask.pixels[y * 40 + x] = 255;
    const auto rectangle = largest_rectangle(mask, 2.0);
    ASSERT_TRUE(rectangle);
    EXPECT_EQ(*rectangle, box(5, 2, 20, 10));
    // A mask with no set pixel gives no rectangle.
    EXPECT_FALSE(largest_rectangle(GreyImage{4, 4, std::vector<std::uint8_t>(16, 0)}, 1.0));
}

struct GroupCase {
    const char* name;
    std::vector<Quad> boxes;  // footprints in a 200 × 100 camera
    std::vector<std::vector<std::size_t>> groups;
};

void PrintTo(const GroupCase& c, std::ostream* out) {
    *out << c.name;
}

class GroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupTest, ProjectorsThatShareNoCameraPixelAreMeasuredTogether) {
    std::vector<GreyImage> footprints;
    for (const Quad& b : GetParam().boxes) {
        GreyImage f{200, 100, std::vector<std::uint8_t>(20000, 0)};
        // Each footprint is filled from corner 0 up to, but not including, corner 2.
        for (auto y = static_cast<std::uint32_t>(b[0].y()); y < b[2].y(); ++y)
            for (auto x = static_cast<std::uint32_t>(b[0].x()); x < b[2].x(); ++x)
                f.pixels[y * 200 + x] = 255;
        footprints.push_back(std::move(f));
    }
    // Groups are expected as lists of projector indices, each in ascending order.
    EXPECT_EQ(measurement_groups(footprints), GetParam().groups);
}

// In row_of_three, 0 and 1 share x 60 to 80 and 1 and 2 share x 120 to 140, while 0 and 2 are 40
// apart, so they are measured together. In overlapping_pair_above_two_apart a vertical gap of 30
// already separates. In nearly_touching a gap of 4 is not enough.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GroupTest,
    ::testing::Values(
        GroupCase{"row_of_three",
                  {box(0, 0, 80, 100), box(60, 0, 80, 100), box(120, 0, 80, 100)},
                  {{0, 2}, {1}}},
        // Overlapping in both directions, all four share the centre.
        GroupCase{
            "two_by_two",
            {box(0, 0, 110, 55), box(90, 0, 110, 55), box(0, 45, 110, 55), box(90, 45, 110, 55)},
            {{0}, {1}, {2}, {3}}},
        // An overlapping pair above two apart: only the pair needs two turns.
        GroupCase{
            "overlapping_pair_above_two_apart",
            {box(0, 0, 100, 40), box(90, 0, 110, 40), box(0, 70, 70, 30), box(120, 70, 80, 30)},
            {{0, 2, 3}, {1}}},
        // Apart by less than the margin: the camera's blur could mix them.
        GroupCase{"nearly_touching", {box(0, 0, 100, 100), box(104, 0, 96, 100)}, {{0}, {1}}},
        GroupCase{"apart", {box(0, 0, 80, 100), box(120, 0, 80, 100)}, {{0, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::calibration
