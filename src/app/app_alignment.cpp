// Alignment mode: entering and leaving, the alignment list and its keys, the alignment windows on
// the projectors, the floating alignment window, the history snapshots and undo/redo.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "app/app.h"
#include "base/fnv1a.h"
#include "editor/canvas.h"
#include "app/output_windows.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;

// Delay before the next repaint when a projector window could not be placed yet, or when the
// floating window is not found while a centring request is still pending.
constexpr milliseconds ALIGNMENT_PLACEMENT_RETRY{120};

// The floating window, in points.
constexpr PointF FLOATING_MIN_SIZE{590.0f, 430.0f};
// With no known work area the floating window asks for this size and no position; otherwise the
// work area minus WORK_AREA_MARGIN is clamped between FLOATING_MIN_SIZE and this.
constexpr PointF FLOATING_MAX_SIZE{800.0f, 735.0f};
// Subtracted from the work area's width and height before clamping, e.g. a 1920 by 1040 work area
// gives 1892 by 964, clamped to 800 by 735.
constexpr PointF WORK_AREA_MARGIN{28.0f, 76.0f};
constexpr PointF BESIDE_CONSOLE{10.0f, 38.0f};  // from the console's top-right corner
constexpr PointF OVER_CONSOLE{152.0f, 86.0f};   // from the console's top-left corner
// Smallest distance kept between the floating window and the work area's left and top edges.
constexpr float WORK_AREA_INSET = 9.0f;
// Room kept free to the right of the floating window inside the work area.
constexpr float WORK_AREA_RIGHT_ROOM = 12.0f;
// Room kept free below the floating window inside the work area.
constexpr float WORK_AREA_BOTTOM_ROOM = 42.0f;

// The "Esc" button on the projector while the floating window is hidden.
constexpr float ESC_BUTTON_INSET = 20.0f;
// Space between the label text and the box edge on each side; a box is the text size plus twice
// this.
constexpr PointF ESC_BUTTON_PADDING{10.0f, 5.0f};
constexpr float ESC_TEXT_SIZE = 13.0f;
constexpr Rgba ESC_BUTTON_FILL = rgba(42, 44, 51, 230);
constexpr Rgba ESC_BUTTON_HOVER_FILL = rgba(64, 68, 78, 240);
constexpr Rgba ESC_TEXT_COLOUR = rgba(255, 184, 70);
constexpr Rgba TOOLTIP_FILL = rgba(35, 37, 42, 240);
constexpr Rgba TOOLTIP_TEXT_COLOUR = rgba(234, 234, 234);
constexpr float BUTTON_ROUNDING = 3.0f;

constexpr const char* ESC_BUTTON_LABEL = "Esc";
constexpr const char* ESC_BUTTON_HINT = "Close alignment";

// Window identities follow their titles.
std::uint64_t title_identity(std::string_view title) {
    // Alignment window titles carry the output id and process id, so each projector window gets
    // its own identity and keeps it from frame to frame.
    return fnv1a(title);
}

// Output 7 in process 1234 gives "Lumivane Alignment 7 (1234)"; the same string is used to find
// and place the native window afterwards.
std::string alignment_window_title(std::uint64_t output_id, std::uint32_t process_id) {
    return "Lumivane Alignment " + std::to_string(output_id) + " (" + std::to_string(process_id) +
           ")";
}

// Divides by the scale; a zero or negative scale counts as 1. A rect at left 200, width 1000, with
// scale 2 becomes x 100 to 600.
RectF points_of(const PixelRect& r, float pixels_per_point) {
    const float f = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
    return {{float(r.left) / f, float(r.top) / f},
            {float(r.left + r.width) / f, float(r.top + r.height) / f}};
}

// Multiplies by the scale and rounds to nearest, halves away from zero: 295 points at 1.5 is
// 442.5, giving 443 pixels.
std::int32_t pixels_of(float points, float pixels_per_point) {
    return static_cast<std::int32_t>(
        std::lround(points * (pixels_per_point > 0.0f ? pixels_per_point : 1.0f)));
}

// With no target display the canvas uses DEFAULT_DISPLAY_SIZE.
PointF display_size(const std::optional<DisplayInfo>& display) {
    if (!display)
        return DEFAULT_DISPLAY_SIZE;
    return {float(display->width), float(display->height)};
}

