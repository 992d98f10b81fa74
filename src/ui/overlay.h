#pragma once
// Overlay drawing of one window frame, recorded as plain primitives in window points and drawn
// by the toolkit on top of the window's projection draws in the order they were added. Free of
// any toolkit, so the editors' overlays can be checked without a window.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/point.h"

namespace lumivane {

// An sRGB colour with straight alpha, packed as R | G << 8 | B << 16 | A << 24.
using Rgba = std::uint32_t;

constexpr Rgba rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return Rgba(r) | Rgba(g) << 8 | Rgba(b) << 16 | Rgba(a) << 24;
}

// A polyline (open or closed) of the given width.
struct OverlayLines {
    std::vector<PointF> points;
    bool closed = false;
    Rgba colour = 0;
    float width = 1.0f;
};

// A filled convex polygon, with an optional outline of `outline_width` (0: none).
struct OverlayPolygon {
    std::vector<PointF> points;
    Rgba fill = 0;
    Rgba outline = 0;
    float outline_width = 0.0f;
};

struct OverlayCircle {
    PointF centre;
    float radius = 0.0f;
    Rgba fill = 0;
};

struct OverlayRect {
    RectF rect;
    Rgba fill = 0;
    float rounding = 0.0f;
};

// Text in the GUI's proportional font, top-left at `position`, without wrapping.
struct OverlayText {
    PointF position;
    std::string text;
    Rgba colour = 0;
    float size = 13.0f;
};

// Limits the following primitives to `rect` (intersected with any clip already in force) until
// the matching OverlayClipEnd.
struct OverlayClipBegin {
    RectF rect;
};
struct OverlayClipEnd {};

using OverlayItem = std::variant<OverlayLines, OverlayPolygon, OverlayCircle, OverlayRect,
                                 OverlayText, OverlayClipBegin, OverlayClipEnd>;

class OverlayList {
  public:
    void add(OverlayItem item) { items_.push_back(std::move(item)); }
    void begin_clip(RectF rect) { items_.push_back(OverlayClipBegin{rect}); }
    void end_clip() { items_.push_back(OverlayClipEnd{}); }
    const std::vector<OverlayItem>& items() const { return items_; }
    void clear() { items_.clear(); }

  private:
    std::vector<OverlayItem> items_;
};

}  // namespace lumivane
