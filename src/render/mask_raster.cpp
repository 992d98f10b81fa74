/*
 * Turns unit-square polygons into a byte mask of width × height texels. scan_polygon sweeps rows
 * with an active-edge list and only ever writes 255, so hard polygons can be scanned into one
 * shared buffer to form their union. Feathered polygons are rastered into their own buffer, where
 * texels near an edge are re-valued from their distance to it, then merged by maximum. Inverted
 * polygons multiply into a separate cut buffer that scales the union last, so their position among
 * the plain polygons does not matter.
 */
#include "render/mask_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/mask_scan.h"

namespace lumivane {
namespace {

using detail::crossing_x;
using detail::fill_spans;
using detail::row_centre;

// First row whose centre is at or below y (the rows an edge crosses run from the first row at or
// below its upper end up to, not including, the first row at or below its lower end).
std::uint32_t first_row_at_or_below(float y, std::uint32_t height) {
    // A first estimate from the closed form: with height 4 and y 0.3 it gives ceil(0.7) = 1, and
    // row 1's centre 0.375 is indeed the first at or below 0.3. Zero, negative or NaN guesses
    // start at row 0.
    const float guess = std::ceil(y * static_cast<float>(height) - 0.5f);
    std::uint32_t row = 0;
    if (guess > 0.0f)
        row = guess >= static_cast<float>(height) ? height : static_cast<std::uint32_t>(guess);
    // The two loops correct the estimate's float rounding against row_centre itself, so edge row
    // ranges agree exactly with the centres later passed to crossing_x.
    while (row > 0 && row_centre(row - 1, height) >= y)
        --row;
    while (row < height && row_centre(row, height) < y)
        ++row;
    return row;
}

struct Edge {
    Vec2 p;
    Vec2 q;
    // first_row is the first row crossed and end_row one past the last, half-open like
    // first_row_at_or_below.
    std::uint32_t first_row;
    std::uint32_t end_row;
};

// Keeps each edge, including the closing one from the last corner back to the first, that crosses
// at least one row centre. Edges lying between two centres are dropped. The result is sorted by
// first row so the sweep can take the edges in order.
std::vector<Edge> crossing_edges(const Polygon& polygon, std::uint32_t height) {
    std::vector<Edge> edges;
    edges.reserve(polygon.size());
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vec2& p = polygon[i];
        const Vec2& q = polygon[(i + 1) % polygon.size()];
        const float top = std::min(p.y, q.y);
        const float bottom = std::max(p.y, q.y);
        if (!(top < bottom))
            continue;  // horizontal (or not a number): never crosses a row
        const std::uint32_t first = first_row_at_or_below(top, height);
        const std::uint32_t end = first_row_at_or_below(bottom, height);
        if (first < end)
            edges.push_back({p, q, first, end});
    }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });
    return edges;
}

// Marks the polygon's even-odd interior in `bytes` by setting texels to 255 and never clearing
// any, so content already there is kept.
void scan_polygon(const Polygon& polygon, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* bytes) {
    const std::vector<Edge> edges = crossing_edges(polygon, height);
    std::vector<const Edge*> active;
    std::vector<float> crossings;
    std::size_t next = 0;
    for (std::uint32_t row = edges.empty() ? height : edges.front().first_row; row < height;
         ++row) {
        while (next < edges.size() && edges[next].first_row == row)
            active.push_back(&edges[next++]);
        // An edge leaves on its end row, matching the lower end being excluded from its range.
        std::erase_if(active, [row](const Edge* e) { return e->end_row <= row; });
        if (active.empty()) {
            if (next == edges.size())
                break;
            // No edge covers this row, so jump to the next edge's first row, less one for the
            // loop's increment. That row lies below the current one, since every edge starting
            // here was already taken, so the subtraction cannot wrap.
            row = edges[next].first_row - 1;
            continue;
        }
        const float yc = row_centre(row, height);
        crossings.clear();
        for (const Edge* e : active)
            crossings.push_back(crossing_x(yc, e->p, e->q));
        fill_spans(crossings, bytes + static_cast<std::size_t>(row) * width, width);
    }
}

