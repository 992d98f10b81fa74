// Desktop warping: each projector's own display captured and shown warped on a click-through
// overlay over that display, while the operator keeps working on the desktop underneath.

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/output_windows.h"

namespace lumivane {
namespace {

bool same_display(const DisplayInfo& a, const DisplayInfo& b) {
    // Both the id and the monitor handle must match. A display that keeps its id under a new
    // monitor handle counts as a different display, so its capture is replaced.
    return a.id == b.id && a.monitor == b.monitor;
}

}  // namespace

bool DesktopWarping::has_frames(std::uint64_t output_id) const {
    // Returns false for an unknown output id, and also while the capture is still waiting for its
    // first frame.
    const auto found = captures.find(output_id);
    return found != captures.end() && !found->second.first_frame_wait;
}

bool DesktopWarping::all_have_frames() const {
    // An empty capture map gives false, so no captures never counts as all ready.
    return !captures.empty() &&
           std::all_of(captures.begin(), captures.end(),
                       [](const auto& entry) { return !entry.second.first_frame_wait; });
}

void App::enable_desktop_warping() {
    // The console is excluded from capture before any display capture starts, so the captures
    // never pick up the console window.
    refresh_displays();
    auto plan = plan_outputs(true);
    if (!plan)
        return set_status(plan.error(), true);
    if (!ensure_affinity(desktop_, console_window_, DisplayAffinity::ExcludedFromCapture))
        return set_status(std::string(desktop_.texts().console_not_excluded), true);

    DesktopWarping warping;
    const Status started = sync_desktop_captures(warping, plan.value());
    // On failure, the captures that sync_desktop_captures had already started are stopped. The
    // console's affinity goes back to what wanted_console_affinity asks for, since
    // run.desktop_warping is still unset at this point.
    if (!started) {
        sync_console_affinity();
        for (auto& entry : warping.captures)
            entry.second.capture->stop();
        return set_status(started.error(), true);
    }
    if (alignment.alignment_active)
        exit_alignment();
    // The capture set is stored before the live capture stops. Desktop correction is switched on
    // at each enable.
    run.desktop_warping = std::move(warping);
    stop_live_capture();
    correction_for(SourceKind::DesktopCapture) = true;
    run.outputs_active = true;
    run.blackout = false;
    clear_status();
    host_.request_repaint(std::chrono::milliseconds{0});
}

// The outputs go on with the chosen source where it has a picture and the plan allows them.
void App::disable_desktop_warping() {
    // Teardown comes first. After it, the outputs keep running on the chosen source only if that
    // source has a picture and a non-desktop plan succeeds.
    tear_down_desktop_warping();
    clear_status();
    if (!source_ready()) {
        stop_outputs();
        return set_status(
            "Outputs stopped: the source has no picture. Start capture, then start "
            "the outputs.",
            false);
    }
    refresh_displays();
    if (auto plan = plan_outputs(false); !plan) {
        stop_outputs();
        return set_status("Outputs stopped. " + plan.error(), true);
    }
    // run.projected is set here so output_pass draws the chosen source again at the next repaint.
    run.projected = sources.source_kind;
    host_.request_repaint(std::chrono::milliseconds{0});
}

void App::tear_down_desktop_warping() {
    // Precondition: run.desktop_warping holds a value, because it is dereferenced without a check.
    // The optional is emptied before sync_console_affinity runs, so the affinity it picks no
    // longer counts desktop warping.
    DesktopWarping warping = std::move(*run.desktop_warping);
    run.desktop_warping.reset();
    // Each overlay slot is removed from the renderer before its capture stops.
    for (const auto& [output_id, entry] : warping.captures)
        renderer_.remove_source(SourceSlot::overlay(output_id));
    sync_console_affinity();
    for (auto& entry : warping.captures)
        entry.second.capture->stop();
}

void App::stop_desktop_warping(const std::string& reason) {
    // stop_outputs also tears down desktop warping, so only the reason still needs reporting.
    stop_outputs();
    set_status("Desktop warping stopped. " + reason, true);
}

Status App::sync_desktop_captures(DesktopWarping& warping,
                                  const std::vector<OutputPlanEntry>& plan) {
    // Keeps a capture only if some plan entry has the same output id on the same display. Any
    // other capture has its overlay slot removed and is stopped.
    std::erase_if(warping.captures, [&](auto& entry) {
        const bool retained =
            std::any_of(plan.begin(), plan.end(), [&](const OutputPlanEntry& planned) {
                return project.outputs[planned.output_index].id == entry.first &&
                       same_display(planned.display, entry.second.display);
            });
        if (retained)
            return false;
        renderer_.remove_source(SourceSlot::overlay(entry.first));
        entry.second.capture->stop();
        return true;
    });
    // Starts a capture for each planned output that has none. The first start that fails returns
    // its error, and the captures started before it stay in warping for the caller to stop.
    for (const OutputPlanEntry& planned : plan) {
        const std::uint64_t output_id = project.outputs[planned.output_index].id;
        if (warping.captures.contains(output_id))
            continue;
        // The overlay draws the warped desktop, pointer included, from the live screen below: a
        // captured cursor would show twice.
        const CaptureSettings settings{sources.capture_rate, false,
                                       capture_ && capture_->can_hide_capture_border()};
        auto started =
            capture_ ? capture_->start_display_capture(planned.display, settings, host_.waker())
                     : Result<std::unique_ptr<CaptureSession>>(
                           make_error(platform_.capture_unavailable()));
        if (!started)
            return make_error("Could not capture " + planned.display.label + ". " +
                              started.error());
        warping.captures.emplace(
            output_id,
            DesktopWarpCapture{planned.display, std::move(started).value(), host_.now()});
    }
    return ok_status();
}

Status App::poll_desktop_captures() {
    // Precondition: desktop warping is active. The first failing display returns at once, and the
    // displays after it are not polled on this pass.
    for (auto& [output_id, entry] : run.desktop_warping->captures) {
        CaptureSession& capture = *entry.capture;
        if (capture.finished())
            return make_error(
                entry.display.label + ": " +
                capture.end_error().value_or(std::string(desktop_.texts().capture_closed)));
        const auto uploaded = upload_latest_frame(capture, SourceSlot::overlay(output_id));
        if (!uploaded)
            return make_error(uploaded.error());
        // An uploaded frame ends the first-frame wait. After that, frame gaps never raise an error
        // here; only a capture that has never delivered can time out past FIRST_FRAME_PATIENCE.
        if (uploaded.value()) {
            entry.first_frame_wait.reset();
        } else if (entry.first_frame_wait &&
                   host_.now() - *entry.first_frame_wait > FIRST_FRAME_PATIENCE) {
            return make_error("No desktop frames from " + entry.display.label + ".");
        }
    }
    // The repaint request keeps polling going while no other event arrives.
    host_.request_repaint(CAPTURE_POLL_DELAY);
    return ok_status();
}

void App::show_desktop_overlays(FrameServices& frame, const std::vector<OutputPlanEntry>& plan,
                                bool tick) {
    const bool corrected = correction_for(SourceKind::DesktopCapture);
    // Bypassed: no overlay at all, so the plain desktop shows; the captures keep running.
    if (!corrected && !run.blackout)
        return;
    const std::optional<DisplayInfo> target =
        alignment.alignment_active ? alignment_target() : std::nullopt;
    const auto console_monitor = desktop_.window_monitor(console_window_);
    for (const OutputPlanEntry& entry : plan) {
        const Output& output = project.outputs[entry.output_index];
        const DisplayInfo& display = entry.display;
        // Alignment windows take the displays' place; until its capture delivers, a display
        // shows the plain desktop.
        if ((target && !is_desktop_source(display.id)) ||
            !run.desktop_warping->has_frames(output.id))
            continue;
        const WindowRequest request = output_window_request(
            OutputWindowKind::DesktopWarp, output.id, desktop_.process_id(), display.rect(),
            output_window_topmost(display.monitor,
                                  console_monitor ? console_monitor.value() : MonitorHandle{},
                                  std::nullopt));
        // A blackout gives no draw, so the window is shown but left blank.
        const std::optional<ProjectionDraw> draw =
            run.blackout
                ? std::nullopt
                : std::optional<ProjectionDraw>(ProjectionDraw{
                      &output, DrawParams{SourceSlot::overlay(output.id), true, true, true},
                      std::uint32_t(display.width), std::uint32_t(display.height)});
        frame.show_window(request, [&draw](WindowFrame& window) {
            if (draw)
                window.draw_projection({{0.0f, 0.0f}, window.size()}, *draw);
        });
        // The true argument marks this as a desktop-warp overlay. The follow-up decides whether to
        // retry placement soon or to stop every output.
        const PlacementFollowUp follow_up = overlay_follow_up(
            style_overlay(desktop_, request.title, display, console_window_, true, tick), display,
            tick);
        if (follow_up.retry_soon)
            host_.request_repaint(PLACEMENT_RETRY_DELAY);
        if (follow_up.stop_outputs) {
            // The first stop ends the loop, so the later displays are not shown this frame.
            stop_outputs();
            return set_status(*follow_up.stop_outputs, true);
        }
    }
}

}  // namespace lumivane
