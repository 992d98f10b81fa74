// The per-frame update and the output pass that keeps one window per enabled projector.

#include <chrono>
#include <optional>

#include "app/app_state.h"
#include "windows/output_windows.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;

// Live capture is polled every half second; display refresh ticks come once a second; after five
// seconds without a first frame the operator is told.
constexpr milliseconds LIVE_POLL_DELAY{500};
constexpr milliseconds DISPLAY_TICK_DELAY{1000};
constexpr std::chrono::seconds FIRST_FRAME_PATIENCE{5};

}  // namespace

// Input is handled first, then capture polling, then the console is drawn, then the output and
// alignment passes run, and record_edits comes last so a step covers every edit made in this
// frame.
void App::update(Frame& frame) {
    nudge_held_ = false;
    handle_shortcuts();
    // The display map follows the desktop even while nothing else refreshes the list.
    if (display_watch_ && display_watch_->take_change()) refresh_displays();
    handle_console_keys(frame);
    WindowInput& console_input = frame.console().input();
    alignment_keys(frame.console());
    // Edit keys are skipped while a text field has focus, so keys typed into the field are left to
    // it; Ctrl+S and Ctrl+O below are taken either way.
    if (!frame.console().text_focus()) handle_edit_keys(console_input.keys);
    if (console_input.keys.consume_key({.ctrl = true}, Key::S)) save_project(false);
    if (console_input.keys.consume_key({.ctrl = true}, Key::O)) open_project();
    // One drop is one gesture: of several files dropped at once only the first is taken.
    if (!console_input.dropped_files.empty()) open_dropped_file(console_input.dropped_files.front());
    // When the operator declines to discard changes, the window's close is cancelled.
    if (console_input.close_requested && !confirm_discard()) frame.cancel_close();
    if (sources.live_capture) poll_live_capture();
    if (run.desktop_warping)
        if (const Status polled = poll_desktop_captures(); !polled) stop_desktop_warping(polled.error());
    // During alignment a repaint is requested every second, so the display refresh check keeps
    // running even when nothing else repaints.
    if (alignment.alignment_active) {
        if (display_refresh_due(displays, host_.now())) refresh_displays();
        host_.request_repaint(DISPLAY_TICK_DELAY);
    }
    frame.draw_console();
    const bool floating_shown = alignment.alignment_active && alignment.editor.alignment_window_visible;
    // Help is hidden while the floating alignment window is shown.
    if (console.help_open && !floating_shown) frame.draw_help();
    if (run.outputs_active) output_pass(frame);
    if (alignment.alignment_active) alignment_pass(frame);
    record_edits(frame);
}

void App::handle_shortcuts() {
    if (!hotkeys_) return;
    // All queued hotkeys are drained each frame; a single drain can both stop everything and
    // toggle corrections.
    for (const Hotkey key : hotkeys_->drain()) {
        if (key == Hotkey::StopEverything) stop_everything();
        if (key == Hotkey::ToggleCorrections) toggle_correction();
    }
}

void App::handle_console_keys(Frame& frame) {
    const Keyboard& keys = frame.console().input().keys;
    // F8 toggles correction only outside alignment. F9 always stops everything. F3 shows the
    // floating window during alignment and enters alignment otherwise.
    if (keys.key_pressed(Key::F8) && !alignment.alignment_active) toggle_correction();
    if (keys.key_pressed(Key::F9)) stop_everything();
    if (keys.key_pressed(Key::F3)) {
        if (alignment.alignment_active) alignment.editor.alignment_window_visible = true;
        else enter_alignment();
    }
}

void App::poll_live_capture() {
    CaptureSession& session = *sources.live_capture->session;
    // A finished session is stopped; its end error, if any, is reported as a failure, and a clean
    // end asks the operator to reconnect.
    if (session.finished()) {
        const auto error = session.end_error();
        stop_live_capture();
        if (error) set_status("Live capture stopped. " + *error, true);
        else set_status("The capture source closed. Select a source to reconnect.", false);
        return;
    }
    if (auto captured = session.take_latest_frame()) {
        const SourceFrame frame{captured->width, captured->height, captured->row_pitch, captured->pixels,
                                PixelOrder::Bgra, false};
        const Status uploaded = renderer_.upload_source(SourceSlot::capture(), frame);
        // The buffer goes back to the session before the upload result is checked, so it is
        // returned on failure too.
        session.return_buffer(std::move(captured->pixels));
        if (!uploaded) {
            stop_live_capture();
            set_status(uploaded.error(), true);
            return;
        }
        sources.live_capture->width = captured->width;
        sources.live_capture->height = captured->height;
        // Clearing the wait marks that the first frame arrived, which is what lets output_pass
        // start showing capture outputs.
        sources.first_frame_wait.reset();
    } else if (sources.first_frame_wait && host_.now() - *sources.first_frame_wait >= FIRST_FRAME_PATIENCE) {
        // This message is set again on every poll from the fifth second on, for as long as no
        // frame arrives.
        set_status("Waiting for frames. Keep the source window open and restored.", false);
    }
    // Every path that keeps the capture running asks for another poll half a second later.
    host_.request_repaint(LIVE_POLL_DELAY);
}

