#pragma once
// What one output projects, sampled on its projector's raster on the CPU: the source position each
// projector point shows, the fade, blend map and mask gain (alpha) and the black-level lift (beta).
// The same steps as the projection program's correction pass: the drawn mesh (each Perspective
// cell through its homography), the fades of pixel_math, the blend map filtered as the renderer
// filters it and the mask raster at the projector's resolution.

#include <cstdint>
#include <optional>
#include <vector>

#include "project/perspective.h"
#include "project/project.h"

namespace lumivane::mpcdi {

// One sample. Where the warp leaves the point out nothing is shown: no uv, alpha and beta 0.
struct CorrectionSample {
    bool shown = false;
    Vec2 uv;             // position inside the output's crop, the unit square, y down
    float alpha = 0.0f;  // fade brightness times blend map times mask coverage
    float beta = 0.0f;   // the lift where it applies inside the mask and the blend map, else 0
};

// The samples of a columns x rows grid stretched over the projector's raster: each sample at the
// centre of its cell, the first cell at the top-left, row by row from the top.
class CorrectionSampler {
  public:
    // `width` x `height` is the projector's resolution in pixels (both at least 1).
    CorrectionSampler(const Output& output, std::uint32_t width, std::uint32_t height);

    std::vector<CorrectionSample> grid(std::uint32_t columns, std::uint32_t rows) const;

    // The sample at one point of the output, in the unit square (y down).
    CorrectionSample at(Vec2 output_position) const;

  private:
    CorrectionSample shade(Vec2 output_position, Vec2 uv) const;
    // The source position drawn triangle `t` shows at output point p, whose linear interpolation
    // gives `linear`.
    Vec2 uv_in_triangle(std::size_t t, Vec2 p, Vec2 linear) const;

    Output output_;
    Mesh drawn_;
    // Per cell of a Perspective mesh (two drawn triangles each): its homography, none when the
    // mesh is drawn linearly.
    std::vector<std::optional<Homography>> cell_maps_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> coverage_;  // empty when the mask covers nothing
};

}  // namespace lumivane::mpcdi
