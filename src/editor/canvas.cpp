/*
 * Draws an output's editing canvas with its overlays and runs one frame of canvas input.
 * show_canvas computes the canvas rectangle and claims the pointer over the area. It then lets
 * canvas_input change the state and output, builds the handles from the updated state, and passes
 * them to draw_canvas. draw_canvas asks the frame to paint the projection, then records overlays
 * in layer order: mesh edges, mask outlines and the boundary being drawn, then handles, then the
 * hint box and the identification. The cache in EditorState supplies edge points and flattened
 * mask polygons.
 */
#include "editor/canvas.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lumivane {
namespace {

constexpr Rgba MESH_EDGE_COLOUR = rgba(132, 235, 75, 166);
constexpr float MESH_EDGE_WIDTH = 1.0f;
constexpr float MASK_OUTLINE_WIDTH = 1.5f;
constexpr float NEW_BOUNDARY_DOT_RADIUS = 4.0f;
constexpr float NEW_BOUNDARY_LINE_WIDTH = 2.0f;
constexpr Rgba HANDLE_FILL = rgba(195, 195, 195);
constexpr Rgba HANDLE_DARK_OUTLINE = rgba(0, 0, 0);
constexpr Rgba HANDLE_LIGHT_OUTLINE = rgba(255, 255, 255);
// In the console's preview handles are small, seen from arm's length.
constexpr HandleLook PREVIEW_HANDLES{5.0f, 7.0f, 1.0f, 0.0f};
// On the projector they are seen from across a room: at least 16 px across, more on a larger
// display, ringed dark then light so that they show on any picture.
constexpr float PROJECTOR_HANDLE_MIN_SIZE = 16.0f;
// Example: a 1920 x 1080 projector gives 1080 / 40 = 27 px, above the 16 px floor.
constexpr float PROJECTOR_HANDLE_SIZE_PER_DISPLAY = 1.0f / 40.0f;  // of the shorter side
constexpr float PROJECTOR_SELECTED_HANDLE_SCALE = 1.4f;
constexpr float PROJECTOR_HANDLE_OUTLINE = 2.0f;
constexpr float HINT_TEXT_SIZE = 13.0f;
constexpr Rgba HINT_TEXT_COLOUR = rgba(255, 255, 255);
constexpr float HINT_LEFT = 18.0f;
constexpr float HINT_ABOVE_BOTTOM = 26.0f;
constexpr float HINT_PADDING = 7.0f;
constexpr Rgba HINT_BOX_FILL = rgba(0, 0, 0, 206);
constexpr float HINT_BOX_ROUNDING = 2.0f;
// The identification: its number's height as a share of the canvas height, and its margins.
constexpr float IDENTIFY_TEXT_SHARE = 0.12f;
constexpr float IDENTIFY_MARGIN_SHARE = 0.25f;  // of the text size
constexpr Rgba IDENTIFY_TEXT_COLOUR = rgba(255, 255, 255);
constexpr Rgba IDENTIFY_BOX_FILL = rgba(0, 0, 0, 220);

// Mask points must also match on sub_index; for every other kind, kind and index suffice.
bool selected(const Handle& h, const Selection& s) {
    return h.kind == s.kind && h.index == s.index &&
           (h.kind != HandleKind::MaskPoint || h.sub_index == s.sub_index);
}

// The cache returns all edges as one flat list of per_edge points each, and each run becomes one
// polyline. The loop bound drops a trailing partial run.
void draw_mesh_edges(OverlayList& overlay, RectF canvas, const Output& output, CanvasCache& cache) {
    const std::vector<Vec2>& points = cache.edge_points(output.mesh);
    const std::size_t per_edge = cache.points_per_edge(output.mesh);
    for (std::size_t start = 0; start + per_edge <= points.size(); start += per_edge) {
        OverlayLines line;
        line.points.reserve(per_edge);
        for (std::size_t i = 0; i < per_edge; ++i)
            line.points.push_back(canvas_point(canvas, points[start + i]));
        line.colour = MESH_EDGE_COLOUR;
        line.width = MESH_EDGE_WIDTH;
        overlay.add(std::move(line));
    }
}

// Each flattened mask polygon becomes a closed polyline in the mask-point colour.
void draw_mask_outlines(OverlayList& overlay, RectF canvas, const Output& output,
                        CanvasCache& cache) {
    for (const Polygon& polygon : cache.flattened(output)) {
        OverlayLines line;
        line.points.reserve(polygon.size());
        for (const Vec2& p : polygon)
            line.points.push_back(canvas_point(canvas, p));
        line.closed = true;
        line.colour = handle_colour(HandleKind::MaskPoint);
        line.width = MASK_OUTLINE_WIDTH;
        overlay.add(std::move(line));
    }
}

// Every clicked vertex gets a dot. The connecting open line is added only once there are two
// points.
void draw_new_boundary(OverlayList& overlay, RectF canvas, const std::vector<Vec2>& points) {
    const Rgba colour = handle_colour(HandleKind::MaskPoint);
    OverlayLines line;
    for (const Vec2& p : points) {
        overlay.add(OverlayCircle{canvas_point(canvas, p), NEW_BOUNDARY_DOT_RADIUS, colour});
        line.points.push_back(canvas_point(canvas, p));
    }
    if (line.points.size() < 2)
        return;
    line.colour = colour;
    line.width = NEW_BOUNDARY_LINE_WIDTH;
    overlay.add(std::move(line));
}

// Top, right, bottom and left points: a square turned 45 degrees whose half-diagonal is r.
OverlayPolygon diamond(PointF c, float r, Rgba fill) {
    OverlayPolygon shape;
    shape.points = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
    shape.fill = fill;
    return shape;
}

// The light outline is a larger diamond beneath the outlined one.
void draw_handles(OverlayList& overlay, const std::vector<Handle>& handles,
                  const Selection& selection, const HandleLook& look) {
    for (const Handle& h : handles) {
        const bool is_selected = selected(h, selection);
        const float r = is_selected ? look.selected_radius : look.radius;
        // The ring's radius is r plus half the dark outline, which straddles the edge, plus the
        // light width, so the light band shows just outside the dark one. On a 1080-high
        // projector: 13.5 + 1 + 2 = 16.5.
        if (look.light_outline > 0.0f)
            overlay.add(diamond(h.position, r + look.dark_outline / 2.0f + look.light_outline,
                                HANDLE_LIGHT_OUTLINE));
        // Only the selected handle shows its kind's colour; the others are neutral grey.
        OverlayPolygon shape = diamond(h.position, r, is_selected ? h.colour : HANDLE_FILL);
        shape.outline = HANDLE_DARK_OUTLINE;
        shape.outline_width = look.dark_outline;
        overlay.add(std::move(shape));
    }
}

// Drawing a boundary outranks adding, and adding on the masking page outranks adding elsewhere.
// Otherwise the hint lists the keys, with the first entry following the alignment window's
// visibility.
std::string_view hint_text(const EditorState& state) {
    if (state.new_boundary)
        return "Click boundary vertices \u00b7 Enter to finish";
    if (state.adding && state.editor_page == EditorPage::Masking)
        return "Click a boundary edge to add a point";
    if (state.adding)
        return "Click the mesh to add a control point";
    if (state.alignment_window_visible) {
        return "D  Hide alignment window     F10  Geometry / blending     Esc  Exit";
    }
    return "D  Show alignment window     F10  Geometry / blending     Esc  Exit";
}

// The two-line text is measured as a whole and placed so its bottom sits HINT_ABOVE_BOTTOM above
// the canvas bottom, with HINT_PADDING around it for the box. The box is recorded before the text
// so the text lies on top.
void draw_hint_box(WindowFrame& frame, RectF canvas, const Output& output,
                   const EditorState& state) {
    std::string text = output.name;
    text += "  \u00b7  ";
    text += mode_name(state.editor_page);
    text += '\n';
    text += hint_text(state);
    const PointF size = frame.measure_text(text, HINT_TEXT_SIZE);
    const PointF at{canvas.min.x + HINT_LEFT, canvas.max.y - HINT_ABOVE_BOTTOM - size.y};
    const RectF box{{at.x - HINT_PADDING, at.y - HINT_PADDING},
                    {at.x + size.x + HINT_PADDING, at.y + size.y + HINT_PADDING}};
    frame.overlay().add(OverlayRect{box, HINT_BOX_FILL, HINT_BOX_ROUNDING});
    frame.overlay().add(OverlayText{at, std::move(text), HINT_TEXT_COLOUR, HINT_TEXT_SIZE});
}

std::string format_size(std::uint32_t value) {
    return std::to_string(value);
}

}  // namespace