// A label on a filled box with the padding of the "Esc" button. GCC 12 warns falsely about the
// other alternatives of the variant being moved here (its bug 105562 family).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void add_label(OverlayList& overlay, RectF box, Rgba fill, std::string text, Rgba colour) {
    // The box is not sized here; callers pass a box already fitted to the text plus padding.
    overlay.add(OverlayItem(std::in_place_type<OverlayRect>, box, fill, BUTTON_ROUNDING));
    // The text starts one padding in from the box's top-left corner.
    const PointF at{box.min.x + ESC_BUTTON_PADDING.x, box.min.y + ESC_BUTTON_PADDING.y};
    overlay.add(
        OverlayItem(std::in_place_type<OverlayText>, at, std::move(text), colour, ESC_TEXT_SIZE));
}
#pragma GCC diagnostic pop

bool is_arrow(Key key) {
    return key == Key::Left || key == Key::Right || key == Key::Up || key == Key::Down;
}

// The "Esc" button in the top-right corner of a projector's window; true when it was clicked.
bool esc_button(WindowFrame& window) {
    // The button is sized from the measured label so it fits the font: text width plus 20, text
    // height plus 10, its right edge 20 in from the window's right and its top 20 down.
    const PointF text = window.measure_text(ESC_BUTTON_LABEL, ESC_TEXT_SIZE);
    const float right = window.size().x - ESC_BUTTON_INSET;
    const RectF button{{right - text.x - 2.0f * ESC_BUTTON_PADDING.x, ESC_BUTTON_INSET},
                       {right, ESC_BUTTON_INSET + text.y + 2.0f * ESC_BUTTON_PADDING.y}};
    const Pointer& pointer = window.input().pointer;
    const bool hovered = pointer.position() && button.contains(*pointer.position());
    OverlayList& overlay = window.overlay();
    add_label(overlay, button, hovered ? ESC_BUTTON_HOVER_FILL : ESC_BUTTON_FILL, ESC_BUTTON_LABEL,
              ESC_TEXT_COLOUR);
    // The tooltip is drawn, and a click counted, only while the pointer is over the button.
    if (!hovered)
        return false;
    const PointF hint = window.measure_text(ESC_BUTTON_HINT, ESC_TEXT_SIZE);
    // The tooltip is right-aligned with the button and starts 4 points below it.
    const RectF tip{{button.max.x - hint.x - 2.0f * ESC_BUTTON_PADDING.x, button.max.y + 4.0f},
                    {button.max.x, button.max.y + 4.0f + hint.y + 2.0f * ESC_BUTTON_PADDING.y}};
    add_label(overlay, tip, TOOLTIP_FILL, ESC_BUTTON_HINT, TOOLTIP_TEXT_COLOUR);
    // A click counts only if the primary button is released this frame while hovering and the
    // press began inside the button, so a drag started elsewhere and released here does nothing.
    const auto start = pointer.drag_start(PointerButton::Primary);
    return pointer.released(PointerButton::Primary) && start && button.contains(*start);
}

}  // namespace

// Size comes from the work area clamped to the limits; with no console rect there is no position
// and the toolkit chooses. Work area 600 by 480 gives 572 by 404, raised to 590 by 430.
FloatingPlacement floating_window_placement(const std::optional<RectF>& work_area,
                                            const std::optional<RectF>& console) {
    if (!work_area)
        return {FLOATING_MAX_SIZE, std::nullopt};
    const RectF w = *work_area;
    const PointF size{
        std::clamp(w.width() - WORK_AREA_MARGIN.x, FLOATING_MIN_SIZE.x, FLOATING_MAX_SIZE.x),
        std::clamp(w.height() - WORK_AREA_MARGIN.y, FLOATING_MIN_SIZE.y, FLOATING_MAX_SIZE.y)};
    if (!console)
        return {size, std::nullopt};
    const RectF c = *console;
    // Beside the console when the window fits to its right within the work area, otherwise offset
    // over the console.
    PointF at = w.max.x >= c.max.x + BESIDE_CONSOLE.x + size.x
                    ? PointF{c.max.x + BESIDE_CONSOLE.x, c.min.y + BESIDE_CONSOLE.y}
                    : PointF{c.min.x + OVER_CONSOLE.x, c.min.y + OVER_CONSOLE.y};
    const float left = w.min.x + WORK_AREA_INSET;
    const float top = w.min.y + WORK_AREA_INSET;
    // Keeps the window at most 12 points short of the right edge but never left of the inset; the
    // inner max makes the inset win when the area is too narrow. Area 0 to 1000, size 800: the
    // limit is 188, so x 500 becomes 188.
    at.x = std::max(left, std::min(at.x, std::max(left, w.max.x - size.x - WORK_AREA_RIGHT_ROOM)));
    at.y = std::max(top, std::min(at.y, std::max(top, w.max.y - size.y - WORK_AREA_BOTTOM_ROOM)));
    return {size, at};
}

