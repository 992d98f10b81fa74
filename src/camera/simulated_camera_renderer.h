#pragma once
// Renders what the simulated camera sees: the projectors' pictures on the surface, in linear light,
// through the camera's geometry, exposure, gain, vignetting, noise and gamma. The geometry is
// worked out once per projector picture layout; a frame then costs table look-ups only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/pixel_conversion.h"
#include "camera/simulated_world.h"

namespace lumivane {

// One projector's current picture, BGRA; no pixels for a projector that shows nothing yet.
struct ProjectorPicture {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;
};

// Where one camera pixel looks into one projector's picture: the byte offset of the top-left pixel
// of the 2 × 2 neighbourhood, the steps to its right and lower neighbours (0 at the picture's
// edge) and their bilinear weights in 1/256.
struct ProjectorSample {
    static constexpr std::uint32_t DARK = 0xffffffff;  // the projector does not light this spot
    std::uint32_t offset = DARK;
    std::uint32_t down_step = 0;
    std::uint8_t right_step = 0;
    std::uint8_t right = 0;
    std::uint8_t down = 0;
};

// Where on the plane z = 0 the camera's ideal pixel (x, y) sees light come from, for a projector
// at `projector_position`; nothing where the camera misses the surface.
std::optional<Eigen::Vector2d> seen_plane_point(const SimulatedWorld& world,
                                                const Eigen::Vector3d& projector_position, double x,
                                                double y);

class SimulatedCameraRenderer {
  public:
    explicit SimulatedCameraRenderer(SimulatedWorld world);

    const SimulatedCameraModel& camera() const { return world_.camera; }

    // Renders one frame of the camera's size into `target`; `pictures` in the world's projector
    // order. Each call draws fresh noise from the seeded stream.
    void render(std::span<const ProjectorPicture> pictures, const BgraTarget& target);

    // Changes the camera's exposure and gain between frames, without allocating.
    void set_exposure_and_gain(double exposure, double gain);

  private:
    void compute_scale();
    void map_projector(std::size_t index, const ProjectorPicture& picture);

    SimulatedWorld world_;
    std::vector<float>
        scale_;  // per camera pixel: reflectance × exposure × gain × vignetting, 0 off the surface
    std::vector<std::vector<ProjectorSample>> samples_;         // per projector, per camera pixel
    std::vector<std::array<std::uint32_t, 3>> mapped_layouts_;  // width, height, row pitch
    std::vector<float> brightness_;
    std::vector<std::uint8_t> encode_;  // linear signal in 1/65535 steps to the output byte
    std::uint64_t random_;
};

}  // namespace lumivane
