/*
 * Samples one output's correction on the CPU. The constructor prepares the shared state: the drawn
 * mesh, the mask raster when the mask is active, and for a Perspective mesh one homography per
 * four-point cell. at() finds one point through the mesh, while grid() walks the drawn triangles
 * over the sample cells each one can reach. Both finish in shade(), which multiplies fade, blend
 * map and mask coverage into alpha and works out the black-level lift.
 */
#include "mpcdi/correction.h"

#include <algorithm>
#include <cmath>

#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/spline.h"
#include "project/warp_path.h"
#include "render/mask_raster.h"
#include "render/pixel_math.h"

namespace lumivane::mpcdi {
namespace {

// An enabled mask is still skipped when is_full_frame_only and has_plain_boundaries both hold;
// coverage_ then stays empty and shade uses a coverage of 1.
bool mask_active(const Output& output) {
    return output.mask_enabled &&
           !(is_full_frame_only(output.boundaries) && has_plain_boundaries(output));
}

Vec2 interpolate(const detail::Weights& w, Vec2 a, Vec2 b, Vec2 c) {
    return {w.a * a.x + w.b * b.x + w.c * c.x, w.a * a.y + w.b * b.y + w.c * c.y};
}

// Sample index to unit position: index 0 of 4 gives 0.125 and index 3 gives 0.875.
float cell_centre(std::uint32_t index, std::uint32_t count) {
    return (static_cast<float>(index) + 0.5f) / static_cast<float>(count);
}

// The first and last sample index whose cell centre may lie in [low, high], one wider each side
// so that the containment tolerance of the triangle test is covered.
std::pair<std::uint32_t, std::uint32_t> sample_span(float low, float high, std::uint32_t count) {
    const float n = static_cast<float>(count);
    // Inverts cell_centre: the centre (i + 0.5) / n lies at p when i = p * n - 0.5. For example
    // low 0.3, high 0.6 and n 10 give first floor(2.5) - 1 = 1 and last ceil(5.5) + 1 = 7.
    const float first = std::floor(low * n - 0.5f) - 1.0f;
    const float last = std::ceil(high * n - 0.5f) + 1.0f;
    const float top = n - 1.0f;
    // The values are clamped while still floats, so a negative index becomes 0 instead of wrapping
    // when cast to unsigned.
    return {static_cast<std::uint32_t>(std::clamp(first, 0.0f, top)),
            static_cast<std::uint32_t>(std::clamp(last, 0.0f, top))};
}

}  // namespace

CorrectionSampler::CorrectionSampler(const Output& output, std::uint32_t width,
                                     std::uint32_t height)
    : output_(output), drawn_(render_mesh(output.mesh)), width_(width), height_(height) {
    if (mask_active(output))
        coverage_ =
            rasterise_mask(width, height, flatten_boundaries(output), output.boundary_styles);
    if (drawn_.interpolation == Interpolation::Perspective) {
        // Each run of four points is one cell; fewer than four trailing points make no cell.
        for (std::size_t first = 0; first + 4 <= drawn_.points.size(); first += 4)
            cell_maps_.push_back(drawn_cell_homography(drawn_, first));
    }
}

Vec2 CorrectionSampler::uv_in_triangle(std::size_t t, Vec2 p, Vec2 linear) const {
    // Cell t / 2 holds triangle t, two triangles per cell; a missing or empty homography falls
    // back to the linear uv.
    if (t / 2 >= cell_maps_.size() || !cell_maps_[t / 2])
        return linear;
    return apply(*cell_maps_[t / 2], p);
}

CorrectionSample CorrectionSampler::shade(Vec2 output_position, Vec2 uv) const {
    CorrectionSample sample;
    // shade always marks the sample shown; only at() returns an unshown one, when the point lies
    // outside the mesh.
    sample.shown = true;
    sample.uv = uv;
    const float coverage =
        coverage_.empty()
            ? 1.0f
            : mask_coverage(coverage_, width_, height_, {output_position.x, output_position.y});
    const float blend =
        output_.blend_map ? blend_map_value(*output_.blend_map, output_position) : 1.0f;
    sample.alpha = fade_brightness({uv.x, uv.y}, output_.edges, output_.curve) * blend * coverage;
    // A beta map has one channel: it carries the largest channel's lift.
    const float lift = largest_black_lift(output_);
    // Where the blend map is 0 the lift is left at 0 as well; inside the mask coverage scales the
    // lift.
    if (lift > 0.0f && blend > 0.0f)
        sample.beta =
            lift * lift_weight({uv.x, uv.y}, output_.edges, output_.black_lift_softness) * coverage;
    return sample;
}

CorrectionSample CorrectionSampler::at(Vec2 output_position) const {
    // A Perspective mesh is located through the output's own mesh, a linear one through the drawn
    // mesh.
    const std::optional<Vec2> uv =
        drawn_.interpolation == Interpolation::Perspective
            ? perspective_locate(output_.mesh, output_position, Space::Position)
            : locate(drawn_, output_position, Space::Position);
    if (!uv)
        return {};
    return shade(output_position, *uv);
}

std::vector<CorrectionSample> CorrectionSampler::grid(std::uint32_t columns,
                                                      std::uint32_t rows) const {
    // Every sample starts out unshown, so cells that no triangle reaches stay unshown.
    std::vector<CorrectionSample> samples(static_cast<std::size_t>(columns) * rows);
    // Triangle by triangle over the samples its bounding box can reach; the first triangle that
    // contains a sample gives its uv, as a lookup through the mesh does.
    for (std::size_t index = 0; index < drawn_.triangles.size(); ++index) {
        const Triangle& t = drawn_.triangles[index];
        const Vertex& a = drawn_.points[t[0]];
        const Vertex& b = drawn_.points[t[1]];
        const Vertex& c = drawn_.points[t[2]];
        const auto [first_column, last_column] =
            sample_span(std::min({a.position.x, b.position.x, c.position.x}),
                        std::max({a.position.x, b.position.x, c.position.x}), columns);
        const auto [first_row, last_row] =
            sample_span(std::min({a.position.y, b.position.y, c.position.y}),
                        std::max({a.position.y, b.position.y, c.position.y}), rows);
        for (std::uint32_t row = first_row; row <= last_row; ++row) {
            for (std::uint32_t column = first_column; column <= last_column; ++column) {
                CorrectionSample& sample =
                    samples[static_cast<std::size_t>(row) * columns + column];
                // A sample already set by an earlier triangle keeps its value; this is what makes
                // the first containing triangle win on shared edges.
                if (sample.shown)
                    continue;
                const Vec2 p{cell_centre(column, columns), cell_centre(row, rows)};
                const detail::Weights w =
                    detail::barycentric(a.position, b.position, c.position, p);
                // Weights that weights_accept refuses mean p lies outside this triangle.
                if (!detail::weights_accept(w))
                    continue;
                // The linear uv from the barycentric weights is replaced by the cell's homography
                // for a Perspective mesh.
                sample = shade(p, uv_in_triangle(index, p, interpolate(w, a.uv, b.uv, c.uv)));
            }
        }
    }
    return samples;
}

}  // namespace lumivane::mpcdi
