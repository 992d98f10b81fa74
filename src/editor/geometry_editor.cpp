// Editor state changes shared by the modes, and the geometry operations on the warp mesh.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/editor.h"
#include "project/mesh.h"
#include "project/perspective.h"
#include "project/spline.h"

namespace lumivane {
namespace {

// Converts by numeric value, so each EditorPage has to share its underlying value with the
// HandleKind of the handles that page edits. reset_editor relies on this to point the selection at
// the current page's first handle.
HandleKind mode_kind(EditorPage mode) {
    return static_cast<HandleKind>(mode);
}

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Axis::MoveX keeps the current y and takes only the target's x, and Axis::MoveY does the reverse.
// Any other axis takes the whole target.
Vec2 constrain_to_axis(Vec2 current, Vec2 target, Axis axis) {
    if (axis == Axis::MoveX)
        return {target.x, current.y};
    if (axis == Axis::MoveY)
        return {current.x, target.y};
    return target;
}

// Only reached for movements other than Single. Anything that is neither a row nor a column move
// acts on the whole group.
GroupScope group_scope(Movement movement) {
    if (movement == Movement::HorizontalRow)
        return GroupScope::Row;
    if (movement == Movement::VerticalColumn)
        return GroupScope::Column;
    return GroupScope::All;
}

// Rejects out-of-range indices and non-finite targets before either move routine sees them. It
// then applies the axis lock against the point's present position and picks a one-point or a
// grouped move. `warp` is passed through untouched, so whatever the move routine leaves in it
// reaches the caller.
bool move_keeping_warp(Output& output, std::size_t index, Vec2 target, Movement movement, Axis axis,
                       std::optional<CurvedWarp>& warp) {
    if (index >= output.mesh.points.size() || !finite(target))
        return false;
    const Vec2 q = constrain_to_axis(output.mesh.points[index].position, target, axis);
    if (movement == Movement::Single)
        return move_point(output.mesh, index, q, warp);
    return move_group(output.mesh, index, q, group_scope(movement), warp);
}

}  // namespace

std::string_view mode_name(EditorPage mode) {
    switch (mode) {
        case EditorPage::Geometry:
            return "Geometry";
        case EditorPage::Blending:
            return "Blending";
        case EditorPage::Masking:
            return "Masking";
    }
    return "Geometry";
}

// Drops both the drag in progress and the pending press, so no half-finished gesture outlives a
// page change or reset.
void end_gesture(EditorState& state) {
    state.drag.reset();
    state.press.reset();
}

// The editor page, view switches and movement setting are left as they are. The selection goes to
// handle 0 of the kind that matches the current page.
void reset_editor(EditorState& state) {
    end_gesture(state);
    state.adding = false;
    state.new_boundary.reset();
    state.curve_fold_error = false;
    state.perspective_fold_error = false;
    state.selection = {mode_kind(state.editor_page), 0, 0};
}

// Choosing the page already shown does nothing and keeps the selection. reset_editor clears both
// fold flags, and only the curve flag is saved and put back, so the perspective flag does not
// carry over to the new page.
void set_editor_page(EditorState& state, EditorPage mode) {
    if (state.editor_page == mode)
        return;
    const bool fold_error = state.curve_fold_error;
    state.editor_page = mode;
    reset_editor(state);
    state.curve_fold_error = fold_error;
}

namespace {

// The switch of `view`, read-only when the state is.
template <typename State>
auto& view_switch(State& state, EditorView view) {
    // LiveSource and any unlisted value fall through to align_on_source. With a const state the
    // template yields a const reference, so view_shown can only read, while show_view writes
    // through the same mapping.
    switch (view) {
        case EditorView::Warping:
            return state.show_warping;
        case EditorView::Blending:
            return state.show_blending;
        case EditorView::ControlPoints:
            return state.show_control_points;
        case EditorView::ControlLines:
            return state.show_control_lines;
        case EditorView::IdentifyProjectors:
            return state.identify_projectors;
        case EditorView::LiveSource:
            break;
    }
    return state.align_on_source;
}

}  // namespace

bool view_shown(const EditorState& state, EditorView view) {
    return view_switch(state, view);
}

void show_view(EditorState& state, EditorView view, bool shown) {
    view_switch(state, view) = shown;
}

// Validates and moves the point without touching the editor cache. The warp produced by the move
// is discarded.
bool move_control_point(Output& output, std::size_t index, Vec2 target, Movement movement,
                        Axis axis) {
    std::optional<CurvedWarp> warp;
    return move_keeping_warp(output, index, target, movement, axis, warp);
}

// The cache is primed with the moved mesh and the warp left by the move only after a successful
// move. On failure the cache stays as it was.
bool move_control_point(EditorState& state, Output& output, std::size_t index, Vec2 target,
                        Movement movement, Axis axis) {
    std::optional<CurvedWarp> warp;
    if (!move_keeping_warp(output, index, target, movement, axis, warp))
        return false;
    state.cache.prime(output.mesh, std::move(warp));
    return true;
}

// Typed coordinates are clamped per axis into MIN_COORDINATE..MAX_COORDINATE, then moved with the
// editor's current movement mode and no axis lock. Notices number points from 1, so index 0
// appears as point 1. A refused move reports the clamped position; a successful move reports only
// when clamping changed the typed value.
bool type_control_point(EditorState& state, Output& output, std::size_t index, Vec2 target) {
    if (index >= output.mesh.points.size() || !finite(target))
        return false;
    const Vec2 limited{std::clamp(target.x, MIN_COORDINATE, MAX_COORDINATE),
                       std::clamp(target.y, MIN_COORDINATE, MAX_COORDINATE)};
    char text[160];
    if (!move_control_point(state, output, index, limited, state.movement, Axis::MoveXY)) {
        std::snprintf(text, sizeof text,
                      "Point %zu cannot go to (%.3f, %.3f): the mesh would fold there.", index + 1,
                      static_cast<double>(limited.x), static_cast<double>(limited.y));
        state.notice = text;
        return false;
    }
    if (limited != target) {
        std::snprintf(text, sizeof text,
                      "Positions stay within %g to %g: point %zu set to (%.3f, %.3f).",
                      static_cast<double>(MIN_COORDINATE), static_cast<double>(MAX_COORDINATE),
                      index + 1, static_cast<double>(limited.x), static_cast<double>(limited.y));
        state.notice = text;
    }
    return true;
}

void set_interpolation(EditorState& state, Output& output, Interpolation interpolation) {
    if (output.mesh.interpolation == interpolation)
        return;
    // Works on a copy, so a refused switch leaves the live mesh and its interpolation untouched.
    Mesh changed = output.mesh;
    // A cell split by an inserted point is no quad for a homography: such a mesh is converted to
    // its plain grid, which keeps the warp at the grid's points.
    bool unfolded = interpolation != Interpolation::Perspective || is_plain_grid(changed) ||
                    change_density(changed, changed.grid[0], changed.grid[1]);
    changed.interpolation = interpolation;
    // The fold test runs only when the earlier step succeeded, and it checks the mesh with the new
    // interpolation already set.
    unfolded = unfolded && is_unfolded(changed);
    if (unfolded)
        output.mesh = std::move(changed);
    // A successful switch clears both flags. A refused one raises only the flag for the
    // interpolation asked for.
    state.curve_fold_error = !unfolded && interpolation == Interpolation::Curved;
    state.perspective_fold_error = !unfolded && interpolation == Interpolation::Perspective;
}

// The same density, or counts outside MIN_GRID..MAX_GRID, return false with no notice. Only a
// refusal by change_density writes a notice.
bool set_density(EditorState& state, Output& output, std::uint64_t columns, std::uint64_t rows) {
    if (columns == output.mesh.grid[0] && rows == output.mesh.grid[1])
        return false;
    if (columns < MIN_GRID || columns > MAX_GRID || rows < MIN_GRID || rows > MAX_GRID)
        return false;
    // added counts the points beyond the grid's own, taken from the old grid before the change.
    // std::min keeps it at zero instead of wrapping when the mesh holds fewer points than its
    // grid. Example: a 4 × 3 grid has 12 grid points, so a 14-point mesh reports 2 dropped.
    const std::size_t grid_points = output.mesh.grid[0] * output.mesh.grid[1];
    const std::size_t added =
        output.mesh.points.size() - std::min(output.mesh.points.size(), grid_points);
    char text[160];
    if (!change_density(output.mesh, columns, rows)) {
        std::snprintf(
            text, sizeof text,
            "The mesh stays %zu \xc3\x97 %zu: a %zu \xc3\x97 %zu grid would fold it or leave the "
            "position range.",
            static_cast<std::size_t>(output.mesh.grid[0]),
            static_cast<std::size_t>(output.mesh.grid[1]), static_cast<std::size_t>(columns),
            static_cast<std::size_t>(rows));
        state.notice = text;
        return false;
    }
    // Point indices of the old mesh need not name the same points after the change, so the
    // selection returns to the first control point.
    state.selection = {HandleKind::ControlPoint, 0, 0};
    if (added > 0) {
        std::snprintf(
            text, sizeof text,
            "Mesh density %zu \xc3\x97 %zu: %zu added point%s dropped (Ctrl+Z brings %s back).",
            static_cast<std::size_t>(columns), static_cast<std::size_t>(rows), added,
            added == 1 ? " was" : "s were", added == 1 ? "it" : "them");
        state.notice = text;
    }
    return true;
}

// Steps only one axis while the other keeps its count. set_density does the range check and the
// reporting.
bool step_density(EditorState& state, Output& output, bool columns, bool up) {
    std::uint64_t c = output.mesh.grid[0];
    std::uint64_t r = output.mesh.grid[1];
    if (columns) {
        c = next_density(c, up);
    } else {
        r = next_density(r, up);
    }
    return set_density(state, output, c, r);
}

// insert_point is given the mesh cap and yields the new point's index, or nothing when the point
// could not go in. On success the new point is selected, and adding mode stays on only when
// keep_adding is set.
bool add_control_point(EditorState& state, Output& output, Vec2 p, bool keep_adding) {
    if (!finite(p))
        return false;
    const std::optional<std::size_t> n = insert_point(output.mesh, p, MAX_MESH_POINTS);
    if (!n)
        return false;
    state.selection = {HandleKind::ControlPoint, *n, 0};
    state.adding = keep_adding;
    return true;
}

// While adding is on this always holds, so toggle_adding_point can switch adding off even at the
// point cap or under perspective interpolation.
bool can_add_point(const EditorState& state, const Output& output) {
    // Perspective cells must stay quads, so a point is added only by a denser grid.
    return state.adding || (output.mesh.points.size() < MAX_MESH_POINTS &&
                            output.mesh.interpolation != Interpolation::Perspective);
}

bool toggle_adding_point(EditorState& state, const Output& output) {
    if (!can_add_point(state, output))
        return false;
    state.adding = !state.adding;
    return true;
}

// Puts every point back at its uv, which gives the identity warp. The point count, grid and
// interpolation stay as they are.
void reset_geometry(Output& output) {
    for (Vertex& v : output.mesh.points)
        v.position = v.uv;
}

bool editor_keys(EditorState& state, Output& output, const Keyboard& keys) {
    if (keys.key_pressed(Key::F10)) {
        set_editor_page(state, state.editor_page == EditorPage::Blending ? EditorPage::Geometry
                                                                         : EditorPage::Blending);
    }
    if (keys.key_pressed(Key::M))
        set_editor_page(state, EditorPage::Masking);
    if (keys.key_pressed(Key::I))
        state.show_info = !state.show_info;
    if (state.editor_page != EditorPage::Geometry)
        return false;
    // Several presses of one key count once; opposite keys in one frame cancel out.
    const int columns = int{keys.key_pressed(Key::F5)} - int{keys.key_pressed(Key::F6)};
    const int rows = int{keys.key_pressed(Key::F7)} - int{keys.key_pressed(Key::F8)};
    if (columns == 0 && rows == 0)
        return false;
    // Both axes may step in one frame; set_density then checks and applies the pair together, so
    // one refused axis refuses both.
    std::uint64_t c = output.mesh.grid[0];
    std::uint64_t r = output.mesh.grid[1];
    if (columns != 0)
        c = next_density(c, columns > 0);
    if (rows != 0)
        r = next_density(r, rows > 0);
    return set_density(state, output, c, r);
}

}  // namespace lumivane
