// The run states of the outputs: the plan, starting and stopping, blackout, the correction
// switches, window and desktop warping, and which projector shows on which display.

#include <algorithm>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/output_windows.h"
#include "editor/canvas.h"

namespace lumivane {

// ---------------------------------------------------------------------------------------------
// Run states

void App::stop_outputs() {
    // Clears every run state, including blackout and the outputs left out for missing displays.
    // Desktop warping is torn down only if it is active.
    run.outputs_active = false;
    run.blackout = false;
    run.projected.reset();
    run.unshown_outputs.clear();
    if (run.desktop_warping)
        tear_down_desktop_warping();
}

bool App::console_excluded_from_capture() const {
    // The console is hidden from capture during desktop warping, or while a live desktop capture
    // runs as the source.
    return run.desktop_warping ||
           (sources.source_kind == SourceKind::DesktopCapture && sources.live_capture);
}

DisplayAffinity App::wanted_console_affinity() const {
    return console_excluded_from_capture() ? DisplayAffinity::ExcludedFromCapture
                                           : DisplayAffinity::Visible;
}

void App::sync_console_affinity() {
    // A refusal leaves the console as it is; nothing to report here.
    (void)ensure_affinity(desktop_, console_window_, wanted_console_affinity());
}

void App::toggle_outputs() {
    // Starting needs a calibration image or a running live capture. Otherwise the console switches
    // to Settings with a hint.
    if (run.outputs_active) {
        stop_outputs();
        return;
    }
    if (sources.source_kind == SourceKind::CalibrationImage || sources.live_capture) {
        refresh_displays();
        // The plan is checked without desktop warping, and a failure leaves the outputs off.
        auto plan = plan_outputs(false);
        if (!plan)
            return set_status(plan.error(), true);
        run.outputs_active = true;
        run.blackout = false;
        clear_status();
        host_.request_repaint(std::chrono::milliseconds{0});
        return;
    }
    console.console_tab = ConsoleTab::Settings;
    set_status("Start capture, then start the outputs.", false);
}

void App::toggle_blackout() {
    // Blackout changes only while the outputs run, and stop_outputs resets it to off.
    if (run.outputs_active)
        run.blackout = !run.blackout;
}

void App::toggle_correction() {
    // During desktop warping the switch acts on the desktop-capture correction, whatever source is
    // chosen.
    const SourceKind kind = run.desktop_warping ? SourceKind::DesktopCapture : sources.source_kind;
    correction_for(kind) = !correction_for(kind);
}

void App::stop_everything() {
    if (alignment.alignment_active)
        exit_alignment();
    stop_outputs();
}

void App::toggle_window_warping() {
    // Turning window warping off stops both the outputs and the live capture.
    if (window_warping_on()) {
        stop_outputs();
        stop_live_capture();
        clear_status();
        return;
    }
    // Desktop warping and window warping exclude each other, so an active desktop warp is stopped
    // first.
    if (run.desktop_warping)
        stop_outputs();
    set_source_kind(SourceKind::WindowCapture);
    // With no running capture, the chosen window must be capturable. If not, the choice is dropped
    // and the window list is refreshed.
    if (!sources.live_capture) {
        const bool usable =
            sources.window_source && capture_ && capture_->is_capturable(*sources.window_source);
        if (!usable) {
            sources.window_source.reset();
            refresh_app_windows();
            console.console_tab = ConsoleTab::Settings;
            return set_status("Choose an app window, then click Enable Window warping.", false);
        }
    }
    refresh_displays();
    auto plan = plan_outputs(false);
    if (!plan)
        return set_status(plan.error(), true);
    const bool were_active = run.outputs_active;
    if (!sources.live_capture)
        start_live_capture();
    if (!sources.live_capture)
        return;
    if (alignment.alignment_active)
        exit_alignment();
    correction_for(SourceKind::WindowCapture) = true;
    run.outputs_active = true;
    // Blackout is kept when the outputs were already running and cleared only on a fresh start.
    if (!were_active)
        run.blackout = false;
    clear_status();
    host_.request_repaint(std::chrono::milliseconds{0});
}

void App::toggle_desktop_warping() {
    if (run.desktop_warping)
        disable_desktop_warping();
    else
        enable_desktop_warping();
}

std::string App::keep_outputs_for_new_project() {
    // Returns a message for the status line, or an empty string. The ids recorded here are the
    // enabled outputs whose display no longer resolves.
    run.unshown_outputs.clear();
    if (!run.outputs_active)
        return {};
    refresh_displays();
    std::string unshown;
    for (const Output& output : project.outputs) {
        if (!output.enabled ||
            resolve_output_display(displays.displays, output.display.value_or("")))
            continue;
        run.unshown_outputs.insert(output.id);
        unshown += (unshown.empty() ? "" : ", ") + output.name;
    }
    // The plan is checked again in the current warping mode, and a failure stops the outputs.
    if (const auto plan = plan_outputs(run.desktop_warping.has_value()); !plan) {
        stop_outputs();
        return "Outputs stopped. " + plan.error();
    }
    return unshown.empty() ? std::string() : "Not shown, display missing: " + unshown + ".";
}

// ---------------------------------------------------------------------------------------------
// Display assignment

std::optional<std::size_t> App::projector_of(std::string_view display_id) const {
    // Returns the first output assigned to that display, or nullopt if none is. Unassigned outputs
    // never match.
    for (std::size_t i = 0; i < project.outputs.size(); ++i)
        if (project.outputs[i].display == display_id)
            return i;
    return std::nullopt;
}

void App::select_display(const std::string& id) {
    console.selected_display = id;
    const auto projector = projector_of(id);
    // The projector is selected only when it differs from the current selection, so reselecting
    // does nothing.
    if (projector && *projector != alignment.selected_output)
        select_output(*projector);
}

bool App::ensure_output_for_display(const std::string& id) {
    // The order is: an output that already shows this display; otherwise a refusal while running;
    // then the first unassigned output; then a new output if an id is free.
    if (projector_of(id)) {
        select_display(id);
        return true;
    }
    if (run.outputs_active) {
        set_status("Stop the outputs before assigning a display.", false);
        return false;
    }
    for (auto& output : project.outputs) {
        if (!output.display) {
            output.display = id;
            select_display(id);
            return true;
        }
    }
    if (const auto next = next_output_id(project)) {
        Output output = new_output(*next);
        output.display = id;
        project.outputs.push_back(std::move(output));
        select_display(id);
        return true;
    }
    set_status("The project has reached its projector limit.", true);
    return false;
}

void App::move_output_to_display(std::size_t output_index, const std::string& id) {
    // An index out of range is ignored. Any other output on the same display keeps its assignment.
    if (output_index >= project.outputs.size())
        return;
    project.outputs[output_index].display = id;
    select_display(id);
}

void App::remove_projector(std::size_t output_index) {
    if (output_index >= project.outputs.size())
        return;
    // The renderer's resources are dropped while the output, and with it its id, still exists.
    renderer_.remove_output(project.outputs[output_index].id);
    project.outputs.erase(project.outputs.begin() + static_cast<std::ptrdiff_t>(output_index));
    // The project never ends up empty: a fresh output with id 1 replaces the last one removed.
    if (project.outputs.empty())
        project.outputs.push_back(new_output(1));
    // The selection is clamped. For example, with 3 outputs and index 2 selected, removing index 2
    // gives min(2, 1) = 1.
    alignment.selected_output = std::min(alignment.selected_output, project.outputs.size() - 1);
}

void App::output_pass(FrameServices& frame) {
    if (source_ready())
        run.projected = sources.source_kind;
    // This returns when there is neither desktop warping nor a projected source, so no window is
    // shown.
    if (!run.desktop_warping && !run.projected)
        return;

    bool tick = false;
    // Displays are re-read only on a display tick, and placement checks that judge a window use
    // that tick.
    if (display_refresh_due(displays, host_.now())) {
        refresh_displays();
        tick = true;
    }
    // The repaint request keeps the display ticks coming while the outputs run.
    host_.request_repaint(DISPLAY_TICK_DELAY);

    auto plan = plan_outputs(run.desktop_warping.has_value());
    if (!plan) {
        stop_outputs();
        return set_status("Outputs stopped. " + plan.error(), true);
    }
    // A left-out output whose display came back shows again, and stops the outputs as any other
    // when its display goes. Its window is new at this display tick: its placement gets until the
    // next one.
    std::set<std::uint64_t> returned;
    // An output that reappears in the plan leaves the unshown set and is marked as returned for
    // this pass.
    for (const OutputPlanEntry& entry : plan.value())
        if (run.unshown_outputs.erase(project.outputs[entry.output_index].id))
            returned.insert(project.outputs[entry.output_index].id);
    // Desktop warping takes over the whole pass, and the source windows below are not shown.
    if (run.desktop_warping) {
        if (const Status synced = sync_desktop_captures(*run.desktop_warping, plan.value());
            !synced)
            return stop_desktop_warping(synced.error());
        return show_desktop_overlays(frame, plan.value(), tick);
    }

    // The single correction switch of the projected source sets all three correction flags.
    const bool corrected = correction_for(*run.projected);
    const SourceSlot slot = *run.projected == SourceKind::CalibrationImage
                                ? SourceSlot::calibration()
                                : SourceSlot::capture();
    const auto console_monitor = desktop_.window_monitor(console_window_);
    const std::optional<DisplayInfo> target =
        alignment.alignment_active ? alignment_target() : std::nullopt;
    std::optional<MonitorHandle> floating_monitor;
    // The monitor of the floating alignment window is passed to the topmost choice, so output
    // windows there can stay below it.
    if (alignment.alignment_active && alignment.editor.alignment_window_visible)
        if (const auto floating = desktop_.find_own_window(FLOATING_WINDOW_TITLE))
            if (const auto monitor = desktop_.window_monitor(*floating))
                floating_monitor = monitor.value();
    std::optional<MonitorHandle> captured_window_monitor;
    // The monitor of the captured window decides which display gets an overlay instead of a plain
    // output window.
    if (sources.source_kind == SourceKind::WindowCapture && sources.window_source)
        if (const auto monitor = desktop_.window_monitor(*sources.window_source))
            captured_window_monitor = monitor.value();

    for (const OutputPlanEntry& entry : plan.value()) {
        const Output& output = project.outputs[entry.output_index];
        const DisplayInfo& display = entry.display;
        // Alignment windows take the displays' place, except over a display being captured.
        if (target && !is_desktop_source(display.id))
            continue;
        const OutputWindowKind kind =
            output_window_kind(false, captured_window_monitor, display.monitor);
        const bool overlay = kind != OutputWindowKind::Output;
        const WindowRequest request = output_window_request(
            kind, output.id, desktop_.process_id(), display.rect(),
            output_window_topmost(display.monitor,
                                  console_monitor ? console_monitor.value() : MonitorHandle{},
                                  floating_monitor));
        const std::optional<ProjectionDraw> draw =
            run.blackout ? std::nullopt
                         : std::optional<ProjectionDraw>(ProjectionDraw{
                               &output, placed(DrawParams{slot, corrected, corrected, corrected}),
                               std::uint32_t(display.width), std::uint32_t(display.height)});
        // Identification draws only on full output windows, never on overlays.
        const bool identify = alignment.editor.identify_projectors && !overlay;
        frame.show_window(request, [&draw, &output, overlay, identify](WindowFrame& window) {
            const RectF area{{0.0f, 0.0f}, window.size()};
            if (draw)
                window.draw_projection(area, *draw);
            if (identify)
                draw_identification(window, area, output);
            // The pointer stays visible over an overlay, where the operator keeps working.
            if (!overlay)
                window.set_pointer_shape(PointerShape::Hidden);
        });
        // A window-warp overlay lies over the captured window itself: it must not leave out of
        // captures what it shows, or the capture would see through it.
        const PlacementFollowUp follow_up =
            overlay ? overlay_follow_up(style_overlay(desktop_, request.title, display,
                                                      console_window_, false, tick),
                                        display, tick)
                    : placement_follow_up(
                          place_output_window(desktop_, request.title, display, request.topmost),
                          tick && !returned.contains(output.id));
        if (follow_up.retry_soon)
            host_.request_repaint(PLACEMENT_RETRY_DELAY);
        if (follow_up.stop_outputs) {
            // The first stop ends the loop, so the later outputs are not shown this frame.
            stop_outputs();
            return set_status(*follow_up.stop_outputs, true);
        }
    }
}

}  // namespace lumivane