// The shorter display side, floored at 0, sets the size, and the selected radius is 1.4 times the
// plain one. Example: 1920 x 1080 gives size 27, radius 13.5, selected radius 18.9, and both
// outlines 2.
HandleLook handle_look(PointF display_size, bool on_projector) {
    if (!on_projector)
        return PREVIEW_HANDLES;
    const float shorter = std::max(std::min(display_size.x, display_size.y), 0.0f);
    const float size =
        std::max(PROJECTOR_HANDLE_MIN_SIZE, shorter * PROJECTOR_HANDLE_SIZE_PER_DISPLAY);
    return {size / 2.0f, size / 2.0f * PROJECTOR_SELECTED_HANDLE_SCALE, PROJECTOR_HANDLE_OUTLINE,
            PROJECTOR_HANDLE_OUTLINE};
}

// The extent uses the selected radius, so any handle at the inset stays wholly on the canvas.
// Example: 1920 x 1080 gives 18.9 + 1 + 2 = 21.9.
float handle_inset(PointF display_size, bool on_projector) {
    return on_projector ? handle_look(display_size, on_projector).extent() : 0.0f;
}

// The width is limited by either the area's width or its height times the aspect. Example: a 1000
// x 1000 area and a 1600 x 900 display give aspect 1.78, width 1000, height 562.5, and a top
// offset of 218.75. A non-positive, NaN or infinite aspect returns the whole area.
RectF canvas_rect(RectF area, PointF display_size, bool on_projector) {
    if (on_projector)
        return area;
    const float height = display_size.y == 0.0f ? 1.0f : display_size.y;
    const float aspect = display_size.x / height;
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        return area;
    const float width = std::min(area.width(), area.height() * aspect);
    const float canvas_height = width / aspect;
    const PointF min{area.min.x + (area.width() - width) / 2.0f,
                     area.min.y + (area.height() - canvas_height) / 2.0f};
    return {min, {min.x + width, min.y + canvas_height}};
}