// The window is shrunk to fit the display, then centred with integer halves. A 1000 by 700 window
// on a 1280 by 720 display at left 1920 lands at 2060, 10.
PixelRect centred_on(const PixelRect& window, const PixelRect& display) {
    const std::int32_t width = std::min(window.width, display.width);
    const std::int32_t height = std::min(window.height, display.height);
    return {display.left + (display.width - width) / 2, display.top + (display.height - height) / 2,
            width, height};
}

// ---------------------------------------------------------------------------------------------
// Entering, leaving, selecting

void App::reset_editing() {
    // Also drops which canvas owns the current gesture, so no stale press carries over to the new
    // state.
    reset_editor(alignment.editor);
    canvas_gesture_site_.reset();
}

void App::reset_alignment_editor() {
    // Every reset returns the editor to the Geometry page.
    alignment.editor.editor_page = EditorPage::Geometry;
    reset_editing();
}

void App::enter_alignment() {
    // An output is made for the console's selected display only when the display list is known and
    // that display resolves; if that fails, alignment is not entered. An unresolved selection
    // still enters alignment.
    if (!displays.displays.empty() && console.selected_display &&
        resolve_output_display(displays.displays, *console.selected_display)) {
        if (!ensure_output_for_display(*console.selected_display))
            return;
    }
    alignment.alignment_active = true;
    reset_alignment_editor();
    alignment.editor.alignment_window_visible = true;
    alignment.editor.align_on_source = false;
    alignment.centre_alignment_window = false;
    clear_status();
    // Blackout is lifted while outputs run so the projectors show the calibration picture.
    if (run.outputs_active && run.blackout)
        run.blackout = false;
    host_.request_repaint(milliseconds{0});
}

void App::exit_alignment() {
    // Does nothing when already inactive, so several windows asking to close in one frame are
    // harmless.
    if (!alignment.alignment_active)
        return;
    alignment.alignment_active = false;
    alignment.centre_alignment_window = false;
    reset_alignment_editor();
    host_.request_repaint(milliseconds{0});
}

// True only when the display is the one being captured live as the desktop source; such a display
// is skipped as an alignment target.
bool App::is_desktop_source(const std::string& display_id) const {
    return sources.source_kind == SourceKind::DesktopCapture && sources.live_capture &&
           sources.desktop_source == display_id;
}

// The selected output must be in range, have a display that resolves, and not be the live desktop
// source; its enabled flag is not checked.
std::optional<DisplayInfo> App::alignment_target() const {
    if (alignment.selected_output >= project.outputs.size())
        return std::nullopt;
    const Output& output = project.outputs[alignment.selected_output];
    if (!output.display)
        return std::nullopt;
    auto display = resolve_output_display(displays.displays, *output.display);
    if (!display || is_desktop_source(display->id))
        return std::nullopt;
    return display;
}

// The selected output comes first, then every other enabled output whose display resolves and is
// not the desktop source. Displays are matched by id, so each display gets one window and the
// earlier entry wins. Empty whenever the selected output has no target, even if others would
// qualify.
std::vector<OutputPlanEntry> App::alignment_list() const {
    const auto target = alignment_target();
    if (!target)
        return {};
    std::vector<OutputPlanEntry> list{{alignment.selected_output, *target}};
    for (std::size_t i = 0; i < project.outputs.size(); ++i) {
        const Output& output = project.outputs[i];
        if (i == alignment.selected_output || !output.enabled || !output.display)
            continue;
        const auto display = resolve_output_display(displays.displays, *output.display);
        if (!display || is_desktop_source(display->id))
            continue;
        if (std::any_of(list.begin(), list.end(),
                        [&](const OutputPlanEntry& e) { return e.display.id == display->id; }))
            continue;
        list.push_back({i, *display});
    }
    return list;
}

