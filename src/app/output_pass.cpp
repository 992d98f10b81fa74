// The per-frame update and the output pass that keeps one window per enabled projector.

#include <chrono>

#include "app/app_state.h"
#include "windows/output_windows.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds LIVE_POLL_DELAY{500};
constexpr milliseconds DISPLAY_TICK_DELAY{1000};
constexpr std::chrono::seconds FIRST_FRAME_PATIENCE{5};

}  // namespace

void App::update(Frame& frame) {
    handle_shortcuts();
    handle_console_keys(frame);
    if (frame.input().consume_key({.ctrl = true}, framework::Key::S)) save_project(false);
    if (frame.input().consume_key({.ctrl = true}, framework::Key::O)) open_project();
    if (frame.close_requested() && !confirm_discard()) frame.cancel_close();
    if (live_capture) poll_live_capture();
    if (alignment_active) {
        if (host_.now() - last_display_refresh >= DISPLAY_REFRESH_INTERVAL) refresh_displays();
        host_.request_repaint(DISPLAY_TICK_DELAY);
    }
    frame.draw_console();
    if (help_open) frame.draw_help();
    if (outputs_active) output_pass(frame);
}

void App::handle_shortcuts() {
    if (!hotkeys_) return;
    for (const Hotkey key : hotkeys_->drain()) {
        if (key == Hotkey::StopEverything) stop_everything();
        if (key == Hotkey::ToggleCorrections) toggle_correction();
    }
}

void App::handle_console_keys(Frame& frame) {
    framework::Input& input = frame.input();
    if (input.key_pressed(framework::Key::F8) && !alignment_active) toggle_correction();
    if (input.key_pressed(framework::Key::F9)) stop_everything();
    if (input.key_pressed(framework::Key::F3) && !alignment_active) enter_alignment();
}

void App::poll_live_capture() {
    CaptureSession& session = *live_capture->session;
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
        session.return_buffer(std::move(captured->pixels));
        if (!uploaded) {
            stop_live_capture();
            set_status(uploaded.error(), true);
            return;
        }
        live_capture->width = captured->width;
        live_capture->height = captured->height;
        first_frame_wait.reset();
    } else if (first_frame_wait && host_.now() - *first_frame_wait >= FIRST_FRAME_PATIENCE) {
        set_status("Waiting for frames. Keep the source window open and restored.", false);
    }
    host_.request_repaint(LIVE_POLL_DELAY);
}

void App::output_pass(Frame& frame) {
    if (!desktop_warping && source_kind != SourceKind::CalibrationImage && first_frame_wait) return;

    bool tick = false;
    if (host_.now() - last_display_refresh >= DISPLAY_REFRESH_INTERVAL) {
        refresh_displays();
        tick = true;
    }
    host_.request_repaint(DISPLAY_TICK_DELAY);

    auto plan = plan_outputs(desktop_warping.has_value());
    if (!plan) {
        stop_outputs();
        return set_status("Outputs stopped. " + plan.error(), true);
    }
    if (desktop_warping) {
        // The overlays are built by the desktop-warping facility, which this build does not have.
        stop_outputs();
        return set_status("Desktop warping stopped. " + std::string(DESKTOP_WARPING_UNAVAILABLE), true);
    }

    const bool corrected = correction_for(source_kind);
    const SourceSlot slot =
        source_kind == SourceKind::CalibrationImage ? SourceSlot::calibration() : SourceSlot::capture();
    const auto console_monitor = desktop_.window_monitor(console_window_);
    std::optional<MonitorHandle> captured_window_monitor;
    if (source_kind == SourceKind::WindowCapture && window_source)
        if (const auto monitor = desktop_.window_monitor(*window_source)) captured_window_monitor = monitor.value();

    for (const OutputPlanEntry& entry : plan.value()) {
        const Output& output = project.outputs[entry.output_index];
        const OutputWindowKind kind = output_window_kind(false, captured_window_monitor, entry.monitor);
        const bool overlay = kind != OutputWindowKind::Output;
        OutputWindowRequest request;
        request.identity = output_window_identity(output.id, false, overlay);
        request.title = output_window_title(kind, output.id, desktop_.process_id());
        request.display = entry.display;
        request.topmost = output_window_topmost(entry.monitor, console_monitor ? console_monitor.value() : MonitorHandle{},
                                                std::nullopt);
        request.overlay = overlay;
        if (!blackout) request.draw = OutputDraw{&output, DrawParams{slot, corrected, corrected, corrected}};
        frame.show_output_window(request);
        if (overlay) continue;  // overlays are styled and shown by the window-warping facility

        const PlacementFollowUp follow_up =
            placement_follow_up(place_output_window(desktop_, request.title, entry.display, request.topmost), tick);
        if (follow_up.retry_soon) host_.request_repaint(PLACEMENT_RETRY_DELAY);
        if (follow_up.stop_outputs) {
            stop_outputs();
            return set_status(*follow_up.stop_outputs, true);
        }
    }
}

}  // namespace lumivane
