#pragma once
// The editors of the selected output: editor state, handles, the pointer and key handling of the
// editing canvas, and the geometry, blending and mask operations every control goes through.
// Free of any toolkit: the canvas reads a WindowFrame and the side panels only call these
// operations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/input.h"
#include "base/point.h"
#include "editor/canvas_cache.h"
#include "project/mesh.h"
#include "project/project.h"
#include "ui/overlay.h"
#include "ui/window_frame.h"

namespace lumivane {

// The alignment views' switches the operator toggles.
enum class EditorView : std::uint8_t {
    Warping,
    Blending,
    ControlPoints,
    ControlLines,
    IdentifyProjectors,
    LiveSource
};
// The editor page; each mode's handles have the HandleKind of the same number.
enum class EditorPage : std::uint8_t { Geometry, Blending, Masking };
enum class HandleKind : std::uint8_t { ControlPoint, EdgeFade, MaskPoint };
// Which control points a move takes along, and which coordinates it may change.
enum class Movement : std::uint8_t { Single, HorizontalRow, VerticalColumn, AllPoints };
enum class Axis : std::uint8_t { MoveXY, MoveX, MoveY };
// The sides in the order of Output::edges.
enum class FadeSide : std::uint8_t { Left, Right, Top, Bottom };

// Limits of the blending and image-area values.
inline constexpr float MAX_FADE = 0.5f;
inline constexpr float MIN_CURVE = 0.25f;
inline constexpr float MAX_CURVE = 4.0f;
inline constexpr float MIN_CROP_SIZE = 0.01f;

inline constexpr float HANDLE_REACH = 16.0f;  // pointer distance within which a handle is taken
inline constexpr float FINE_DRAG_FACTOR = 0.12f;
inline constexpr float DRAG_THRESHOLD = 6.0f;  // pointer travel that turns a press into a drag

// A handle named by kind, index and sub-index (the point within a mask polygon).
struct Selection {
    HandleKind kind = HandleKind::ControlPoint;
    std::size_t index = 0;
    std::size_t sub_index = 0;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// The handle being dragged and what it was when the drag began.
struct Drag {
    Selection handle;
    PointF start_pointer;
    Vec2 start_point;          // control point position or mask point
    float start_width = 0.0f;  // fade width
    bool fine = false;         // the secondary button drags by FINE_DRAG_FACTOR
};

// A primary or secondary press on the canvas that may still become a click or a drag.
struct PendingPress {
    PointerButton button = PointerButton::Primary;
    bool dragged = false;  // travelled DRAG_THRESHOLD: no longer a click
};

// One application's editor: mode, selection, gesture, settings and view toggles. Not saved.
struct EditorState {
    EditorPage editor_page = EditorPage::Geometry;
    Selection selection;
    std::optional<Drag> drag;
    bool adding = false;
    std::optional<std::vector<Vec2>> new_boundary;
    bool curve_fold_error = false;
    bool perspective_fold_error =
        false;  // Perspective refused: some cell would not be a convex quad
    bool show_info = false;
    float overlap = 0.15f;
    Movement movement = Movement::Single;
    Axis axis = Axis::MoveXY;

    // View toggles and alignment-window flags, owned by alignment mode.
    bool alignment_window_visible = false;
    bool align_on_source = false;
    bool show_warping = true;
    bool show_blending = true;
    bool show_control_points = true;
    bool show_control_lines = false;
    bool identify_projectors = false;  // each projector's number and name, large, in a corner

