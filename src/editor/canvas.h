#pragma once
// The editing canvas: the output's projection as its projector receives it, with the editing
// overlays (mesh edges, mask outlines, the boundary being drawn, handles, the hint box) on top.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "render/source.h"
#include "ui/window_frame.h"

namespace lumivane {

// The display a canvas stands for, as far as the canvas cares.
struct CanvasDisplay {
    std::string_view label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// How handles are drawn: the diamond's half-diagonal (selected or not) and its two outlines, a
// dark one centred on the diamond's edge and a light one around that (0: none).
struct HandleLook {
    float radius = 0.0f;
    float selected_radius = 0.0f;
    float dark_outline = 0.0f;
    float light_outline = 0.0f;
    // From a handle's centre to the outside of its drawing.
    float extent() const { return selected_radius + dark_outline / 2.0f + light_outline; }
};

// Small in the console's preview; on the projector at least 16 px across, growing with the
// display, with a dark and a light outline.
HandleLook handle_look(PointF display_size, bool on_projector);

// How far inside the canvas handles are kept so that they are drawn wholly on it: the handle's
// extent on the projector (its display's edge cuts nothing), none in the preview.
float handle_inset(PointF display_size, bool on_projector);

// The canvas of an output without a display stands for a 1600 x 900 one.
inline constexpr PointF DEFAULT_DISPLAY_SIZE{1600.0f, 900.0f};

// The whole area on the projector; in the local preview the largest rectangle of the display's
// aspect ratio centred in the area (a height of 0 counts as 1).
RectF canvas_rect(RectF area, PointF display_size, bool on_projector);

// Draws the projection (when `paint` is given) and the overlays into `frame`; returns the canvas.
// The projector's number and name, large, in the top-left corner of `canvas` on a dark box, so
// that the operator can tell the projectors apart; sized by the canvas, so the preview shows it
// too.
void draw_identification(WindowFrame& frame, RectF canvas, const Output& output);

RectF draw_canvas(WindowFrame& frame, RectF area, const Output& output,
                  const std::optional<DrawParams>& paint, PointF display_size, bool on_projector,
                  EditorState& state, const std::vector<Handle>& handles);

// "Local preview" without a display, else "{label} · {width} × {height}".
std::string preview_caption(const std::optional<CanvasDisplay>& display);

// One frame of an editable canvas: claims the area, runs canvas_input, then draws with the handles
// as they stand after the input. Returns true when the output changed.
bool show_canvas(WindowFrame& frame, RectF area, Output& output,
                 const std::optional<DrawParams>& paint, PointF display_size, bool on_projector,
                 EditorState& state, bool text_focus);

}  // namespace lumivane