// The rows and, per row, the columns whose centres may lie within `reach` pixels of the segment
// p–q (pixel coordinates): the segment's part within `reach` of the row, widened by `reach`.
template <typename Visit>
void visit_band(Vec2 p, Vec2 q, float reach, std::uint32_t width, std::uint32_t height,
                Visit visit) {
    // Clamped to [0, size], so one helper serves for both start and end bounds.
    const auto clamp_index = [](float value, std::uint32_t size) {
        return static_cast<std::uint32_t>(std::clamp(value, 0.0f, static_cast<float>(size)));
    };
    const std::uint32_t first_row = clamp_index(std::floor(std::min(p.y, q.y) - reach), height);
    const std::uint32_t end_row = clamp_index(std::ceil(std::max(p.y, q.y) + reach), height);
    for (std::uint32_t row = first_row; row < end_row; ++row) {
        const float yc = static_cast<float>(row) + 0.5f;
        float low = std::min(p.x, q.x);
        float high = std::max(p.x, q.x);
        if (p.y != q.y) {
            const float t0 = std::clamp((yc - reach - p.y) / (q.y - p.y), 0.0f, 1.0f);
            const float t1 = std::clamp((yc + reach - p.y) / (q.y - p.y), 0.0f, 1.0f);
            const float x0 = p.x + t0 * (q.x - p.x);
            const float x1 = p.x + t1 * (q.x - p.x);
            low = std::min(x0, x1);
            high = std::max(x0, x1);
        }
        const std::uint32_t first = clamp_index(std::floor(low - reach), width);
        const std::uint32_t end = clamp_index(std::ceil(high + reach), width);
        for (std::uint32_t column = first; column < end; ++column)
            visit(row, column, static_cast<float>(column) + 0.5f, yc);
    }
}

// One polygon's coverage: its even-odd fill, its edge ramped over `feather` texels. Only texels
// within half the feather of an edge are measured.
std::vector<std::uint8_t> styled_coverage(const Polygon& polygon, float feather,
                                          std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height, 0);
    scan_polygon(polygon, width, height, bytes.data());
    if (!(feather > 0.0f))
        return bytes;
    const float reach = feather * 0.5f;
    // Infinity marks texels no band reached. They keep their hard value, which the ramp gives
    // anyway, since it reaches 0 or 255 at distance reach.
    std::vector<float> nearest(bytes.size(), std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vec2 p = detail::in_pixels(polygon[i], width, height);
        const Vec2 q = detail::in_pixels(polygon[(i + 1) % polygon.size()], width, height);
        visit_band(p, q, reach, width, height,
                   [&](std::uint32_t row, std::uint32_t column, float x, float y) {
                       float& d = nearest[static_cast<std::size_t>(row) * width + column];
                       d = std::min(d, detail::segment_distance(x, y, p, q));
                   });
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With feather 4, an inside texel 1 pixel from the edge gets lround(0.75 × 255) = 191, and
        // an outside one gets lround(0.25 × 255) = 64.
        if (nearest[i] < reach)
            bytes[i] = detail::feathered(bytes[i] != 0, nearest[i], feather);
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> rasterise_mask(std::uint32_t width, std::uint32_t height,
                                         const std::vector<Polygon>& polygons,
                                         std::span<const BoundaryStyle> styles) {
    const std::size_t size = static_cast<std::size_t>(width) * height;
    const auto style_of = [&](std::size_t i) {
        return i < styles.size() ? styles[i] : BoundaryStyle{};
    };
    bool any_plain = false;
    for (std::size_t i = 0; i < polygons.size(); ++i)
        any_plain = any_plain || !style_of(i).invert;
    // With no plain polygon nothing would mark a union, so everything starts passing and only
    // inverted polygons take light away. With no polygons at all the mask stays 255.
    std::vector<std::uint8_t> bytes(size, any_plain ? 0 : 255);
    // Plain hard polygons fill the union directly; styled ones are rastered on their own.
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const BoundaryStyle style = style_of(i);
        if (style.invert)
            continue;
        if (style == BoundaryStyle{}) {
            scan_polygon(polygons[i], width, height, bytes.data());
            continue;
        }
        const auto own = styled_coverage(polygons[i], style.feather, width, height);
        for (std::size_t t = 0; t < size; ++t)
            bytes[t] = std::max(bytes[t], own[t]);
    }
    // Every inverted polygon takes its inside out of what the others let through.
    std::vector<std::uint8_t> cut;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const BoundaryStyle style = style_of(i);
        if (!style.invert)
            continue;
        // Made only when an inverted polygon exists; each one scales it by (255 − own) / 255,
        // rounded.
        if (cut.empty())
            cut.assign(size, 255);
        const auto own = styled_coverage(polygons[i], style.feather, width, height);
        for (std::size_t t = 0; t < size; ++t)
            cut[t] = detail::cut_out(cut[t], own[t]);
    }
    if (!any_plain)
        return cut.empty() ? bytes : cut;
    // Runs zero times without inverted polygons. Passing 255 − cut makes this bytes × cut / 255,
    // so a union texel of 255 under a cut of 128 becomes (255 × 128 + 127) / 255 = 128.
    for (std::size_t t = 0; t < cut.size(); ++t)
        bytes[t] = detail::cut_out(bytes[t], static_cast<std::uint8_t>(255 - cut[t]));
    return bytes;
}

}  // namespace lumivane
