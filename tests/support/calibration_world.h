#pragma once
// Simulated worlds of several projectors for the calibration engine, filmed through the simulated
// camera, and the yardstick of a solve: applied to the world itself, where do the source points
// land on the surface (not as the camera sees them).

#include <cstdint>
#include <span>
#include <vector>

#include "calibration/solve.h"
#include "camera/simulated_world.h"

namespace lumivane::testing {

struct CalibrationWorld {
    SimulatedWorld world;
    std::uint32_t projector_width = 1280;
    std::uint32_t projector_height = 800;
};

struct WorldShape {
    std::uint32_t columns = 2;  // projectors side by side
    std::uint32_t rows = 1;
    double overlap = 0.2;           // share of a projector's width (and height) shared
    double rotation_degrees = 6.0;  // alternating sign, up to 10
    double keystone = 0.06;         // share by which one edge of each footprint is shorter
    bool cylinder = false;          // radius 4 m, bulging towards the projectors
    double lens_k1 = 0.0;           // the camera's radial distortion
    double camera_view = 1.12;      // the camera's view over the footprints' extent
    double noise = 0.01;
    double ambient = 0.05;
};

CalibrationWorld make_world(const WorldShape& shape);

// The worlds the engine is measured in, shared by the tests and the benchmark: every one has
// keystone, rotation and a camera at an angle with noise and ambient light.
struct NamedWorld {
    const char* name;
    WorldShape shape;
    // The largest |summed light − 1| in the overlaps the solution is held to.
    double light_bound = 0.03;
};
std::span<const NamedWorld> calibration_worlds();

// Every projector's sequence shown alone and decoded.
std::vector<calibration::ProjectorMeasurement> measure(const CalibrationWorld& world);

struct WorldErrors {
    double misregistration_rms = 0.0;  // between overlapping projectors, projector pixels
    double misregistration_worst = 0.0;
    double placement_rms = 0.0;  // against the content region, projector pixels
    double placement_worst = 0.0;
    double overlap_light_worst = 0.0;  // largest |sum of blend weights − 1| in the overlaps
    std::size_t overlap_points = 0;
    std::size_t placed_points = 0;
};

// Evaluates `solution` in the world on a grid of source points.
WorldErrors world_errors(const CalibrationWorld& world, const calibration::Solution& solution);

}  // namespace lumivane::testing
