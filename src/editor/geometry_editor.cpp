// Editor state changes shared by the modes, and the geometry operations on the warp mesh.

#include <cmath>

#include "editor/editor.h"
#include "project/mesh.h"
#include "project/perspective.h"
#include "project/spline.h"

namespace lumivane {
namespace {

HandleKind mode_kind(EditorMode mode) {
    return static_cast<HandleKind>(mode);
}

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

Vec2 constrain_to_axis(Vec2 current, Vec2 target, Axis axis) {
    if (axis == Axis::MoveX)
        return {target.x, current.y};
    if (axis == Axis::MoveY)
        return {current.x, target.y};
    return target;
}

GroupScope group_scope(Movement movement) {
    if (movement == Movement::HorizontalRow)
        return GroupScope::Row;
    if (movement == Movement::VerticalColumn)
        return GroupScope::Column;
    return GroupScope::All;
}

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

std::string_view mode_name(EditorMode mode) {
    switch (mode) {
        case EditorMode::Geometry:
            return "Geometry";
        case EditorMode::Blending:
            return "Blending";
        case EditorMode::Masking:
            return "Masking";
    }
    return "Geometry";
}

void end_gesture(EditorState& state) {
    state.drag.reset();
    state.press.reset();
}

void reset_editor(EditorState& state) {
    end_gesture(state);
    state.adding = false;
    state.new_boundary.reset();
    state.curve_fold_error = false;
    state.perspective_fold_error = false;
    state.selection = {mode_kind(state.editor_page), 0, 0};
}

void set_editor_page(EditorState& state, EditorMode mode) {
    if (state.editor_page == mode)
        return;
    const bool fold_error = state.curve_fold_error;
    state.editor_page = mode;
    reset_editor(state);
    state.curve_fold_error = fold_error;
}

bool move_control_point(Output& output, std::size_t index, Vec2 target, Movement movement,
                        Axis axis) {
    std::optional<CurvedWarp> warp;
    return move_keeping_warp(output, index, target, movement, axis, warp);
}

bool move_control_point(EditorState& state, Output& output, std::size_t index, Vec2 target,
                        Movement movement, Axis axis) {
    std::optional<CurvedWarp> warp;
    if (!move_keeping_warp(output, index, target, movement, axis, warp))
        return false;
    state.cache.prime(output.mesh, std::move(warp));
    return true;
}

void set_interpolation(EditorState& state, Output& output, Interpolation interpolation) {
    if (output.mesh.interpolation == interpolation)
        return;
    Mesh changed = output.mesh;
    // A cell split by an inserted point is no quad for a homography: such a mesh is converted to
    // its plain grid, which keeps the warp at the grid's points.
    bool unfolded = interpolation != Interpolation::Perspective || is_plain_grid(changed) ||
                    change_density(changed, changed.grid[0], changed.grid[1]);
    changed.interpolation = interpolation;
    unfolded = unfolded && is_unfolded(changed);
    if (unfolded)
        output.mesh = std::move(changed);
    state.curve_fold_error = !unfolded && interpolation == Interpolation::Curved;
    state.perspective_fold_error = !unfolded && interpolation == Interpolation::Perspective;
}

bool set_density(EditorState& state, Output& output, std::uint64_t columns, std::uint64_t rows) {
    if (columns == output.mesh.grid[0] && rows == output.mesh.grid[1])
        return false;
    if (columns < MIN_GRID || columns > MAX_GRID || rows < MIN_GRID || rows > MAX_GRID)
        return false;
    if (!change_density(output.mesh, columns, rows))
        return false;
    state.selection = {HandleKind::ControlPoint, 0, 0};
    return true;
}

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

bool add_control_point(EditorState& state, Output& output, Vec2 p) {
    if (!finite(p))
        return false;
    const std::optional<std::size_t> n = insert_point(output.mesh, p, MAX_MESH_POINTS);
    if (!n)
        return false;
    state.selection = {HandleKind::ControlPoint, *n, 0};
    return true;
}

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

void reset_geometry(Output& output) {
    for (Vertex& v : output.mesh.points)
        v.position = v.uv;
}

bool editor_keys(EditorState& state, Output& output, const Keyboard& keys) {
    if (keys.key_pressed(Key::F10)) {
        set_editor_page(state, state.editor_page == EditorMode::Blending ? EditorMode::Geometry
                                                                         : EditorMode::Blending);
    }
    if (keys.key_pressed(Key::M))
        set_editor_page(state, EditorMode::Masking);
    if (keys.key_pressed(Key::I))
        state.show_info = !state.show_info;
    if (state.editor_page != EditorMode::Geometry)
        return false;
    // Several presses of one key count once; opposite keys in one frame cancel out.
    const int columns = int{keys.key_pressed(Key::F5)} - int{keys.key_pressed(Key::F6)};
    const int rows = int{keys.key_pressed(Key::F7)} - int{keys.key_pressed(Key::F8)};
    if (columns == 0 && rows == 0)
        return false;
    std::uint64_t c = output.mesh.grid[0];
    std::uint64_t r = output.mesh.grid[1];
    if (columns != 0)
        c = next_density(c, columns > 0);
    if (rows != 0)
        r = next_density(r, rows > 0);
    return set_density(state, output, c, r);
}

}  // namespace lumivane
