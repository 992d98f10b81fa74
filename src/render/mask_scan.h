#pragma once
// Internal: the per-row arithmetic of the mask raster, shared by the fast scan and the plain
// reference in the tests' support library so that their float results agree bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "project/project.h"

namespace lumivane::detail {

// The y of the centre of `row` in the unit square.
inline float row_centre(std::uint32_t row, std::uint32_t height) {
    return (static_cast<float>(row) + 0.5f) / static_cast<float>(height);
}

// Whether the edge p–q crosses the horizontal line at yc (upper end included, lower excluded).
inline bool crosses_row(float yc, const Vec2& p, const Vec2& q) {
    return (yc < p.y) != (yc < q.y);
}

// The x where the edge p–q meets the line at yc; the edge must cross it.
inline float crossing_x(float yc, const Vec2& p, const Vec2& q) {
    return (yc - p.y) * (q.x - p.x) / (q.y - p.y) + p.x;
}

// First column at or right of a crossing, clamped to the row; a crossing on a centre includes it.
inline std::uint32_t span_column(float x, std::uint32_t width) {
    const float column = std::ceil(x * static_cast<float>(width) - 0.5f);
    if (!(column > 0.0f))
        return 0;
    if (column >= static_cast<float>(width))
        return width;
    return static_cast<std::uint32_t>(column);
}

// Sorts one row's crossings and sets to 255 the texels between each pair (even-odd rule).
inline void fill_spans(std::vector<float>& crossings, std::uint8_t* row, std::uint32_t width) {
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
        const std::uint32_t start = span_column(crossings[k], width);
        const std::uint32_t end = span_column(crossings[k + 1], width);
        if (end > start)
            std::memset(row + start, 255, end - start);
    }
}

}  // namespace lumivane::detail
