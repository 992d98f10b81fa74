// The per-frame update and the output pass that keeps one window per enabled projector.

#include <chrono>
#include <optional>

#include "app/app.h"
#include "app/output_windows.h"

namespace lumivane {
void App::update(FrameServices& frame) {
    if (termination_ && termination_->requested())
        return end_on_request();
    nudge_held_ = false;
    handle_shortcuts();
    handle_remote_requests();
    // The display map follows the desktop even while nothing else refreshes the list.
    if (display_watch_ && display_watch_->take_change())
        refresh_displays();
    handle_console_keys(frame);
    WindowInput& console_input = frame.console().input();
    if (auto_align.measuring && console_input.keys.consume_key({}, Key::Escape))
        cancel_auto_align();
    alignment_keys(frame.console());
    if (!frame.console().text_focus())
        handle_edit_keys(console_input.keys);
    if (console_input.keys.consume_key({.ctrl = true}, Key::S))
        save_project(false);
    if (console_input.keys.consume_key({.ctrl = true}, Key::O))
        open_project();
    // One drop is one gesture: of several files dropped at once only the first is taken.
    if (!console_input.dropped_files.empty())
        open_dropped_file(console_input.dropped_files.front());
    if (console_input.close_requested) {
        if (confirm_discard())
            leave_normally();
        else
            frame.cancel_close();
    }
    if (sources.live_capture)
        poll_live_capture();
    if (run.desktop_warping)
        if (const Status polled = poll_desktop_captures(); !polled)
            stop_desktop_warping(polled.error());
    if (alignment.alignment_active) {
        if (display_refresh_due(displays, host_.now()))
            refresh_displays();
        host_.request_repaint(DISPLAY_TICK_DELAY);
    }
    if (auto_align.panel_open)
        poll_auto_align_camera();
    if (auto_align.measuring)
        advance_auto_align();
    drop_stale_saved_status();
    AppRequests asks;
    frame.draw_console(asks);
    apply(asks);
    const bool floating_shown =
        alignment.alignment_active && alignment.editor.alignment_window_visible;
    if (console.help_open && !floating_shown) {
        frame.draw_help(asks);
        apply(asks);
    }
    // While measuring, the projectors show the patterns and nothing else.
    if (auto_align.measuring)
        auto_align_pass(frame);
    else if (run.outputs_active)
        output_pass(frame);
    if (alignment.alignment_active && !auto_align.measuring)
        alignment_pass(frame);
    record_edits(frame);
    // The alignment windows may have edited after the console drew: its next frame shows it.
    if (console.status_tells_saved_state && unsaved())
        host_.request_repaint(std::chrono::milliseconds{0});
    keep_recovery();
}

void App::apply(AppRequests& requests) {
    requests.run_operations(*this);
    requests.edits().apply(alignment.editor, project);
}

void App::handle_shortcuts() {
    if (!hotkeys_)
        return;
    for (const Hotkey key : hotkeys_->drain()) {
        if (key == Hotkey::StopEverything)
            stop_everything();
        if (key == Hotkey::ToggleCorrections)
            toggle_correction();
    }
}

void App::handle_console_keys(FrameServices& frame) {
    const Keyboard& keys = frame.console().input().keys;
    if (keys.key_pressed(Key::F8) && !alignment.alignment_active)
        toggle_correction();
    if (keys.key_pressed(Key::F9))
        stop_everything();
    // P in alignment mode belongs to the alignment keys; outside it the running outputs show it.
    if (keys.key_pressed(Key::P) && !alignment.alignment_active && !frame.console().text_focus()) {
        alignment.editor.identify_projectors = !alignment.editor.identify_projectors;
        host_.request_repaint(std::chrono::milliseconds{0});
    }
    if (keys.key_pressed(Key::F3)) {
        if (alignment.alignment_active)
            alignment.editor.alignment_window_visible = true;
        else
            enter_alignment();
    }
}

}  // namespace lumivane
