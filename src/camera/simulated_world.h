#pragma once
// The world a simulated camera looks at: a projection surface, the projectors lighting it (each
// showing one display of this desktop) and the camera. Read from a JSON file; see the README.

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane {

// The surface in metres. A flat surface is the plane z = 0. A cylinder section has its axis
// parallel to y through (0, 0, radius): it touches the plane at x = 0 and curves towards the
// projectors and the camera, which stand at positive z.
struct SimulatedSurface {
    enum class Shape : std::uint8_t { Flat, Cylinder };
    Shape shape = Shape::Flat;
    double radius = 0.0;       // cylinder only
    double reflectance = 0.8;  // share of the light that reaches the camera
};

// A projector: the display it shows and where its pixels land. `to_plane` maps a pixel position
// (x right, y down, pixel centres at .5) to a point of the plane z = 0; on a cylinder the light
// travels on from `position` through that point to the surface.
struct SimulatedProjector {
    std::string display;  // a display's id or label
    Eigen::Matrix3d to_plane = Eigen::Matrix3d::Identity();
    Eigen::Vector3d position{0.0, 0.0, 3.0};
    double brightness = 1.0;  // linear light at full white
};

// The camera: `to_plane` maps an ideal (undistorted) camera pixel to the plane point it looks at,
// seen from `position`. Radial distortion maps an observed pixel p to the ideal pixel
// c + (p − c)(1 + k1 r² + k2 r⁴), r being |p − c| over half the diagonal, c the centre.
struct SimulatedCameraModel {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    Eigen::Matrix3d to_plane = Eigen::Matrix3d::Identity();
    Eigen::Vector3d position{0.0, 0.0, 3.0};
    double k1 = 0.0;
    double k2 = 0.0;
    double exposure = 1.0;    // multiplies the light
    double gain = 1.0;        // multiplies the signal
    double gamma = 2.2;       // output = signal^(1/gamma)
    double ambient = 0.0;     // linear light on the surface besides the projectors
    double noise = 0.0;       // standard deviation of the signal's noise, 0 to 1
    std::uint64_t seed = 1;   // the same seed gives the same noise
    double vignetting = 0.0;  // signal falls by this share from the centre to the corners (× r²)
    double frame_rate = 30.0;
    std::uint32_t latency_frames = 0;  // frames between a picture being lit and delivered
};

struct SimulatedWorld {
    SimulatedSurface surface;
    std::vector<SimulatedProjector> projectors;
    SimulatedCameraModel camera;
};

// A one-line error naming the field that is wrong.
Result<SimulatedWorld> parse_simulated_world(std::string_view json);
Result<SimulatedWorld> read_simulated_world(const std::filesystem::path& path);

}  // namespace lumivane