// Out-of-range indices are ignored; the console's display selection follows the output, even when
// it has no display.
void App::select_output(std::size_t index) {
    if (index >= project.outputs.size())
        return;
    alignment.selected_output = index;
    console.selected_display = project.outputs[index].display;
    reset_editing();
}

// Walks forward with wrap-around for at most count minus one steps, so the current output is never
// chosen again: with 4 outputs and 2 selected it checks 3, 0, 1. If none qualifies, nothing
// changes.
void App::select_next_projector() {
    const std::size_t count = project.outputs.size();
    if (count < 2 || displays.displays.empty())
        return;
    for (std::size_t step = 1; step < count; ++step) {
        const std::size_t i = (alignment.selected_output + step) % count;
        const Output& output = project.outputs[i];
        if (!output.enabled || !output.display)
            continue;
        const auto display = resolve_output_display(displays.displays, *output.display);
        if (!display || is_desktop_source(display->id))
            continue;
        select_output(i);
        return;
    }
}

// True with a live capture, or when desktop warping has frames for all its outputs.
bool App::live_source_available() const {
    if (sources.live_capture)
        return true;
    return run.desktop_warping && run.desktop_warping->all_have_frames();
}

// Starts from the calibration picture; with align_on_source the output's own overlay frames are
// preferred, then the live capture, and if neither exists the calibration stays. placed() is
// applied on every path.
DrawParams App::alignment_draw(const Output& output) const {
    DrawParams params{SourceSlot::calibration(), alignment.editor.show_warping,
                      alignment.editor.show_blending, true};
    if (!alignment.editor.align_on_source)
        return placed(params);
    if (run.desktop_warping) {
        if (run.desktop_warping->has_frames(output.id))
            params.source = SourceSlot::overlay(output.id);
        else if (sources.live_capture)
            params.source = SourceSlot::capture();
    } else if (sources.live_capture) {
        params.source = SourceSlot::capture();
    }
    return placed(params);
}

// ---------------------------------------------------------------------------------------------
// Keys

bool App::alignment_keys(WindowFrame& window) {
    // F9 stops everything even while a text field has focus; focus then blocks all other alignment
    // keys.
    if (!alignment.alignment_active)
        return false;
    const Keyboard& keys = window.input().keys;
    if (keys.key_pressed(Key::F9)) {
        stop_everything();
        return false;
    }
    // Esc in a text field ends the typing there and nothing else.
    if (window.text_focus())
        return false;
    if (keys.key_pressed(Key::Escape)) {
        escape_alignment();
        return false;
    }
    // These window toggles do not count as changes; only the result of editor_keys is returned. C
    // also asks show_floating_window to centre the window on the target display.
    EditorState& editor = alignment.editor;
    if (keys.key_pressed(Key::F3))
        editor.alignment_window_visible = true;
    if (keys.key_pressed(Key::D))
        editor.alignment_window_visible = !editor.alignment_window_visible;
    if (keys.key_pressed(Key::C)) {
        editor.alignment_window_visible = true;
        alignment.centre_alignment_window = true;
    }
    if (keys.key_pressed(Key::N) || keys.key_pressed(Key::F12))
        select_next_projector();
    if (keys.key_pressed(Key::P)) {
        editor.identify_projectors = !editor.identify_projectors;
        host_.request_repaint(milliseconds{0});
    }
    // Checked before indexing, since the selection can point past the end.
    if (alignment.selected_output >= project.outputs.size())
        return false;
    const bool changed = editor_keys(editor, project.outputs[alignment.selected_output], keys);
    if (changed)
        host_.request_repaint(milliseconds{0});
    return changed;
}

// Each Esc removes one layer: a boundary being drawn, then adding mode, and only then alignment
// itself.
void App::escape_alignment() {
    EditorState& editor = alignment.editor;
    if (editor.new_boundary)
        cancel_boundary(editor);
    else if (editor.adding)
        editor.adding = false;
    else
        exit_alignment();
}

