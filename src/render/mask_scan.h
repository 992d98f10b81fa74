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

// The distance in pixels from the pixel centre (x, y) to the segment p–q (pixel coordinates).
inline float segment_distance(float x, float y, Vec2 p, Vec2 q) {
    const float dx = q.x - p.x;
    const float dy = q.y - p.y;
    const float length_squared = dx * dx + dy * dy;
    float t = 0.0f;
    if (length_squared > 0.0f)
        t = std::clamp(((x - p.x) * dx + (y - p.y) * dy) / length_squared, 0.0f, 1.0f);
    return std::hypot(x - (p.x + t * dx), y - (p.y + t * dy));
}

// A polygon's corner in pixel coordinates of a width × height raster.
inline Vec2 in_pixels(Vec2 point, std::uint32_t width, std::uint32_t height) {
    return {point.x * static_cast<float>(width), point.y * static_cast<float>(height)};
}

// The coverage of a texel `distance` pixels from a feathered edge, on its inside or not: a ramp
// over `feather` pixels centred on the edge.
inline std::uint8_t feathered(bool inside, float distance, float feather) {
    const float share = std::clamp(0.5f + (inside ? distance : -distance) / feather, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(share * 255.0f));
}

// `coverage` with the inside of an inverted polygon of coverage `cut` taken out.
inline std::uint8_t cut_out(std::uint8_t coverage, std::uint8_t cut) {
    return static_cast<std::uint8_t>((coverage * (255 - cut) + 127) / 255);
}

}  // namespace lumivane::detail
