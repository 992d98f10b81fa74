#pragma once
// From every projector's correspondence to what each output needs so that the source fills a
// content region seamlessly: a Curved mesh, a source crop, a blend map and a mask.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "calibration/decode.h"
#include "calibration/fit.h"
#include "project/project.h"

namespace lumivane::calibration {

struct ProjectorMeasurement {
    std::uint32_t width = 0;  // projector pixels
    std::uint32_t height = 0;
    Correspondence correspondence;
};

// Where the source goes, in camera pixels: top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<Eigen::Vector2d, 4>;

struct SolveOptions {
    // Four given corners, or by default the largest rectangle of `aspect` (width over height, in
    // camera pixels) inside the union of the footprints.
    std::optional<Quad> corners;
    double aspect = 16.0 / 9.0;
    // The mesh is made denser until it follows the measured mapping this closely (projector
    // pixels) or reaches 16 × 16.
    double mesh_tolerance = 0.1;
};

// A single-channel picture of floats in [0, 1], row by row.
struct BlendMap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> weights;
};

struct Overlap {
    std::size_t projector = 0;  // the other projector's index
    double width = 0.0;         // of the shared band, in this projector's pixels
};

struct ProjectorSolution {
    // False when the camera saw too little of this projector or it misses the content region;
    // `message` then says which, and the rest is left empty.
    bool solved = false;
    std::string message;
    Mesh mesh;  // Curved, points in the model's unit squares
    std::array<float, 4> crop{0.0f, 0.0f, 1.0f, 1.0f};
    std::vector<Polygon> mask;
    BlendMap blend;  // linear-light weights; across an overlap the projectors' weights sum to 1
    double residual_rms = 0.0;  // of the fit to the measurement, projector pixels
    double residual_worst = 0.0;
    std::vector<Overlap> overlaps;
    // The fitted camera-to-projector mapping and its inverse, in pixels.
    Mapping camera_to_projector;
    Mapping projector_to_camera;
};

struct Solution {
    Quad content;  // the content region used, camera pixels
    std::vector<ProjectorSolution> projectors;
};

// A one-line error when no projector could be solved or the region is degenerate.
Result<Solution> solve(std::span<const ProjectorMeasurement> measurements,
                       const SolveOptions& options = {});

// The largest axis-aligned rectangle of `aspect` whose cells are all set in `mask` (camera
// pixels, non-zero = inside); none when the mask is empty.
std::optional<Quad> largest_rectangle(const GreyImage& mask, double aspect);

// Groups of projectors that can show their patterns at the same time: no two in a group light
// the same camera pixel (footprints grown by `margin` pixels). Every projector is in one group.
std::vector<std::vector<std::size_t>> measurement_groups(std::span<const GreyImage> footprints,
                                                         std::uint32_t margin = 8);

}  // namespace lumivane::calibration
