/*
 * Works out which output pixels may change when source rectangles change. Each render-mesh
 * triangle whose source box meets a change's sampling reach adds its output box, or for an affine
 * mesh the affine image of the reached part, to a DamageRegion that is then clipped to the target.
 * ChangeHistory keeps a chain of recent picture changes, so between can merge their regions from
 * one picture to another. It falls back to the whole picture when the chain does not reach back
 * far enough.
 */
#include "render/change_region.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace lumivane {
namespace {

// A box in normalised source or output space.
struct Box {
    float left, top, right, bottom;
    // The edges are inclusive, so boxes that only touch along an edge still count as meeting.
    bool meets(const Box& other) const {
        return left <= other.right && other.left <= right && top <= other.bottom &&
               other.top <= bottom;
    }
};

// An infinite side lets a reach at the picture's edge meet triangles whose UVs run past 0 or 1.
constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();

// The source space a changed rectangle can reach through sampling.
Box reach_of(const DamageRect& rect, PixelSize source) {
    const auto width = static_cast<float>(source.width);
    const auto height = static_cast<float>(source.height);
    // One texel around the change, for the bilinear filter's neighbours.
    Box box{static_cast<float>(rect.x - 1) / width, static_cast<float>(rect.y - 1) / height,
            static_cast<float>(rect.right() + 1) / width,
            static_cast<float>(rect.bottom() + 1) / height};
    // Samples beyond the picture clamp to its edge texels.
    if (rect.x <= 0)
        box.left = -UNBOUNDED;
    // For a change in row 0 the top is unbounded, so any triangle sampling above the picture,
    // which reads the clamped row 0, counts.
    if (rect.y <= 0)
        box.top = -UNBOUNDED;
    if (rect.right() >= static_cast<std::int32_t>(source.width))
        box.right = UNBOUNDED;
    if (rect.bottom() >= static_cast<std::int32_t>(source.height))
        box.bottom = UNBOUNDED;
    return box;
}

Box source_box(const Vertex& a, const Vertex& b, const Vertex& c,
               const std::array<float, 4>& crop) {
    // For example, with crop {0.25, 0, 0.5, 1}, u 0.5 becomes 0.25 + 0.5 × 0.5 = 0.5 in source
    // space.
    const auto s = [&](float u) { return crop[0] + u * crop[2]; };
    const auto t = [&](float v) { return crop[1] + v * crop[3]; };
    return {
        std::min({s(a.uv.x), s(b.uv.x), s(c.uv.x)}), std::min({t(a.uv.y), t(b.uv.y), t(c.uv.y)}),
        std::max({s(a.uv.x), s(b.uv.x), s(c.uv.x)}), std::max({t(a.uv.y), t(b.uv.y), t(c.uv.y)})};
}

// The output pixels a triangle can cover: its box widened to whole pixels and one more, so that
// rounding in the rasteriser or the correction map never leaves a pixel out.
DamageRect output_pixels(const Vertex& a, const Vertex& b, const Vertex& c, PixelSize target) {
    const auto width = static_cast<float>(target.width);
    const auto height = static_cast<float>(target.height);
    // With a target 1920 wide and a minimum x of 0.1, floor(192) - 1 gives a left edge of 191.
    const auto left = static_cast<std::int32_t>(
        std::floor(std::min({a.position.x, b.position.x, c.position.x}) * width) - 1);
    const auto top = static_cast<std::int32_t>(
        std::floor(std::min({a.position.y, b.position.y, c.position.y}) * height) - 1);
    const auto right = static_cast<std::int32_t>(
        std::ceil(std::max({a.position.x, b.position.x, c.position.x}) * width) + 1);
    const auto bottom = static_cast<std::int32_t>(
        std::ceil(std::max({a.position.y, b.position.y, c.position.y}) * height) + 1);
    // The rectangle may extend past the target; output_change clips the region afterwards.
    return {left, top, right - left, bottom - top};
}

// The output pixels of an affinely drawn triangle whose samples fall in `reach`: the corners of
// the reached part of its source box carried through the triangle's affine map bound them. None
// when the source triangle has no area.
std::optional<DamageRect> affine_reach(const Vertex& a, const Vertex& b, const Vertex& c,
                                       const std::array<float, 4>& crop, const Box& reach,
                                       PixelSize target) {
    // Worked in double so that the determinant of a thin triangle keeps its precision.
    const auto source = [&](const Vertex& v) {
        return std::array<double, 2>{crop[0] + double(v.uv.x) * crop[2],
                                     crop[1] + double(v.uv.y) * crop[3]};
    };
    const auto [s0x, s0y] = source(a);
    const auto [s1x, s1y] = source(b);
    const auto [s2x, s2y] = source(c);
    const double e1x = s1x - s0x, e1y = s1y - s0y, e2x = s2x - s0x, e2y = s2y - s0y;
    const double det = e1x * e2y - e2x * e1y;
    // A source triangle of near-zero area has no inverse map, and the caller then adds the
    // triangle's whole output box instead.
    if (std::abs(det) < 1e-12)
        return std::nullopt;
    const Box triangle = source_box(a, b, c, crop);
    // Clamping to the triangle's box keeps the corners finite even when the reach is unbounded.
    const Box part{std::max(triangle.left, reach.left), std::max(triangle.top, reach.top),
                   std::min(triangle.right, reach.right), std::min(triangle.bottom, reach.bottom)};
    float left = UNBOUNDED, top = UNBOUNDED, right = -UNBOUNDED, bottom = -UNBOUNDED;
    for (const auto [sx, sy] :
         {std::array<double, 2>{part.left, part.top}, std::array<double, 2>{part.right, part.top},
          std::array<double, 2>{part.left, part.bottom},
          std::array<double, 2>{part.right, part.bottom}}) {
        // Barycentric weights of the corner in the source triangle give its output position.
        const double dx = sx - s0x, dy = sy - s0y;
        // Cramer's rule solves d = w1·e1 + w2·e2; a corner equal to b's source point gives w1 1
        // and w2 0, so it maps to b's position.
        const double w1 = (dx * e2y - e2x * dy) / det, w2 = (e1x * dy - dx * e1y) / det;
        const double w0 = 1.0 - w1 - w2;
        const auto x =
            static_cast<float>(w0 * a.position.x + w1 * b.position.x + w2 * c.position.x);
        const auto y =
            static_cast<float>(w0 * a.position.y + w1 * b.position.y + w2 * c.position.y);
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    const auto width = static_cast<float>(target.width);
    const auto height = static_cast<float>(target.height);
    const auto x0 = static_cast<std::int32_t>(std::floor(left * width) - 1);
    const auto y0 = static_cast<std::int32_t>(std::floor(top * height) - 1);
    const auto x1 = static_cast<std::int32_t>(std::ceil(right * width) + 1);
    const auto y1 = static_cast<std::int32_t>(std::ceil(bottom * height) + 1);
    // Intersecting with the whole-triangle box stops reached corners outside the triangle from
    // widening the result beyond what the triangle can cover.
    return intersection(DamageRect{x0, y0, x1 - x0, y1 - y0}, output_pixels(a, b, c, target));
}

}  // namespace

DamageRegion output_change(const Mesh& render_mesh, const std::array<float, 4>& crop,
                           PixelSize source, PixelSize target,
                           std::span<const DamageRect> changed) {
    const DamageRect bounds{0, 0, static_cast<std::int32_t>(target.width),
                            static_cast<std::int32_t>(target.height)};
    // A zero-sized source would also divide by zero in reach_of.
    if (changed.empty() || source.width == 0 || source.height == 0)
        return DamageRegion::whole_picture();
    // Perspective cells are drawn through their homographies; every other triangle affinely.
    const bool affine = render_mesh.interpolation != Interpolation::Perspective;
    DamageRegion region;
    for (const DamageRect& rect : changed) {
        // An empty rect changes no pixels and adds nothing.
        if (rect.empty())
            continue;
        const Box reach = reach_of(rect, source);
        for (const Triangle& triangle : render_mesh.triangles) {
            const Vertex& a = render_mesh.points[triangle[0]];
            const Vertex& b = render_mesh.points[triangle[1]];
            const Vertex& c = render_mesh.points[triangle[2]];
            // affine_reach depends on this test having passed, so that the reached part is not
            // inverted.
            if (!source_box(a, b, c, crop).meets(reach))
                continue;
            const std::optional<DamageRect> reached =
                affine ? affine_reach(a, b, c, crop, reach, target) : std::nullopt;
            // A perspective triangle, or a degenerate affine one, adds its whole output box.
            region.add(reached ? *reached : output_pixels(a, b, c, target));
        }
    }
    // The boxes are widened by a pixel and can leave the target; clipping keeps the region inside
    // it.
    region.clip(bounds);
    return region;
}

void ChangeHistory::add(const PictureChange& change) {
    // A change that does not start where the last one ended cannot be chained to the older ones,
    // so they are dropped.
    if (!changes_.empty() && changes_.back().to != change.from)
        changes_.clear();
    changes_.push_back(change);
    // At most KEPT (8) changes remain; the ninth add drops the oldest, so between from a picture
    // before it gives the whole picture.
    if (changes_.size() > KEPT)
        changes_.pop_front();
}

DamageRegion ChangeHistory::between(std::uint64_t from, std::uint64_t to) const {
    if (from == to)
        return {};
    // Because each change starts where the previous one ended, the changes after the first one
    // leaving from follow in picture order.
    const auto first = std::find_if(changes_.begin(), changes_.end(),
                                    [from](const PictureChange& c) { return c.from == from; });
    if (first == changes_.end())
        return DamageRegion::whole_picture();
    DamageRegion region;
    for (auto change = first; change != changes_.end(); ++change) {
        // A whole-picture change covers everything, so it is returned at once.
        if (change->region.whole())
            return change->region;
        for (const DamageRect& rect : change->region.rects())
            region.add(rect);
        // With changes 3→4 and 4→5, between(3, 5) adds both regions and returns at the second.
        if (change->to == to)
            return region;
    }
    // The newest change was reached without meeting to, so nothing narrower than the whole picture
    // can be given.
    return DamageRegion::whole_picture();
}

}  // namespace lumivane