    std::optional<PendingPress> press;
    // A one-line text for the status line about the last edit (a value limited, a move refused,
    // points dropped); the App takes it.
    std::optional<std::string> notice;
    // Overlay geometry derived from the edited output, rebuilt only when that output changes.
    CanvasCache cache;
};

// One handle on the canvas, built every frame for the current mode.
struct Handle {
    HandleKind kind = HandleKind::ControlPoint;
    std::size_t index = 0;
    std::size_t sub_index = 0;
    PointF position;
    Rgba colour = 0;
};

// What the editors need to know about the canvas of one window frame.
struct CanvasContext {
    RectF canvas;
    PointF output_pixels{1600.0f, 900.0f};  // the display resolution nudges are counted in
    bool pointer_claimed = false;           // the canvas area holds the pointer
    bool text_focus = false;                // a text field has the keyboard: arrows are its own
    // How far a drawn handle reaches from its centre: handles stay this far inside the canvas and
    // are taken anywhere on them (0: the canvas edge and HANDLE_REACH).
    float handle_extent = 0.0f;
};

// The colour of a handle kind.
Rgba handle_colour(HandleKind kind);

// The mode's name: "Geometry", "Blending" or "Masking".
std::string_view mode_name(EditorPage mode);

// Output point to canvas point, unclamped and clamped into the canvas rectangle.
PointF canvas_point(RectF canvas, Vec2 p);
PointF clamped_canvas_point(RectF canvas, Vec2 p);

// The handles of the current mode (none while "Control points" is off), kept `inset` inside the
// canvas so that a handle drawn that large stays wholly on it.
std::vector<Handle> editor_handles(EditorState& state, const Output& output, RectF canvas,
                                   float inset = 0.0f);

// The handle nearest to `at` within `reach` (the earlier on equal distance); none out of reach.
std::optional<std::size_t> nearest_handle(const std::vector<Handle>& handles, PointF at,
                                          float reach = HANDLE_REACH);

// The per-frame pointer and key handling of the canvas (hover, wheel, click, drag, Enter, arrows).
// Runs only when the output is enabled and "Control points" is on; true when the output changed.
bool canvas_input(EditorState& state, Output& output, const CanvasContext& context,
                  WindowFrame& frame);

// F10, M, I and F5 to F8 of one window's keys; true when the output changed.
bool editor_keys(EditorState& state, Output& output, const Keyboard& keys);

// Ends a press or drag in progress.
void end_gesture(EditorState& state);

// Clears drag, adding, the boundary being drawn and the fold message; selects the mode's first
// handle.
void reset_editor(EditorState& state);

// Switches the mode as the page tabs, F10 and M do; choosing the current mode changes nothing.
void set_editor_page(EditorState& state, EditorPage mode);
bool view_shown(const EditorState& state, EditorView view);
void show_view(EditorState& state, EditorView view, bool shown);

// --- Geometry -----------------------------------------------------------------------------------

// Moves a control point under the axis and movement settings; false (nothing changed) when refused.
bool move_control_point(Output& output, std::size_t index, Vec2 target, Movement movement,
                        Axis axis);

// As above; also primes the canvas cache with the curved warp the move solved.
bool move_control_point(EditorState& state, Output& output, std::size_t index, Vec2 target,
                        Movement movement, Axis axis);

// Sets the interpolation, keeping the old one when the mesh would fold; curve_fold_error or
// perspective_fold_error tells which. Perspective turns a mesh with inserted points into its plain
// grid.
void set_interpolation(EditorState& state, Output& output, Interpolation interpolation);

// A control point's position typed into its "X" / "Y" fields: limited to the position range, then
// moved as the movement setting says (a typed value is explicit, so the axis lock, which guards
// drags and nudges, does not hold it back); the notice says when the value was limited or the
// move refused.
bool type_control_point(EditorState& state, Output& output, std::size_t index, Vec2 target);

// Steps a grid dimension up or down (columns when `columns`); false when nothing changed.
bool step_density(EditorState& state, Output& output, bool columns, bool up);

// Sets the grid to columns x rows keeping the warp; false when equal, outside MIN_GRID to MAX_GRID
// or refused. The notice names the added points the new grid drops, or why it was refused.
bool set_density(EditorState& state, Output& output, std::uint64_t columns, std::uint64_t rows);

// Inserts a control point at output position p and selects it; false when refused. Adding ends
// after one point unless `keep_adding` (Shift held).
bool add_control_point(EditorState& state, Output& output, Vec2 p, bool keep_adding = false);

// "Add point" / "Cancel adding"; refused (false) when not adding and the mesh is full or
// Perspective.
bool toggle_adding_point(EditorState& state, const Output& output);
bool can_add_point(const EditorState& state, const Output& output);

// "Reset geometry": every position becomes its uv.
void reset_geometry(Output& output);

// --- Blending -----------------------------------------------------------------------------------

// The side named by the selection (Left unless an EdgeFade is selected).
FadeSide selected_side(const EditorState& state);

// Sets one fade width, clamped to [0, 0.5]; non-finite input changes nothing.
bool set_fade(Output& output, FadeSide side, float width);

// Selects the fade handle of one side.
void select_side(EditorState& state, FadeSide side);

// The fade curve in [0.25, 4], the black lift (all channels alike) in [0, MAX_BLACK_LIFT] and the
// split overlap in [0, 0.5], clamped; non-finite input changes nothing.
bool set_curve(Output& output, float curve);
bool set_black_offset(Output& output, float offset);
void set_overlap(EditorState& state, float overlap);

// "Reset fades": all widths 0, curve 1.
void reset_fades(Output& output);

// Applies a vertical scroll of `points` to the fade curve; false when nothing changed.
bool scroll_curve(Output& output, float points);

// Colour matching: gain and each channel's gain in [0, MAX_GAIN], gamma in [MIN_GAMMA, MAX_GAMMA],
// each channel's black level in [0, MAX_CHANNEL_BLACK], clamped; non-finite input or a channel
// beyond blue changes nothing. Each returns whether the value changed.
bool set_gain(Output& output, float gain);
bool set_gamma(Output& output, float gamma);
bool set_channel_gain(Output& output, std::size_t channel, float gain);
bool set_channel_black(Output& output, std::size_t channel, float black);

// One channel's black lift in [0, MAX_BLACK_LIFT] and the width of its soft border in
// [0, MAX_BLACK_LIFT_SOFTNESS] (uv), clamped; non-finite input or a channel beyond blue changes
// nothing. Each returns whether the value changed.
bool set_channel_lift(Output& output, std::size_t channel, float lift);
bool set_lift_softness(Output& output, float softness);

// "Reset colour": every colour-matching value back to its default; false when already there.
bool reset_colour(Output& output);

// "Remove blend map": the output's blend map dropped; false when it had none.
bool remove_blend_map(Output& output);

// Splits the source among the enabled outputs along x (`across`) or y with the given overlap.
void auto_split(Project& project, bool across, float overlap);

// --- Masking and image area ---------------------------------------------------------------------

// Inserts a point on the boundary edge nearest to `click` (canvas points) within 18 pixels and
// selects it; false when no edge qualifies. Adding ends after one point unless `keep_adding`.
bool insert_edge_point(EditorState& state, Output& output, RectF canvas, PointF click,
                       bool keep_adding = false);

// "Add edge point" / "Cancel adding" (also ends drawing); refused when every polygon is full.
bool toggle_adding_edge_point(EditorState& state, const Output& output);
bool can_add_edge_point(const EditorState& state, const Output& output);

// "Draw boundary", a clicked vertex, "Undo vertex", "Finish boundary" (Enter), "Cancel".
void start_boundary(EditorState& state);
bool add_boundary_vertex(EditorState& state, RectF canvas, PointF click);
void undo_boundary_vertex(EditorState& state);
bool finish_boundary(EditorState& state, Output& output);
void cancel_boundary(EditorState& state);

// "Mask outside boundary" and the "Boundary curve" choice; the polygons stay as they are.
bool set_mask_enabled(Output& output, bool enabled);
bool set_mask_interpolation(Output& output, Interpolation interpolation);

// Sets one mask point, each coordinate clamped to [0, 1]; false for a missing point or non-finite
// input.
bool set_mask_point(Output& output, std::size_t polygon, std::size_t point, Vec2 value);

// The same from its typed "X" / "Y" fields; the notice says when a value was limited.
bool type_mask_point(EditorState& state, Output& output, Vec2 value);

// "Remove point" on the selected mask point; refused on a triangle or a missing point.
bool can_remove_mask_point(const EditorState& state, const Output& output);
bool remove_mask_point(EditorState& state, Output& output);

// "Reset to full frame".
void reset_to_full_frame(EditorState& state, Output& output);

// The boundary the style controls act on: the selected mask point's, else the first.
std::size_t styled_boundary(const EditorState& state, const Output& output);

// A boundary's feather in [0, MAX_MASK_FEATHER] projector pixels (clamped; non-finite input
// changes nothing) and its invert switch; a boundary that does not exist changes nothing. Styles
// left plain at the end of the list are dropped, so that a project returned to plain equals one
// never styled. Each returns whether the value changed.
bool set_boundary_feather(Output& output, std::size_t boundary, float feather);
bool set_boundary_invert(Output& output, std::size_t boundary, bool invert);

enum class CropField : std::uint8_t { X, Y, Width, Height };

struct FieldRange {
    float min = 0.0f;
    float max = 1.0f;
};

// The range of a crop field: a position leaves at least the smallest size, a size reaches the
// whole source.
FieldRange crop_range(CropField field);

// Sets a crop field clamped to its range; when the image area would then leave the source, the
// other value of that axis gives way (a larger x narrows the width, a larger width moves x back),
// so the order of entry does not matter. Non-finite input changes nothing. The notice, when given,
// says which value gave way.
bool set_crop_field(Output& output, CropField field, float value,
                    std::optional<std::string>* notice = nullptr);

// Reads a typed percentage, as the fields show it: "55.6" and "55.6%" both mean 0.556; none when
// it is not a number.
std::optional<float> parse_percent_text(std::string_view text);

// Sets a crop field from typed text; text that is not a number changes nothing.
bool set_crop_field_text(Output& output, CropField field, std::string_view text,
                         std::optional<std::string>* notice = nullptr);

// "Reset ROI".
void reset_crop(Output& output);

}  // namespace lumivane