// Ctrl+Z undoes; Ctrl+Shift+Z or Ctrl+Y redoes.
void App::handle_edit_keys(Keyboard& keys) {
    if (keys.consume_key({.ctrl = true}, Key::Z))
        undo();
    if (keys.consume_key({.ctrl = true, .shift = true}, Key::Z) ||
        keys.consume_key({.ctrl = true}, Key::Y))
        redo();
}

// Undo and redo keys are skipped while a text field has focus. An arrow held, or Ctrl+arrow
// pressed, sets nudge_held_, which record_edits reads to hold back recording.
void App::run_window_keys(WindowFrame& window) {
    Keyboard& keys = window.input().keys;
    if (!window.text_focus())
        handle_edit_keys(keys);
    alignment_keys(window);
    for (const Key key : {Key::Left, Key::Right, Key::Up, Key::Down})
        if (keys.key_down(key))
            nudge_held_ = true;
    for (const KeyPress& press : keys.presses())
        if (is_arrow(press.key) && press.modifiers.ctrl)
            nudge_held_ = true;
}

// ---------------------------------------------------------------------------------------------
// History and undo

std::string history_label(const HistorySnapshot& snapshot) {
    // The name follows the time after two spaces; unnamed snapshots show the time alone.
    const std::string time = local_second_text(snapshot.taken);
    return snapshot.name.empty() ? time : time + "  " + snapshot.name;
}

void App::add_to_history(std::string name) {
    auto& history = alignment.alignment_history;
    // The oldest snapshot is dropped at the limit, so the list does not grow past
    // ALIGNMENT_HISTORY_LIMIT.
    if (history.size() >= ALIGNMENT_HISTORY_LIMIT)
        history.erase(history.begin());
    // The snapshot holds its own copy of the whole project, taken now with the calendar time.
    history.push_back({project, host_.calendar_now(), std::move(name)});
}

// Out-of-range indices are ignored. Outputs missing from the snapshot, matched by id, have their
// renderer resources removed before the project is replaced; the selection is then clamped to the
// restored list.
void App::restore_history(std::size_t index) {
    const auto& history = alignment.alignment_history;
    if (index >= history.size())
        return;
    Project restored = history[index].project;
    for (const Output& output : project.outputs) {
        const bool kept = std::any_of(restored.outputs.begin(), restored.outputs.end(),
                                      [&](const Output& o) { return o.id == output.id; });
        if (!kept)
            renderer_.remove_output(output.id);
    }
    project = std::move(restored);
    alignment.selected_output = std::min(alignment.selected_output, project.outputs.size() - 1);
    reset_editing();
}

// With no outputs nothing else happens, not even a repaint. A changed output count clamps the
// selection and resets the editor fully; otherwise only the current gesture ends, keeping page and
// selection.
void App::after_history_step(std::size_t outputs_before) {
    if (project.outputs.empty())
        return;
    if (project.outputs.size() != outputs_before) {
        alignment.selected_output = std::min(alignment.selected_output, project.outputs.size() - 1);
        reset_editing();
    } else {
        end_gesture(alignment.editor);
        canvas_gesture_site_.reset();
    }
    host_.request_repaint(milliseconds{0});
}

// The output count is taken first so after_history_step can tell whether the step added or removed
// outputs; the current project goes to record before stepping, and nothing follows when undo
// reports no step.
void App::undo() {
    const std::size_t before = project.outputs.size();
    edit_history_.record(project);
    if (edit_history_.undo(project))
        after_history_step(before);
}

// Mirrors undo, with the same recording before the step and the same follow-up.
void App::redo() {
    const std::size_t before = project.outputs.size();
    edit_history_.record(project);
    if (edit_history_.redo(project))
        after_history_step(before);
}

// Recording waits while a drag, press, held nudge or held widget is in progress, so a whole
// gesture becomes one undo step, recorded on the first frame after it ends.
void App::record_edits(FrameServices& frame) {
    // Before recording, so that both sides of a linked overlap change in one undo step.
    linked_shapes_ = keep_links(project, linked_shapes_);
    const EditorState& editor = alignment.editor;
    const bool gesture = editor.drag || editor.press || nudge_held_ || frame.widget_held();
    if (!gesture)
        edit_history_.record(project);
}

// Starts the edit history afresh from the current project and drops all named snapshots.
void App::forget_edit_history() {
    edit_history_.reset(project);
    alignment.alignment_history.clear();
    reset_editing();
}

