// Handles and the per-frame pointer and key handling of the editing canvas, shared by the modes.

#include <algorithm>
#include <cmath>

#include "editor/editor.h"

namespace lumivane {
namespace {

// One colour per handle kind, picked by handle_colour.
constexpr Rgba GEOMETRY_COLOUR = rgba(132, 235, 75);
constexpr Rgba BLENDING_COLOUR = rgba(242, 82, 70);
constexpr Rgba MASKING_COLOUR = rgba(255, 196, 88);
// scroll_curve receives the wheel's y times 50.
constexpr float WHEEL_STEP_POINTS = 50.0f;  // one wheel notch scrolls this far
// Nudges count in display pixels: arrow_keys divides them by output_pixels, so 1 pixel on a
// 1600-wide display moves 1/1600 in output units. Shift uses the coarse step.
constexpr float NUDGE_PIXELS = 1.0f;
constexpr float COARSE_NUDGE_PIXELS = 10.0f;
// navigate only considers handles more than 1 canvas point ahead along the arrow, and scores them
// as 3 × distance across plus distance along.
constexpr float NAVIGATION_MIN_ALONG = 1.0f;
constexpr float NAVIGATION_ACROSS_WEIGHT = 3.0f;

// Relies on EditorPage and HandleKind being numbered alike: Geometry to ControlPoint, Blending to
// EdgeFade, Masking to MaskPoint.
HandleKind mode_kind(EditorPage mode) {
    return static_cast<HandleKind>(mode);
}

float distance_squared(PointF a, PointF b) {
    const PointF d = a - b;
    return d.x * d.x + d.y * d.y;
}

bool inside_inclusive(RectF r, PointF p) {
    return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// Inverse of canvas_point: for a canvas at (100, 50) of size 800 × 400, point (500, 250) gives
// (0.5, 0.5).
Vec2 to_output(RectF canvas, PointF p) {
    return {(p.x - canvas.min.x) / canvas.width(), (p.y - canvas.min.y) / canvas.height()};
}

// The fade handle sits midway along its side, `width` in from it: Right with width 0.2 gives (0.8,
// 0.5).
Vec2 fade_uv(FadeSide side, float width) {
    switch (side) {
        case FadeSide::Left:
            return {width, 0.5f};
        case FadeSide::Right:
            return {1.0f - width, 0.5f};
        case FadeSide::Top:
            return {0.5f, width};
        case FadeSide::Bottom:
            return {0.5f, 1.0f - width};
    }
    return {};
}

bool horizontal(FadeSide side) {
    return side == FadeSide::Left || side == FadeSide::Right;
}
// Left and Top widths grow as their coordinate grows; Right and Bottom widths shrink.
bool grows_with_axis(FadeSide side) {
    return side == FadeSide::Left || side == FadeSide::Top;
}

float axis_of(Vec2 v, FadeSide side) {
    return horizontal(side) ? v.x : v.y;
}

// The fade width after moving the handle of `side` by `d` uv units along its axis.
float moved_fade(FadeSide side, float start, float d) {
    // Right side, start 0.2, d = +0.05 (moved right) gives 0.15; the result is clamped to [0,
    // MAX_FADE].
    return std::clamp(grows_with_axis(side) ? start + d : start - d, 0.0f, MAX_FADE);
}

// sub_index is compared only for mask points.
bool selection_matches(const Handle& h, const Selection& s) {
    return h.kind == s.kind && h.index == s.index &&
           (h.kind != HandleKind::MaskPoint || h.sub_index == s.sub_index);
}

// Holding H, V or A during a drag overrides the movement setting, checked in that order.
Movement drag_movement(const EditorState& state, const Keyboard& keys) {
    if (keys.key_down(Key::H))
        return Movement::HorizontalRow;
    if (keys.key_down(Key::V))
        return Movement::VerticalColumn;
    if (keys.key_down(Key::A))
        return Movement::AllPoints;
    return state.movement;
}

// `at` kept `inset` inside the canvas, as the handles are drawn: a press at the display's very
// edge reaches the handle drawn whole just inside it.
PointF kept_inside(RectF canvas, PointF at, float inset) {
    // Capping the inset at half the canvas keeps std::clamp's low bound at or below its high
    // bound. On a canvas 20 wide with inset 16, x_inset becomes 10 and x clamps to the centre.
    const float x_inset = std::min(inset, canvas.width() / 2.0f);
    const float y_inset = std::min(inset, canvas.height() / 2.0f);
    return PointF{std::clamp(at.x, canvas.min.x + x_inset, canvas.max.x - x_inset),
                  std::clamp(at.y, canvas.min.y + y_inset, canvas.max.y - y_inset)};
}

// The handle a press at `at` takes: the nearest within `reach` of where the press lands among
// the handles kept `inset` inside the canvas.
std::optional<std::size_t> handle_at(const std::vector<Handle>& handles, RectF canvas, PointF at,
                                     float reach, float inset) {
    // The press is clamped exactly as the handles are, so a press beyond the canvas edge still
    // reaches a handle drawn just inside it.
    return nearest_handle(handles, kept_inside(canvas, at, inset), reach);
}

// Resets the drag first, so a press far from every handle leaves none. The start values are
// recorded because drag_to applies the total travel to them each frame instead of adding up
// per-frame steps.
void start_drag(EditorState& state, const Output& output, const std::vector<Handle>& handles,
                RectF canvas, PointF at, float reach, float inset, bool fine) {
    state.drag.reset();
    const std::optional<std::size_t> nearest = handle_at(handles, canvas, at, reach, inset);
    if (!nearest)
        return;
    const Handle& h = handles[*nearest];
    Drag drag;
    drag.handle = {h.kind, h.index, h.sub_index};
    drag.start_pointer = at;
    drag.fine = fine;
    if (h.kind == HandleKind::ControlPoint)
        drag.start_point = output.mesh.points[h.index].position;
    if (h.kind == HandleKind::EdgeFade)
        drag.start_width = output.edges[h.index];
    if (h.kind == HandleKind::MaskPoint)
        drag.start_point = output.boundaries[h.index][h.sub_index];
    // The grabbed handle also becomes the selection.
    state.selection = drag.handle;
    state.drag = drag;
}

// pointer_delta is the travel since the press. A secondary-button drag scales it by 0.12, so 50
// pixels move 6, before it is divided by the canvas size into output units.
bool drag_to(EditorState& state, Output& output, RectF canvas, const Keyboard& keys,
             PointF pointer_delta) {
    const Drag& drag = *state.drag;
    const float f = drag.fine ? FINE_DRAG_FACTOR : 1.0f;
    const PointF delta{f * pointer_delta.x, f * pointer_delta.y};
    const Vec2 output_delta{delta.x / canvas.width(), delta.y / canvas.height()};
    const Selection& h = drag.handle;
    switch (h.kind) {
        case HandleKind::ControlPoint: {
            if (h.index >= output.mesh.points.size())
                return false;
            const Vec2 target{drag.start_point.x + output_delta.x,
                              drag.start_point.y + output_delta.y};
            // A target equal to the current position reports no change while the pointer rests.
            if (target == output.mesh.points[h.index].position)
                return false;
            return move_control_point(state, output, h.index, target, drag_movement(state, keys),
                                      state.axis);
        }
        case HandleKind::EdgeFade: {
            // Only indices 0 to 3 name a FadeSide.
            if (h.index >= 4)
                return false;
            const auto side = static_cast<FadeSide>(h.index);
            float d = axis_of(output_delta, side);
            // Fade widths live in uv, so with warping shown both pointer positions are mapped to
            // uv and d is their difference along the side's axis. If either lies outside the mesh,
            // the plain output delta stays.
            if (state.show_warping) {
                const Vec2 from = to_output(canvas, drag.start_pointer);
                const Vec2 to = to_output(canvas, drag.start_pointer + delta);
                const std::optional<Vec2> uv_from = state.cache.position_to_uv(output.mesh, from);
                const std::optional<Vec2> uv_to = state.cache.position_to_uv(output.mesh, to);
                if (uv_from && uv_to)
                    d = axis_of(*uv_to, side) - axis_of(*uv_from, side);
            }
            // Recomputed from the start width each frame, not from the current width.
            return set_fade(output, side, moved_fade(side, drag.start_width, d));
        }
        case HandleKind::MaskPoint:
            // set_mask_point clamps each coordinate into [0, 1].
            return set_mask_point(
                output, h.index, h.sub_index,
                {drag.start_point.x + output_delta.x, drag.start_point.y + output_delta.y});
    }
    return false;
}

// Acts only when the selection belongs to the current page's kind, so a selection left over from
// another page is not moved. Uses the stored movement, with no H, V or A override.
bool nudge(EditorState& state, Output& output, Vec2 delta) {
    const Selection s = state.selection;
    if (s.kind != mode_kind(state.editor_page))
        return false;
    switch (s.kind) {
        case HandleKind::ControlPoint: {
            if (s.index >= output.mesh.points.size())
                return false;
            const Vec2 at = output.mesh.points[s.index].position;
            return move_control_point(state, output, s.index, {at.x + delta.x, at.y + delta.y},
                                      state.movement, state.axis);
        }
        case HandleKind::EdgeFade: {
            if (s.index >= 4)
                return false;
            const auto side = static_cast<FadeSide>(s.index);
            // The output-unit delta is used as the uv change directly, without the warp mapping
            // drag_to applies.
            return set_fade(output, side,
                            moved_fade(side, output.edges[s.index], axis_of(delta, side)));
        }
        case HandleKind::MaskPoint: {
            if (s.index >= output.boundaries.size() ||
                s.sub_index >= output.boundaries[s.index].size())
                return false;
            const Vec2 at = output.boundaries[s.index][s.sub_index];
            return set_mask_point(output, s.index, s.sub_index, {at.x + delta.x, at.y + delta.y});
        }
    }
    return false;
}

// The arrow is normalised first, so diagonal (1, 1) gives (0.707, 0.707). A handle 30 ahead and 5
// across scores 45 and beats one 20 ahead and 10 across at 50. With nothing ahead, or no handle
// matching the selection, nothing changes.
void navigate(EditorState& state, const std::vector<Handle>& handles, int dx, int dy) {
    const auto selected = std::find_if(handles.begin(), handles.end(), [&](const Handle& h) {
        return selection_matches(h, state.selection);
    });
    if (selected == handles.end())
        return;
    const float length = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    const PointF d{static_cast<float>(dx) / length, static_cast<float>(dy) / length};
    std::optional<std::size_t> best;
    float best_score = 0.0f;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const PointF v = handles[i].position - selected->position;
        const float along = d.x * v.x + d.y * v.y;
        // Written negated so that a NaN is skipped too; the selected handle itself (along = 0) is
        // always skipped.
        if (!(along > NAVIGATION_MIN_ALONG))
            continue;
        const PointF off{v.x - d.x * along, v.y - d.y * along};
        const float across = std::sqrt(off.x * off.x + off.y * off.y);
        const float score = NAVIGATION_ACROSS_WEIGHT * across + along;
        // Strict < keeps the earlier handle when scores tie.
        if (!best || score < best_score) {
            best = i;
            best_score = score;
        }
    }
    if (best)
        state.selection = {handles[*best].kind, handles[*best].index, handles[*best].sub_index};
}

// `keep_adding`: Shift was held, so the armed "Add point" stays armed for another point.
bool click(EditorState& state, Output& output, RectF canvas, const std::vector<Handle>& handles,
           PointF at, float reach, float inset, bool keep_adding) {
    if (!inside_inclusive(canvas, at))
        return false;
    // Drawing a boundary comes first; a vertex is not yet an output change, hence false.
    if (state.new_boundary) {
        add_boundary_vertex(state, canvas, at);
        return false;
    }
    // Adding places a control point on Geometry and an edge point on Masking; on Blending the
    // click does nothing.
    if (state.adding) {
        if (state.editor_page == EditorPage::Geometry)
            return add_control_point(state, output, to_output(canvas, at), keep_adding);
        if (state.editor_page == EditorPage::Masking)
            return insert_edge_point(state, output, canvas, at, keep_adding);
        return false;
    }
    // A click on empty canvas leaves the selection as it was.
    const std::optional<std::size_t> nearest = handle_at(handles, canvas, at, reach, inset);
    if (nearest)
        state.selection = {handles[*nearest].kind, handles[*nearest].index,
                           handles[*nearest].sub_index};
    return false;
}

// Ctrl and Shift count if the keyboard reports them now or any arrow press carried them. Without
// Ctrl the arrows move the selection; with Ctrl they nudge it.
bool arrow_keys(EditorState& state, Output& output, const CanvasContext& context,
                const Keyboard& keys, const std::vector<Handle>& handles) {
    int dx = 0;
    int dy = 0;
    bool ctrl = keys.modifiers().ctrl;
    bool shift = keys.modifiers().shift;
    for (const KeyPress& press : keys.presses()) {
        const bool arrow = press.key == Key::Left || press.key == Key::Right ||
                           press.key == Key::Up || press.key == Key::Down;
        if (!arrow)
            continue;
        ctrl = ctrl || press.modifiers.ctrl;
        shift = shift || press.modifiers.shift;
    }
    // Opposite arrows cancel out: Right and Left together give dx = 0.
    dx = int{keys.key_pressed(Key::Right)} - int{keys.key_pressed(Key::Left)};
    dy = int{keys.key_pressed(Key::Down)} - int{keys.key_pressed(Key::Up)};
    if (dx == 0 && dy == 0)
        return false;
    if (!ctrl) {
        navigate(state, handles, dx, dy);
        return false;
    }
    const float step = shift ? COARSE_NUDGE_PIXELS : NUDGE_PIXELS;
    // Ctrl+Shift+Right on a 1600-wide display gives 10 / 1600 = 0.00625.
    const Vec2 delta{step * static_cast<float>(dx) / context.output_pixels.x,
                     step * static_cast<float>(dy) / context.output_pixels.y};
    return nudge(state, output, delta);
}

}  // namespace

Rgba handle_colour(HandleKind kind) {
    switch (kind) {
        case HandleKind::ControlPoint:
            return GEOMETRY_COLOUR;
        case HandleKind::EdgeFade:
            return BLENDING_COLOUR;
        case HandleKind::MaskPoint:
            return MASKING_COLOUR;
    }
    return GEOMETRY_COLOUR;
}

PointF canvas_point(RectF canvas, Vec2 p) {
    return {canvas.min.x + p.x * canvas.width(), canvas.min.y + p.y * canvas.height()};
}

PointF clamped_canvas_point(RectF canvas, Vec2 p) {
    const PointF at = canvas_point(canvas, p);
    return {std::clamp(at.x, canvas.min.x, canvas.max.x),
            std::clamp(at.y, canvas.min.y, canvas.max.y)};
}

// Built afresh for each call. index is the point, side or polygon; sub_index is the point within a
// mask polygon. Blending handles follow the warp when it is shown and fall back to their uv where
// it cannot be mapped. Masking shows no handles while the mask is off.
std::vector<Handle> editor_handles(EditorState& state, const Output& output, RectF canvas,
                                   float inset) {
    std::vector<Handle> handles;
    if (!state.show_control_points)
        return handles;
    const HandleKind kind = mode_kind(state.editor_page);
    const Rgba colour = handle_colour(kind);
    const auto inset_point = [inset](RectF area, Vec2 p) {
        return kept_inside(area, canvas_point(area, p), inset);
    };
    switch (state.editor_page) {
        case EditorPage::Geometry:
            handles.reserve(output.mesh.points.size());
            for (std::size_t i = 0; i < output.mesh.points.size(); ++i) {
                handles.push_back(
                    {kind, i, 0, inset_point(canvas, output.mesh.points[i].position), colour});
            }
            break;
        case EditorPage::Blending:
            for (std::size_t side = 0; side < 4; ++side) {
                const Vec2 uv = fade_uv(static_cast<FadeSide>(side), output.edges[side]);
                std::optional<Vec2> at;
                if (state.show_warping)
                    at = state.cache.uv_to_position(output.mesh, uv);
                handles.push_back({kind, side, 0, inset_point(canvas, at.value_or(uv)), colour});
            }
            break;
        case EditorPage::Masking:
            if (!output.mask_enabled)
                break;
            for (std::size_t p = 0; p < output.boundaries.size(); ++p) {
                for (std::size_t i = 0; i < output.boundaries[p].size(); ++i) {
                    handles.push_back(
                        {kind, p, i, inset_point(canvas, output.boundaries[p][i]), colour});
                }
            }
            break;
    }
    return handles;
}

// best_d2 starts at reach², so only handles within reach qualify, exactly at reach included.
// Strict < afterwards keeps the earlier of equally near handles. With reach 16, a handle 16 away
// is taken.
std::optional<std::size_t> nearest_handle(const std::vector<Handle>& handles, PointF at,
                                          float reach) {
    std::optional<std::size_t> best;
    float best_d2 = reach * reach;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const float d2 = distance_squared(handles[i].position, at);
        if (d2 <= best_d2 && (!best || d2 < best_d2)) {
            best = i;
            best_d2 = d2;
        }
    }
    return best;
}