// The text is 12% of the canvas height and the margin a quarter of that; on a 1080-high canvas
// that is 129.6 and 32.4. The text starts two margins in, so the box pads it by one margin on
// every side. The clip cuts a long name at the canvas edge.
void draw_identification(WindowFrame& frame, RectF canvas, const Output& output) {
    const float size = canvas.height() * IDENTIFY_TEXT_SHARE;
    const float margin = size * IDENTIFY_MARGIN_SHARE;
    std::string text = std::to_string(output.id);
    if (!output.name.empty())
        text += "  " + output.name;
    const PointF extent = frame.measure_text(text, size);
    const PointF at{canvas.min.x + 2.0f * margin, canvas.min.y + 2.0f * margin};
    const RectF box{{canvas.min.x + margin, canvas.min.y + margin},
                    {at.x + extent.x + margin, at.y + extent.y + margin}};
    frame.overlay().begin_clip(canvas);
    frame.overlay().add(OverlayRect{box, IDENTIFY_BOX_FILL, HINT_BOX_ROUNDING});
    frame.overlay().add(OverlayText{at, std::move(text), IDENTIFY_TEXT_COLOUR, size});
    frame.overlay().end_clip();
}

RectF draw_canvas(WindowFrame& frame, RectF area, const Output& output,
                  const std::optional<DrawParams>& paint, PointF display_size, bool on_projector,
                  EditorState& state, const std::vector<Handle>& handles) {
    const RectF canvas = canvas_rect(area, display_size, on_projector);
    // The target size is the display size in whole pixels, with negatives clamped to 0 before the
    // cast.
    if (paint) {
        ProjectionDraw draw;
        draw.output = &output;
        draw.params = *paint;
        draw.target_width = static_cast<std::uint32_t>(std::max(display_size.x, 0.0f));
        draw.target_height = static_cast<std::uint32_t>(std::max(display_size.y, 0.0f));
        frame.draw_projection(canvas, draw);
    }
    OverlayList& overlay = frame.overlay();
    // Lines, outlines and the new boundary are clipped to the whole area, while handles are
    // clipped only to the canvas, which in the preview can be smaller than the area.
    if (output.enabled && state.show_control_points) {
        overlay.begin_clip(area);
        if (state.editor_page == EditorPage::Geometry && state.show_control_lines) {
            draw_mesh_edges(overlay, canvas, output, state.cache);
        }
        if (state.editor_page == EditorPage::Masking && output.mask_enabled) {
            draw_mask_outlines(overlay, canvas, output, state.cache);
        }
        if (state.new_boundary)
            draw_new_boundary(overlay, canvas, *state.new_boundary);
        overlay.end_clip();
        overlay.begin_clip(canvas);
        draw_handles(overlay, handles, state.selection, handle_look(display_size, on_projector));
        overlay.end_clip();
    }
    // The hint box shows while a boundary is being drawn, while adding, or when info is switched
    // on.
    if (state.new_boundary || state.adding || state.show_info)
        draw_hint_box(frame, canvas, output, state);
    if (state.identify_projectors)
        draw_identification(frame, canvas, output);
    return canvas;
}

// Example: a display labelled Left at 1920 x 1080 gives "Left · 1920 × 1080".
std::string preview_caption(const std::optional<CanvasDisplay>& display) {
    if (!display)
        return "Local preview";
    return std::string(display->label) + " \u00b7 " + format_size(display->width) + " \u00d7 " +
           format_size(display->height);
}

// The pointer is claimed before input runs, so canvas_input knows whether the area holds the
// pointer this frame. Handles are built after input so that the drawing shows this frame's edits.
bool show_canvas(WindowFrame& frame, RectF area, Output& output,
                 const std::optional<DrawParams>& paint, PointF display_size, bool on_projector,
                 EditorState& state, bool text_focus) {
    CanvasContext context;
    context.canvas = canvas_rect(area, display_size, on_projector);
    context.output_pixels = display_size;
    context.pointer_claimed = frame.claim_pointer(area);
    context.text_focus = text_focus;
    context.handle_extent = handle_inset(display_size, on_projector);
    const bool changed = canvas_input(state, output, context, frame);
    const std::vector<Handle> handles =
        editor_handles(state, output, context.canvas, context.handle_extent);
    draw_canvas(frame, area, output, paint, display_size, on_projector, state, handles);
    return changed;
}

}  // namespace lumivane