// ---------------------------------------------------------------------------------------------
// The alignment pass

void App::edit_canvas(WindowFrame& window, RectF area, std::size_t index, PointF pixels,
                      CanvasSite site) {
    // The selected output can be edited on its projector and in the floating preview. While a
    // press belongs to the other site, this canvas is only drawn with its handles and takes no
    // input.
    Output& output = project.outputs[index];
    EditorState& editor = alignment.editor;
    const DrawParams paint = alignment_draw(output);
    // A gesture belongs to the canvas it began on; the other canvas only shows it.
    if (editor.press && canvas_gesture_site_ && *canvas_gesture_site_ != site) {
        const bool on_projector = site == CanvasSite::Projector;
        const RectF canvas = canvas_rect(area, pixels, on_projector);
        draw_canvas(window, area, output, paint, pixels, on_projector, editor,
                    editor_handles(editor, output, canvas, handle_inset(pixels, on_projector)));
        return;
    }
    // show_canvas handles input and reports whether a repaint is needed.
    if (show_canvas(window, area, output, paint, pixels, site == CanvasSite::Projector, editor,
                    window.text_focus()))
        host_.request_repaint(milliseconds{0});
    // Ownership is released once no press remains, and claimed by the first site that draws during
    // a new press.
    if (!editor.press)
        canvas_gesture_site_.reset();
    else if (!canvas_gesture_site_)
        canvas_gesture_site_ = site;
}

// Asks for a repaint every pass so alignment keeps refreshing at the display tick. The console's
// and floating window's monitors are looked up so projector windows on those monitors are not made
// topmost over them.
void App::alignment_pass(FrameServices& frame) {
    host_.request_repaint(DISPLAY_TICK_DELAY);
    const std::vector<OutputPlanEntry> list = alignment_list();
    const bool floating_shown = alignment.editor.alignment_window_visible;
    std::optional<MonitorHandle> console_monitor;
    if (const auto monitor = desktop_.window_monitor(console_window_))
        console_monitor = monitor.value();
    std::optional<MonitorHandle> floating_monitor;
    if (floating_shown)
        if (const auto floating = desktop_.find_own_window(FLOATING_WINDOW_TITLE))
            if (const auto monitor = desktop_.window_monitor(*floating))
                floating_monitor = monitor.value();
    // A window callback can leave alignment, so the loop stops as soon as that happens.
    for (const OutputPlanEntry& entry : list) {
        if (!alignment.alignment_active)
            return;
        show_alignment_window(frame, entry, console_monitor, floating_monitor);
    }
    // The floating preview targets the first list entry, the selected output's display, or none
    // when the list is empty.
    if (alignment.alignment_active && alignment.editor.alignment_window_visible)
        show_floating_window(
            frame, list.empty() ? std::nullopt : std::optional<DisplayInfo>(list.front().display));
    // A pending notice is moved to the status line once and cleared.
    if (alignment.editor.notice)
        set_status(*std::exchange(alignment.editor.notice, std::nullopt), false);
}

// Each window covers its whole display, and the canvas uses the display's pixel size. The selected
// output gets the editable canvas; other outputs show their projection and select themselves on a
// primary press.
void App::show_alignment_window(FrameServices& frame, const OutputPlanEntry& entry,
                                const std::optional<MonitorHandle>& console_monitor,
                                const std::optional<MonitorHandle>& floating_monitor) {
    const std::size_t index = entry.output_index;
    const std::uint64_t output_id = project.outputs[index].id;
    const DisplayInfo& display = entry.display;
    WindowRequest request;
    request.title = alignment_window_title(output_id, desktop_.process_id());
    request.identity = title_identity(request.title);
    request.rect = display.rect();
    // Topmost only on a monitor that holds neither the console nor the floating window.
    request.topmost = display.monitor != console_monitor && display.monitor != floating_monitor;
    const PointF pixels{float(display.width), float(display.height)};

    frame.show_window(request, [&](WindowFrame& window) {
        if (window.input().close_requested)
            return exit_alignment();
        run_window_keys(window);
        // Rechecked after keys, since undo, redo or Esc there can leave alignment or shrink the
        // output list.
        if (!alignment.alignment_active || index >= project.outputs.size())
            return;
        const RectF area{{0.0f, 0.0f}, window.size()};
        if (index == alignment.selected_output) {
            edit_canvas(window, area, index, pixels, CanvasSite::Projector);
            // The Esc button appears only while the floating window is hidden, as the way out from
            // the projector itself.
            if (!alignment.editor.alignment_window_visible && esc_button(window))
                exit_alignment();
            return;
        }
        const Output& output = project.outputs[index];
        window.draw_projection(area, {&output, alignment_draw(output), std::uint32_t(display.width),
                                      std::uint32_t(display.height)});
        if (alignment.editor.identify_projectors)
            draw_identification(window, area, output);
        if (window.input().pointer.pressed(PointerButton::Primary)) {
            select_output(index);
            host_.request_repaint(milliseconds{0});
        }
    });

    // While desktop warping runs, alignment windows are kept out of screen capture.
    if (run.desktop_warping)
        if (const auto native = desktop_.find_own_window(request.title))
            (void)ensure_affinity(desktop_, *native, DisplayAffinity::ExcludedFromCapture);
    // Placement races with the toolkit creating the window: retried quietly.
    if (!place_output_window(desktop_, request.title, display, request.topmost))
        host_.request_repaint(ALIGNMENT_PLACEMENT_RETRY);
}

