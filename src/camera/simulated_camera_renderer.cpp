/*
 * Renders simulated camera frames from two kinds of tables. One is a per-pixel scale from
 * reflectance, exposure, gain and vignetting. The other is, per projector, where each camera pixel
 * looks into that projector's picture. A camera pixel is moved by radial lens distortion, taken to
 * the plane by the camera's homography, optionally bent through a cylinder, and taken into the
 * picture by the projector's inverse homography. A projector's table is rebuilt only when its
 * picture's width, height or row pitch changes. Each frame sums ambient light and every
 * projector's bilinear linear-light colour, scales it, adds noise, clamps and encodes through a
 * gamma table.
 */
#include "camera/simulated_camera_renderer.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivane {
namespace {

// The encoding table holds 65536 entries; a signal of 0.5 rounds to index 32768.
constexpr int ENCODE_STEPS = 65535;

// The sRGB decoding curve: byte 128, 0.502, becomes about 0.216 in linear light.
double srgb_to_linear(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

const std::array<float, 256>& linear_of_byte() {
    // Built once on the first call; C++ makes that static initialisation thread-safe.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int i = 0; i < 256; ++i)
            values[i] = static_cast<float>(srgb_to_linear(i / 255.0));
        return values;
    }();
    return table;
}

// xorshift64*: cheap, and repeatable from its seed.
inline std::uint64_t next_random(std::uint64_t& state) {
    // A zero state never leaves zero, which is why the constructor adds 1 to the scaled seed.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

// A standard normal value, approximated by the sum of four uniform 16-bit numbers.
inline float normal_sample(std::uint64_t& state) {
    // Multiplying by √3 gives unit variance; values stay within about ±3.46.
    const std::uint64_t bits = next_random(state);
    const float sum = static_cast<float>((bits & 0xffff) + ((bits >> 16) & 0xffff) +
                                         ((bits >> 32) & 0xffff) + (bits >> 48));
    // Four uniforms on [0, 1): mean 2, variance 1/3.
    return (sum / 65536.0f - 2.0f) * 1.7320508f;
}

// The point where the ray from `from` through the plane point `through` meets the cylinder's far
// side, or nothing.
std::optional<Eigen::Vector3d> hit_cylinder(double radius, const Eigen::Vector3d& from,
                                            const Eigen::Vector3d& through) {
    // The cylinder's axis runs along y at z = radius, so it touches the plane z = 0 along x = 0.
    // Solving |from + t d| against it gives a t² + b t + c = 0 in x and z only.
    const Eigen::Vector3d d = through - from;
    const double a = d.x() * d.x() + d.z() * d.z();
    const double b = 2.0 * (from.x() * d.x() + (from.z() - radius) * d.z());
    const double c =
        from.x() * from.x() + (from.z() - radius) * (from.z() - radius) - radius * radius;
    const double discriminant = b * b - 4.0 * a * c;
    // a is 0 for a ray parallel to the axis; a negative discriminant means the ray misses.
    if (a <= 0.0 || discriminant < 0.0)
        return std::nullopt;
    // The larger root is the far side. Radius 1, from (0, 0, 3) through (0, 0, 0): a = 9, b = -12,
    // c = 3, roots 1/3 (z = 2, near side) and 1, the point (0, 0, 0).
    const double t = (-b + std::sqrt(discriminant)) / (2.0 * a);
    if (t <= 0.0)
        return std::nullopt;
    return from + t * d;
}

Eigen::Vector2d apply(const Eigen::Matrix3d& homography, double x, double y) {
    // Divides by the third coordinate, so the homography acts on plane points.
    return (homography * Eigen::Vector3d(x, y, 1.0)).hnormalized();
}

}  // namespace

std::optional<Eigen::Vector2d> seen_plane_point(const SimulatedWorld& world,
                                                const Eigen::Vector3d& projector_position, double x,
                                                double y) {
    // On a flat surface the camera's homography alone gives the lit plane point.
    const Eigen::Vector2d plane = apply(world.camera.to_plane, x, y);
    if (world.surface.shape == SimulatedSurface::Shape::Flat)
        return plane;
    const auto surface =
        hit_cylinder(world.surface.radius, world.camera.position, {plane.x(), plane.y(), 0.0});
    if (!surface)
        return std::nullopt;
    // The projector's ray to that surface point, followed back to the plane.
    const Eigen::Vector3d& p = projector_position;
    // A projector not above the surface point in z cannot reach the plane through it.
    if (p.z() - surface->z() <= 0.0)
        return std::nullopt;
    // Solves p.z + t (s.z - p.z) = 0: a projector at z = 4 and a surface point at z = 1 give t =
    // 4/3.
    const double t = p.z() / (p.z() - surface->z());
    const Eigen::Vector3d crossing = p + t * (*surface - p);
    return Eigen::Vector2d(crossing.x(), crossing.y());
}

void SimulatedCameraRenderer::set_exposure_and_gain(double exposure, double gain) {
    world_.camera.exposure = exposure;
    world_.camera.gain = gain;
    // Same camera size, so the resize in compute_scale keeps the buffer.
    compute_scale();
}

void SimulatedCameraRenderer::compute_scale() {
    const SimulatedCameraModel& camera = world_.camera;
    const double cx = camera.width / 2.0, cy = camera.height / 2.0;
    const double half_diagonal = std::hypot(cx, cy);
    const double factor = world_.surface.reflectance * camera.exposure * camera.gain;
    scale_.resize(static_cast<std::size_t>(camera.width) * camera.height);
    for (std::uint32_t y = 0; y < camera.height; ++y)
        for (std::uint32_t x = 0; x < camera.width; ++x) {
            // Distances are normalised by the half diagonal, so a corner gives r2 near 1:
            // vignetting 0.3 leaves 0.7 there, and vignetting above 1 is held at 0 instead of
            // going negative.
            const double dx = (x + 0.5 - cx) / half_diagonal, dy = (y + 0.5 - cy) / half_diagonal;
            const double r2 = dx * dx + dy * dy;
            scale_[y * camera.width + x] =
                static_cast<float>(factor * std::max(0.0, 1.0 - camera.vignetting * r2));
        }
}

SimulatedCameraRenderer::SimulatedCameraRenderer(SimulatedWorld world)
    : world_(std::move(world)), random_(world_.camera.seed * 0x9E3779B97F4A7C15ULL + 1) {
    const SimulatedCameraModel& camera = world_.camera;
    compute_scale();
    samples_.resize(world_.projectors.size());
    // All-zero layouts make the first picture with a real size differ, so it gets mapped.
    mapped_layouts_.resize(world_.projectors.size(), {0, 0, 0});
    for (const auto& projector : world_.projectors)
        brightness_.push_back(static_cast<float>(projector.brightness));
    encode_.resize(ENCODE_STEPS + 1);
    // With gamma 2.2 a linear 0.5 encodes as 255 × 0.5^(1/2.2) ≈ 186.
    for (int i = 0; i <= ENCODE_STEPS; ++i)
        encode_[i] = static_cast<std::uint8_t>(std::lround(
            255.0 * std::pow(static_cast<double>(i) / ENCODE_STEPS, 1.0 / camera.gamma)));
}

void SimulatedCameraRenderer::map_projector(std::size_t index, const ProjectorPicture& picture) {
    const std::uint32_t width = picture.width, height = picture.height;
    const SimulatedCameraModel& camera = world_.camera;
    const SimulatedProjector& projector = world_.projectors[index];
    const Eigen::Matrix3d from_plane = projector.to_plane.inverse();
    const double cx = camera.width / 2.0, cy = camera.height / 2.0;
    const double half_diagonal = std::hypot(cx, cy);
    auto& samples = samples_[index];
    samples.assign(static_cast<std::size_t>(camera.width) * camera.height, ProjectorSample{});
    for (std::uint32_t y = 0; y < camera.height; ++y)
        for (std::uint32_t x = 0; x < camera.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double r2 = (dx * dx + dy * dy) / (half_diagonal * half_diagonal);
            // Radial distortion in the same normalised radius as vignetting: k1 = 0.1, k2 = 0
            // moves a corner pixel 1.1 times as far from the centre.
            const double stretch = 1.0 + camera.k1 * r2 + camera.k2 * r2 * r2;
            const auto plane =
                seen_plane_point(world_, projector.position, cx + dx * stretch, cy + dy * stretch);
            // Zeroing the scale darkens the pixel for ambient light too; its samples stay DARK.
            if (!plane) {
                scale_[y * camera.width + x] = 0.0f;
                continue;
            }
            const Eigen::Vector2d source = apply(from_plane, plane->x(), plane->y());
            // Outside the picture the sample stays DARK: this projector does not light the pixel.
            if (!(source.x() >= 0.0 && source.y() >= 0.0 && source.x() < width &&
                  source.y() < height))
                continue;
            // Bilinear between pixel centres; the outer half pixel repeats the edge.
            const double sx = std::clamp(source.x() - 0.5, 0.0, width - 1.0);
            // Source x 10.7 gives sx = 10.2, left 10 and a right weight of round(0.2 × 256) = 51.
            // The cap at 255 keeps a fraction near 1 from overflowing the byte.
            const double sy = std::clamp(source.y() - 0.5, 0.0, height - 1.0);
            const auto left =
                static_cast<std::uint32_t>(std::min<double>(std::floor(sx), width - 1));
            // At the last row or column the neighbour step becomes 0, so the edge pixel is read
            // twice rather than past the picture.
            const auto top =
                static_cast<std::uint32_t>(std::min<double>(std::floor(sy), height - 1));
            ProjectorSample& sample = samples[y * camera.width + x];
            sample.offset = top * picture.row_pitch + left * 4;
            sample.right_step = left + 1 < width ? 4 : 0;
            sample.down_step = top + 1 < height ? picture.row_pitch : 0;
            sample.right =
                static_cast<std::uint8_t>(std::min(255.0, std::round((sx - left) * 256.0)));
            sample.down =
                static_cast<std::uint8_t>(std::min(255.0, std::round((sy - top) * 256.0)));
        }
    // Recorded so render maps again only when this layout changes.
    mapped_layouts_[index] = {width, height, picture.row_pitch};
}

void SimulatedCameraRenderer::render(std::span<const ProjectorPicture> pictures,
                                     const BgraTarget& target) {
    const SimulatedCameraModel& camera = world_.camera;
    const auto& linear = linear_of_byte();
    // Pictures beyond the world's projectors are ignored, and a picture without pixels keeps its
    // old table.
    for (std::size_t p = 0; p < pictures.size() && p < samples_.size(); ++p)
        if (pictures[p].pixels &&
            mapped_layouts_[p] !=
                std::array{pictures[p].width, pictures[p].height, pictures[p].row_pitch})
            map_projector(p, pictures[p]);
    const float ambient = static_cast<float>(camera.ambient);
    const float noise = static_cast<float>(camera.noise);
    const std::size_t projectors = std::min(pictures.size(), samples_.size());
    for (std::uint32_t y = 0; y < camera.height; ++y) {
        std::uint8_t* out = target.pixels + static_cast<std::size_t>(y) * target.row_pitch;
        for (std::uint32_t x = 0; x < camera.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * camera.width + x;
            // Ambient light is added before scaling, so it is dimmed by vignetting and exposure
            // like projector light.
            float light[3] = {ambient, ambient, ambient};
            for (std::size_t p = 0; p < projectors; ++p) {
                // A projector whose display has not been captured yet has no samples.
                if (!pictures[p].pixels || samples_[p].empty())
                    continue;
                const ProjectorSample& s = samples_[p][i];
                if (s.offset == ProjectorSample::DARK)
                    continue;
                const std::uint8_t* top = pictures[p].pixels + s.offset;
                const std::uint8_t* bottom = top + s.down_step;
                const float fx = s.right / 256.0f, fy = s.down / 256.0f;
                const float b = brightness_[p];
                const float w00 = b * (1 - fx) * (1 - fy), w10 = b * fx * (1 - fy),
                            w01 = b * (1 - fx) * fy, w11 = b * fx * fy;
                // Channels 0 to 2 are blue, green and red in BGRA; each byte is linearised through
                // the table before weighting.
                for (int c = 0; c < 3; ++c)
                    light[c] += w00 * linear[top[c]] + w10 * linear[top[s.right_step + c]] +
                                w01 * linear[bottom[c]] + w11 * linear[bottom[s.right_step + c]];
            }
            for (int c = 0; c < 3; ++c) {
                float signal = scale_[i] * light[c];
                if (noise > 0.0f)
                    signal += noise * normal_sample(random_);
                const float clamped = std::clamp(signal, 0.0f, 1.0f);
                // Adding 0.5 rounds the clamped signal to the nearest table step.
                out[x * 4 + c] = encode_[static_cast<std::size_t>(clamped * ENCODE_STEPS + 0.5f)];
            }
            // Alpha is always opaque.
            out[x * 4 + 3] = 255;
        }
    }
}

}  // namespace lumivane
