#include "render/mask_raster.h"

#include <algorithm>
#include <cmath>

#include "render/mask_scan.h"

namespace lumivane {
namespace {

using detail::crossing_x;
using detail::fill_spans;
using detail::row_centre;

// First row whose centre is at or below y (the rows an edge crosses run from the first row at or
// below its upper end up to, not including, the first row at or below its lower end).
std::uint32_t first_row_at_or_below(float y, std::uint32_t height) {
    const float guess = std::ceil(y * static_cast<float>(height) - 0.5f);
    std::uint32_t row = 0;
    if (guess > 0.0f)
        row = guess >= static_cast<float>(height) ? height : static_cast<std::uint32_t>(guess);
    while (row > 0 && row_centre(row - 1, height) >= y)
        --row;
    while (row < height && row_centre(row, height) < y)
        ++row;
    return row;
}

struct Edge {
    Vec2 p;
    Vec2 q;
    std::uint32_t first_row;
    std::uint32_t end_row;
};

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
        std::erase_if(active, [row](const Edge* e) { return e->end_row <= row; });
        if (active.empty()) {
            if (next == edges.size())
                break;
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

}  // namespace

std::vector<std::uint8_t> rasterise_mask(std::uint32_t width, std::uint32_t height,
                                         const std::vector<Polygon>& polygons) {
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (polygons.empty())
        return std::vector<std::uint8_t>(size, 255);
    std::vector<std::uint8_t> bytes(size, 0);
    for (const Polygon& polygon : polygons)
        scan_polygon(polygon, width, height, bytes.data());
    return bytes;
}

}  // namespace lumivane
