// The simulated camera's world file and its renderer, against an independent computation of the
// same world on every pixel where it is unambiguous, the physics of a curved surface, and the
// statistics of its seeded noise.

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "camera/simulated_camera_renderer.h"
#include "camera/simulated_world.h"

namespace lumivane {
namespace {

// Side, in pixels, of the square blocks of constant colour.
constexpr std::uint32_t BLOCK = 8;

// A projector picture of constant BGRA blocks of 8 × 8 pixels in random colours.
struct BlockPicture {
    std::uint32_t width, height, pitch;
    std::vector<std::uint8_t> pixels;

    // Rows carry 12 zero bytes of padding; the colour table has one extra block per axis to cover
    // a partial last block (64 / 8 + 1 = 9 columns), and alpha is always 255.
    BlockPicture(std::uint32_t w, std::uint32_t h, unsigned seed)
        : width(w), height(h), pitch(w * 4 + 12) {
        std::mt19937 random(seed);
        pixels.assign(static_cast<std::size_t>(pitch) * h, 0);
        std::vector<std::uint8_t> colours((w / BLOCK + 1) * (h / BLOCK + 1) * 3);
        for (auto& c : colours)
            c = static_cast<std::uint8_t>(random() % 256);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    pixels[y * pitch + x * 4 + c] =
                        c == 3 ? 255 : colours[((y / BLOCK) * (w / BLOCK + 1) + x / BLOCK) * 3 + c];
    }
    ProjectorPicture view() const { return {pixels.data(), width, height, pitch}; }
    // The block colour around a continuous position, or nothing near a block edge or outside.
    std::optional<Eigen::Vector3d> colour_at(double x, double y) const {
        // Positions within 1 pixel of the picture's edge have no unambiguous colour.
        if (x < 1.0 || y < 1.0 || x > width - 1.0 || y > height - 1.0)
            return std::nullopt;
        // Block index along one axis of the pixel that contains v.
        const auto block = [](double v) {
            return static_cast<int>(std::floor(v)) / static_cast<int>(BLOCK);
        };
        // Positions within 0.6 px of a block boundary are excluded: at x = 7.5, block(6.9) is 0
        // and block(8.1) is 1, so nothing is returned.
        if (block(x - 0.6) != block(x + 0.6) || block(y - 0.6) != block(y + 0.6))
            return std::nullopt;
        // Truncating the position picks the pixel that contains it, which lies inside the same
        // block.
        const std::uint8_t* p =
            &pixels[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4];
        return Eigen::Vector3d(p[0], p[1], p[2]);
    }
};

// The sRGB curve from a byte to linear light: 188 decodes to about 0.503, which the noise test
// uses as 0.5.
double srgb_decode(double byte) {
    const double v = byte / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Scales by scale, rotates by angle radians and translates by (tx, ty); the bottom row 0 0 1 makes
// it affine.
Eigen::Matrix3d similarity(double scale, double angle, double tx, double ty) {
    Eigen::Matrix3d m;
    m << scale * std::cos(angle), -scale * std::sin(angle), tx, scale * std::sin(angle),
        scale * std::cos(angle), ty, 0, 0, 1;
    return m;
}

// Two overlapping projectors of 64 × 48 on a flat wall, one keystoned, and a rotated camera with
// lens distortion, vignetting and ambient light.
SimulatedWorld flat_world() {
    SimulatedWorld world;
    world.surface.reflectance = 0.7;
    SimulatedProjector left, right;
    left.display = "left";
    // 64 px at 0.02 per pixel spans 0 to 1.28 on the plane.
    left.to_plane = similarity(0.02, 0.0, 0.0, 0.0);
    right.display = "right";
    // Starts near x = 0.9, so it overlaps the left picture's right edge; the non-zero bottom row
    // adds perspective.
    right.to_plane << 0.02, 0.001, 0.9, 0.0005, 0.021, 0.05, 0.0008, 0.0002, 1.0;  // keystone
    right.brightness = 0.8;
    world.projectors = {left, right};
    SimulatedCameraModel& camera = world.camera;
    camera.width = 90;
    camera.height = 50;
    // 90 px at 0.025 is about 2.25 wide, rotated by 0.05 rad, which takes in both pictures and
    // dark surface around them.
    camera.to_plane = similarity(0.025, 0.05, 0.1, 0.0);
    camera.k1 = 0.04;
    camera.vignetting = 0.3;
    camera.exposure = 0.9;
    camera.gain = 1.1;
    camera.gamma = 2.2;
    camera.ambient = 0.02;
    return world;
}

// Allocates a tightly packed frame of the renderer's camera size.
std::vector<std::uint8_t> render(SimulatedCameraRenderer& renderer,
                                 const std::vector<ProjectorPicture>& pictures) {
    const auto& camera = renderer.camera();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(camera.width) * camera.height * 4);
    renderer.render(pictures, {out.data(), camera.width, camera.height, camera.width * 4});
    return out;
}

TEST(SimulatedCamera, MatchesAnIndependentComputationOfAFlatWorld) {
    const SimulatedWorld world = flat_world();
    const BlockPicture left(64, 48, 1), right(64, 48, 2);
    SimulatedCameraRenderer renderer(world);
    const auto out = render(renderer, {left.view(), right.view()});
    const SimulatedCameraModel& camera = world.camera;
    const BlockPicture* pictures[] = {&left, &right};
    int compared = 0, overlapped = 0;
    for (std::uint32_t y = 0; y < camera.height; ++y)
        for (std::uint32_t x = 0; x < camera.width; ++x) {
            const Eigen::Vector2d centre(camera.width / 2.0, camera.height / 2.0);
            const Eigen::Vector2d observed(x + 0.5, y + 0.5);
            // Normalised by the centre's squared distance from the origin, so r2 is 0 at the
            // centre and 1 at a corner.
            const double r2 = (observed - centre).squaredNorm() / centre.squaredNorm();
            // Maps the observed pixel to its undistorted position by scaling its offset from the
            // centre by 1 + k1 × r2; with k1 = 0.04 a corner moves 4% outward.
            const Eigen::Vector2d ideal = centre + (observed - centre) * (1 + camera.k1 * r2);
            const Eigen::Vector2d plane = (camera.to_plane * ideal.homogeneous()).hnormalized();
            Eigen::Vector3d light = Eigen::Vector3d::Constant(camera.ambient);
            bool clear = true;
            int lit = 0;
            for (int p = 0; p < 2; ++p) {
                // Runs the plane point back through each projector's homography to find its source
                // pixel.
                const Eigen::Vector2d source =
                    (world.projectors[p].to_plane.inverse() * plane.homogeneous()).hnormalized();
                const bool inside =
                    source.x() >= 0 && source.y() >= 0 && source.x() < 64 && source.y() < 48;
                if (!inside)
                    continue;
                const auto colour = pictures[p]->colour_at(source.x(), source.y());
                // One projector at an ambiguous position makes the whole camera pixel unusable,
                // though it still counts as lit.
                if (!colour)
                    clear = false;
                else
                    light += world.projectors[p].brightness * colour->unaryExpr(&srgb_decode);
                ++lit;
            }
            if (!clear)
                continue;
            // Vignetting darkens by vignetting × r2, so at a corner the factor is 1 − 0.3 = 0.7.
            const double scale = world.surface.reflectance * camera.exposure * camera.gain *
                                 (1 - camera.vignetting * r2);
            for (int c = 0; c < 3; ++c) {
                // Clamps the linear value to 0..1, then encodes it with 1 / gamma before scaling
                // to bytes; one step of difference is allowed.
                const double expected =
                    255.0 * std::pow(std::clamp(scale * light[c], 0.0, 1.0), 1.0 / camera.gamma);
                ASSERT_NEAR(out[(y * camera.width + x) * 4 + c], expected, 1.0)
                    << x << "," << y << " channel " << c;
            }
            ++compared;
            // Counts pixels that both projectors reach.
            overlapped += lit == 2;
        }
    // The comparison covered both projectors alone, their overlap and the dark surroundings.
    EXPECT_GT(compared, 1500);
    EXPECT_GT(overlapped, 100);
}

TEST(SimulatedCamera, ACurvedSurfaceLooksFlatOnlyFromTheProjectorsPosition) {
    SimulatedWorld world;
    world.surface.shape = SimulatedSurface::Shape::Cylinder;
    world.surface.radius = 1.5;
    world.surface.reflectance = 1.0;
    SimulatedProjector projector;
    projector.display = "p";
    // Shifting by (−0.64, −0.48), half of 64 × 0.02 and 48 × 0.02, centres the picture on the
    // plane's origin.
    projector.to_plane = similarity(0.02, 0.0, -0.64, -0.48);
    projector.position = {0.0, 0.0, 2.0};
    world.projectors = {projector};
    world.camera.width = 64;
    world.camera.height = 48;
    world.camera.gamma = 1.0;
    // Same homography and position as the projector, so each camera pixel should see the projector
    // pixel with the same index.
    world.camera.to_plane = projector.to_plane;
    world.camera.position = projector.position;
    const BlockPicture picture(64, 48, 3);

    // Seen from where the light comes from, the picture is where the projector put it.
    SimulatedCameraRenderer from_projector(world);
    const auto same_place = render(from_projector, {picture.view()});
    int compared = 0;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (const auto colour = picture.colour_at(x + 0.5, y + 0.5)) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(same_place[(y * 64 + x) * 4 + c], 255.0 * srgb_decode((*colour)[c]),
                                1.0)
                        << x << "," << y;
                ++compared;
            }
    EXPECT_GT(compared, 1000);

