#pragma once
// A position or extent in a window's logical points (origin top-left, x right, y down).

namespace lumivane {

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(PointF, PointF) = default;
    friend PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
    friend PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
};

// A rectangle from `min` (inclusive) to `max` (exclusive) in points.
struct RectF {
    PointF min;
    PointF max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(PointF p) const {
        return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
    }
    friend bool operator==(const RectF&, const RectF&) = default;
};

}  // namespace lumivane