void App::output_pass(Frame& frame) {
    // While a capture source still waits for its first frame, no output windows are shown; desktop
    // warping and the calibration image do not wait.
    if (!run.desktop_warping && sources.source_kind != SourceKind::CalibrationImage && sources.first_frame_wait) return;

    bool tick = false;
    if (display_refresh_due(displays, host_.now())) {
        refresh_displays();
        // Set only on frames that refreshed the display map; a placement failure on such a tick
        // stops the outputs, while on other frames it only leads to a retry.
        tick = true;
    }
    host_.request_repaint(DISPLAY_TICK_DELAY);

    // A plan that cannot be made stops all outputs and reports why.
    auto plan = plan_outputs(run.desktop_warping.has_value());
    if (!plan) {
        stop_outputs();
        return set_status("Outputs stopped. " + plan.error(), true);
    }
    if (run.desktop_warping) {
        if (const Status synced = sync_desktop_captures(*run.desktop_warping, plan.value()); !synced)
            return stop_desktop_warping(synced.error());
        return show_desktop_overlays(frame, plan.value(), tick);
    }

    const bool corrected = correction_for(sources.source_kind);
    const SourceSlot slot =
        sources.source_kind == SourceKind::CalibrationImage ? SourceSlot::calibration() : SourceSlot::capture();
    const auto console_monitor = desktop_.window_monitor(console_window_);
    const std::optional<DisplayInfo> target = alignment.alignment_active ? alignment_target() : std::nullopt;
    std::optional<MonitorHandle> floating_monitor;
    // The floating alignment window's monitor is looked up only while that window is visible, so a
    // hidden one never keeps outputs from being topmost.
    if (alignment.alignment_active && alignment.editor.alignment_window_visible)
        if (const auto floating = desktop_.find_own_window(FLOATING_WINDOW_TITLE))
            if (const auto monitor = desktop_.window_monitor(*floating)) floating_monitor = monitor.value();
    std::optional<MonitorHandle> captured_window_monitor;
    if (sources.source_kind == SourceKind::WindowCapture && sources.window_source)
        if (const auto monitor = desktop_.window_monitor(*sources.window_source)) captured_window_monitor = monitor.value();

    for (const OutputPlanEntry& entry : plan.value()) {
        const Output& output = project.outputs[entry.output_index];
        const DisplayInfo& display = entry.display;
        // Alignment windows take the displays' place, except over a display being captured.
        if (target && !is_desktop_source(display.id)) continue;
        // Desktop warping was handled above, so only a plain output or a window-warp overlay can
        // result here.
        const OutputWindowKind kind = output_window_kind(false, captured_window_monitor, display.monitor);
        const bool overlay = kind != OutputWindowKind::Output;
        WindowRequest request;
        request.identity = output_window_identity(output.id, false, overlay);
        request.title = output_window_title(kind, output.id, desktop_.process_id());
        request.rect = display.rect();
        // A console window with no known monitor is given as a default handle.
        request.topmost = output_window_topmost(display.monitor, console_monitor ? console_monitor.value() : MonitorHandle{},
                                                floating_monitor);
        request.visible = !overlay;
        request.click_through = overlay;
        // During blackout the window stays open but nothing is projected into it.
        const std::optional<ProjectionDraw> draw =
            run.blackout ? std::nullopt
                         : std::optional<ProjectionDraw>(ProjectionDraw{&output, DrawParams{slot, corrected, corrected, corrected},
                                                                        std::uint32_t(display.width),
                                                                        std::uint32_t(display.height)});
        frame.show_window(request, [&draw, overlay](WindowFrame& window) {
            if (draw) window.draw_projection({{0.0f, 0.0f}, window.size()}, *draw);
            // The pointer stays visible over an overlay, where the operator keeps working.
            if (!overlay) window.set_pointer_shape(PointerShape::Hidden);
        });
        // A window-warp overlay lies over the captured window itself: it must not leave out of
        // captures what it shows, or the capture would see through it.
        const PlacementFollowUp follow_up =
            overlay ? overlay_follow_up(style_overlay(desktop_, request.title, display, console_window_, false, tick), display, tick)
                    : placement_follow_up(place_output_window(desktop_, request.title, display, request.topmost), tick);
        // A failed placement asks for a repaint after PLACEMENT_RETRY_DELAY so it is tried again.
        if (follow_up.retry_soon) host_.request_repaint(PLACEMENT_RETRY_DELAY);
        // The first entry that must stop the outputs ends the pass, and later entries are not
        // placed.
        if (follow_up.stop_outputs) {
            stop_outputs();
            return set_status(*follow_up.stop_outputs, true);
        }
    }
}

}  // namespace lumivane