    // From the side, the curve bends the picture: the flat wall and the cylinder differ.
    world.camera.position = {1.0, 0.0, 2.0};
    SimulatedCameraRenderer curved(world);
    world.surface.shape = SimulatedSurface::Shape::Flat;
    SimulatedCameraRenderer flat(world);
    const auto curved_view = render(curved, {picture.view()});
    const auto flat_view = render(flat, {picture.view()});
    int differing = 0;
    for (std::size_t i = 0; i < curved_view.size(); ++i)
        differing += std::abs(curved_view[i] - flat_view[i]) > 8;
    EXPECT_GT(differing, static_cast<int>(curved_view.size() / 20));
}

TEST(SimulatedCamera, NoiseHasItsDeviationAndRepeatsWithItsSeed) {
    SimulatedWorld world;
    world.surface.reflectance = 1.0;
    SimulatedProjector projector;
    projector.display = "p";
    projector.to_plane = similarity(0.02, 0.0, 0.0, 0.0);
    world.projectors = {projector};
    world.camera.width = 128;
    world.camera.height = 96;
    // 128 px at 0.01 is 1.28 wide, inside the projector's 2.56-wide picture, so every pixel is
    // lit.
    world.camera.to_plane =
        similarity(0.01, 0.0, 0.0, 0.0);  // the whole view on the projector's picture
    world.camera.gamma = 1.0;
    world.camera.noise = 0.02;
    world.camera.seed = 7;
    // Alpha is 188 as well, but only the colour channels are checked.
    std::vector<std::uint8_t> grey(128 * 96 * 4, 188);  // linear light 0.5
    const ProjectorPicture picture{grey.data(), 128, 96, 128 * 4};

    SimulatedCameraRenderer renderer(world);
    const auto first = render(renderer, {picture});
    double sum = 0, squares = 0;
    // 255 × 0.503 is about 128.2, the value without noise.
    const double clean = 255.0 * srgb_decode(188);
    for (std::size_t i = 0; i < first.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double error = first[i + c] - clean;
            sum += error;
            squares += error * error;
        }
    // Counts colour samples: three per pixel.
    const double n = first.size() / 4 * 3;
    // The mean error must stay within 0.3 of zero, so the noise adds no bias.
    EXPECT_NEAR(sum / n, 0.0, 0.3);
    // The RMS must be within 10% of 0.02 × 255 = 5.1, that is between about 4.59 and 5.61.
    EXPECT_NEAR(std::sqrt(squares / n), 0.02 * 255.0, 0.02 * 255.0 * 0.1);

    // A second frame from the same renderer differs from the first.
    EXPECT_NE(render(renderer, {picture}), first) << "each frame draws new noise";
    SimulatedCameraRenderer same_seed(world);
    // A new renderer with the same seed reproduces the first frame exactly.
    EXPECT_EQ(render(same_seed, {picture}), first);
    world.camera.seed = 8;
    SimulatedCameraRenderer other_seed(world);
    EXPECT_NE(render(other_seed, {picture}), first);
}

TEST(SimulatedWorld, ReadsAWorldAndNamesTheFieldThatIsWrong) {
    const auto world = parse_simulated_world(R"({
        "surface": {"shape": "cylinder", "radius": 2.5, "reflectance": 0.6},
        "projectors": [{"display": "2 · Display", "homography": [0.002,0,-1, 0,0.002,-0.6, 0,0,1],
                        "position": [-0.5, 0, 3]}],
        "camera": {"width": 640, "height": 360, "k1": -0.05, "noise": 0.01, "seed": 42, "latency_frames": 3}})");
    ASSERT_TRUE(world) << world.error();
    EXPECT_EQ(world.value().surface.shape, SimulatedSurface::Shape::Cylinder);
    EXPECT_EQ(world.value().projectors.at(0).display, "2 · Display");
    // Element (1, 2) is the sixth value in the list, so the nine homography values are read row by
    // row.
    EXPECT_DOUBLE_EQ(world.value().projectors[0].to_plane(1, 2), -0.6);
    EXPECT_EQ(world.value().camera.seed, 42u);
    EXPECT_EQ(world.value().camera.latency_frames, 3u);

    // Each broken world must give exactly its message; the last one, unreadable JSON, does not
    // carry the "is invalid" prefix.
    const std::pair<const char*, const char*> broken[] = {
        {"[1]", "The simulated camera's world is invalid: the world must be a JSON object."},
        {R"({"surface": {}, "projectors": [], "camera": {"gamma": 0}})",
         "The simulated camera's world is invalid: \"gamma\" must lie between 0.1 and 10.0."},
        {R"({"surface": {"shape": "dome"}, "projectors": [], "camera": {}})",
         "The simulated camera's world is invalid: \"shape\" must be \"flat\" or \"cylinder\"."},
        {R"({"surface": {}, "projectors": [{"display": "a", "homography": [1,0,0,0,1,0,0,0,0]}], "camera": {}})",
         "The simulated camera's world is invalid: \"homography\" cannot be inverted."},
        {"{", "The simulated camera's world is not valid JSON."},
    };
    for (const auto& [text, error] : broken) {
        const auto parsed = parse_simulated_world(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error);
    }
}

}  // namespace
}  // namespace lumivane