// Work area and console rect are converted to points with the console's scale before placement,
// and back to pixels for the request.
void App::show_floating_window(FrameServices& frame, const std::optional<DisplayInfo>& target) {
    const float pixels_per_point = frame.console().pixels_per_point();
    std::optional<RectF> work_area;
    if (const auto monitor = desktop_.window_monitor(console_window_))
        if (const auto area = desktop_.work_area(monitor.value()))
            work_area = points_of(area.value(), pixels_per_point);
    std::optional<RectF> console_rect;
    if (const auto rect = desktop_.window_rect(console_window_))
        console_rect = points_of(rect.value(), pixels_per_point);
    const FloatingPlacement placement = floating_window_placement(work_area, console_rect);

    WindowRequest request;
    request.title = std::string(FLOATING_WINDOW_TITLE);
    request.identity = title_identity(request.title);
    const PointF at = placement.position.value_or(PointF{});
    request.rect = {pixels_of(at.x, pixels_per_point), pixels_of(at.y, pixels_per_point),
                    pixels_of(placement.size.x, pixels_per_point),
                    pixels_of(placement.size.y, pixels_per_point)};
    // Without a position the request is not placed and its 0, 0 origin is left to the toolkit.
    request.placed = placement.position.has_value();
    request.decorated = true;
    request.topmost = true;
    request.min_size = FLOATING_MIN_SIZE;
    // The preview canvas uses the target display's size, or the default size without a target.
    const PointF pixels = display_size(target);

    frame.show_window(request, [&](WindowFrame& window) {
        if (window.input().close_requested)
            return exit_alignment();
        run_window_keys(window);
        if (!alignment.alignment_active)
            return;
        AppRequests asks;
        const RectF central = frame.draw_alignment_panels(window, asks);
        // Panel requests can leave alignment or remove outputs, hence the checks before editing.
        apply(asks);
        if (!alignment.alignment_active || alignment.selected_output >= project.outputs.size())
            return;
        if (central.width() > 0.0f && central.height() > 0.0f)
            edit_canvas(window, central, alignment.selected_output, pixels, CanvasSite::Preview);
    });

    // Until the native window exists, a pending centring request keeps its flag and retries after
    // a delay.
    const auto native = desktop_.find_own_window(FLOATING_WINDOW_TITLE);
    if (!native) {
        if (alignment.centre_alignment_window)
            host_.request_repaint(ALIGNMENT_PLACEMENT_RETRY);
        return;
    }
    (void)desktop_.set_owner(*native, console_window_);
    (void)ensure_affinity(desktop_, *native, wanted_console_affinity());
    // Centring runs once: the flag is cleared even when there is no target display.
    if (!alignment.centre_alignment_window)
        return;
    alignment.centre_alignment_window = false;
    if (!target)
        return;
    // Keeps the window's current size, shrunk to fit, and centres it on the target display.
    if (const auto rect = desktop_.window_rect(*native))
        (void)desktop_.set_window_rect(*native, centred_on(rect.value(), target->rect()), true);
    host_.request_repaint(milliseconds{0});
}

}  // namespace lumivane
