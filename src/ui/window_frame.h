#pragma once
// One native window's frame as the App and the editors draw into it: its input, its size,
// projection draws placed in rectangles and overlays on top. Free of any toolkit: the GUI framework
// implements it for real windows and the tests' rig for scripted ones.

#include <cstdint>
#include <string_view>

#include "base/input.h"
#include "base/point.h"
#include "project/project.h"
#include "ui/overlay.h"
#include "render/source.h"

namespace lumivane {

// One projection draw: an output through the renderer, for a target of the given pixel size
// (the mask is rasterised at that size).
struct ProjectionDraw {
    const Output* output = nullptr;  // valid for this frame
    DrawParams params;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
};

// The pointer's look while it is over a window.
enum class PointerShape : std::uint8_t { Arrow, Hand, Crosshair, Hidden };

// The toolkit's services for one native window during one frame.
class WindowFrame {
  public:
    virtual ~WindowFrame() = default;
    // Keys, pointer, focus and close request that reached the window since its previous frame.
    virtual WindowInput& input() = 0;
    // Inner size in points, and framebuffer pixels per point.
    virtual PointF size() const = 0;
    virtual float pixels_per_point() const = 0;
    // Draws `draw` into `rect` (points), below every overlay of this frame.
    virtual void draw_projection(RectF rect, const ProjectionDraw& draw) = 0;
    // Overlays drawn on top of this frame's projection draws.
    virtual OverlayList& overlay() = 0;
    // The size of `text` laid out in the GUI's proportional font at `size` points.
    virtual PointF measure_text(std::string_view text, float size) const = 0;
    // Claims `rect` for pointer input of the caller: true while the pointer is over it and no
    // toolkit widget or popup of this window lies above it there.
    virtual bool claim_pointer(RectF rect) = 0;
    virtual void set_pointer_shape(PointerShape shape) = 0;
    // A text field of this window has the keyboard: letters and arrows are its own.
    virtual bool text_focus() const { return false; }
};

}  // namespace lumivane