// Handles are built once per frame before any change, and every step below reads that same list.
bool canvas_input(EditorState& state, Output& output, const CanvasContext& context,
                  WindowFrame& frame) {
    if (!output.enabled || !state.show_control_points)
        return false;
    const RectF canvas = context.canvas;
    // Rejects empty or NaN sizes, since to_output and drag_to divide by them.
    if (!(canvas.width() > 0.0f) || !(canvas.height() > 0.0f))
        return false;
    WindowInput& input = frame.input();
    const Pointer& pointer = input.pointer;
    const std::vector<Handle> handles =
        editor_handles(state, output, canvas, context.handle_extent);
    // Handles drawn larger than HANDLE_REACH are taken anywhere on them.
    const float reach = std::max(HANDLE_REACH, context.handle_extent);
    // While placing, presses never start a drag and hover shows a crosshair.
    const bool placing = state.adding || state.new_boundary.has_value();
    bool changed = false;

    // 1. Hover.
    if (state.drag) {
        frame.set_pointer_shape(PointerShape::Hand);
    } else if (context.pointer_claimed && pointer.position()) {
        if (placing) {
            frame.set_pointer_shape(PointerShape::Crosshair);
        } else if (handle_at(handles, canvas, *pointer.position(), reach, context.handle_extent)) {
            frame.set_pointer_shape(PointerShape::Hand);
        }
    }

    // 2. Wheel.
    if (state.editor_page == EditorPage::Blending && context.pointer_claimed &&
        pointer.position() && inside_inclusive(canvas, *pointer.position())) {
        changed |= scroll_curve(output, pointer.wheel().y * WHEEL_STEP_POINTS);
    }

    // 3 to 6. Click, drag start, dragging, drag end.
    if (!state.press && !state.drag && context.pointer_claimed) {
        if (pointer.pressed(PointerButton::Primary)) {
            state.press = PendingPress{PointerButton::Primary};
        } else if (pointer.pressed(PointerButton::Secondary)) {
            state.press = PendingPress{PointerButton::Secondary};
        }
    }
    if (state.press) {
        const PointerButton button = state.press->button;
        const std::optional<PointF> start = pointer.drag_start(button);
        const PointF travel = pointer.drag_delta(button);
        // No drag start means the pointer no longer tracks this press, so it is dropped.
        if (!start) {
            state.press.reset();
        } else {
            // Compares squares: travel (4, 5) gives 41 ≥ 36 and counts as moved.
            const bool moved =
                travel.x * travel.x + travel.y * travel.y >= DRAG_THRESHOLD * DRAG_THRESHOLD;
            // The drag begins only on the frame the threshold is crossed, and takes the handle
            // under the press's start, not under the current pointer.
            if (moved && !state.press->dragged) {
                state.press->dragged = true;
                if (!placing)
                    start_drag(state, output, handles, canvas, *start, reach, context.handle_extent,
                               button == PointerButton::Secondary);
            }
            if (state.drag)
                changed |= drag_to(state, output, canvas, input.keys, travel);
            // An undragged primary release is a click at the pointer's current spot; a secondary
            // click does nothing. Either way end_gesture clears the press and any drag.
            if (pointer.released(button) || !pointer.held(button)) {
                if (!state.press->dragged && button == PointerButton::Primary) {
                    changed |= click(state, output, canvas, handles, *start + travel, reach,
                                     context.handle_extent, input.keys.modifiers().shift);
                }
                end_gesture(state);
            }
        }
    }

    // 7. Enter finishes the boundary being drawn.
    if (state.new_boundary && input.keys.key_pressed(Key::Enter))
        changed |= finish_boundary(state, output);

    // 8. Arrows.
    if (!context.text_focus)
        changed |= arrow_keys(state, output, context, input.keys, handles);
    return changed;
}

}  // namespace lumivane
