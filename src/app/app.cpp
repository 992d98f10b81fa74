/*
 * Builds the App from its services and finishes start-up, derives the run states and texts the
 * console shows, keeps the status line, refreshes displays and app windows, validates the enabled
 * outputs into a plan, and applies small console changes. The constructor only wires services and
 * shortcuts; `start_up` must follow it, since it picks the pattern, lists the displays, places the
 * first output and only then takes the saved snapshot. Every derived state reads `run`, `sources`,
 * `alignment` and the per-source correction flags, so it is recomputed each frame rather than
 * stored.
 */
#include "app/app.h"

#include <algorithm>
#include <utility>

#include "project/project_file.h"
#include "render/calibration.h"

namespace lumivane {
// OutputsOff breaks to the shared return, so any value outside the listed cases also reads
// "OUTPUTS OFF".
std::string_view banner_text(OutputState state) {
    switch (state) {
        case OutputState::Alignment:
            return "ALIGNMENT";
        case OutputState::Blackout:
            return "BLACKOUT";
        case OutputState::DesktopWarpingStarting:
            return "STARTING DESKTOP WARPING";
        case OutputState::DesktopWarpingActive:
            return "DESKTOP WARPING ACTIVE";
        case OutputState::DesktopWarpingBypassed:
            return "DESKTOP WARPING BYPASSED";
        case OutputState::OutputsActive:
            return "OUTPUTS ACTIVE";
        case OutputState::OutputsOff:
            break;
    }
    return "OUTPUTS OFF";
}

std::string_view warping_status_text(WarpingStatus status) {
    switch (status) {
        case WarpingStatus::Disabled:
            return "DISABLED";
        case WarpingStatus::Starting:
            return "STARTING";
        case WarpingStatus::Bypassed:
            return "BYPASSED";
        case WarpingStatus::Enabled:
            break;
    }
    return "ENABLED";
}

// Without a registered system-wide shortcut the help window names the console key instead.
std::pair<std::string, std::string> shortcut_labels(const Shortcuts& shortcuts) {
    return {shortcuts.bypass_shortcut_registered ? shortcuts.bypass_keys : "F8 in console",
            shortcuts.stop_shortcut_registered ? shortcuts.stop_keys : "F9 in console"};
}

// `saved_project` copies `project`, so a new App starts without unsaved changes.
App::App(AppServices services)
    : project(new_project()),
      saved_project(project),
      platform_(services.platform),
      desktop_(services.platform.desktop()),
      renderer_(services.renderer),
      host_(services.host),
      console_window_(services.console_window),
      hotkeys_(services.platform.start_hotkeys(services.host.waker())),
      display_watch_(services.platform.watch_displays(services.host.waker())),
      termination_(services.platform.watch_termination(services.host.waker())),
      capture_(services.platform.capture()),
      cameras_(services.platform.cameras()),
      dialogs_(services.platform.dialogs()) {
    displays.last_refresh = host_.now();
    edit_history_.reset(project);
    // The hotkey listener may be absent; the shortcuts then stay unregistered with empty keys,
    // which makes the help fall back to console keys and makes `plan_outputs` keep outputs off the
    // console's monitor.
    if (hotkeys_) {
        shortcuts.bypass_shortcut_registered = hotkeys_->toggle_registered();
        shortcuts.stop_shortcut_registered = hotkeys_->stop_registered();
        shortcuts.bypass_keys = hotkeys_->keys(Hotkey::ToggleCorrections);
        shortcuts.stop_keys = hotkeys_->keys(Hotkey::StopEverything);
    }
}

// Displays are refreshed before `assign_first_output` reads them, and the snapshot and history
// reset come last, so the automatic assignment counts neither as unsaved nor as an undo step.
void App::start_up() {
    show_pattern(0);
    refresh_displays();
    assign_first_output();
    saved_project = project;
    edit_history_.reset(project);
}

// With displays [A primary, B, C] the desktop source becomes A and the first output B; with only
// [A] both use A; an empty list changes nothing.
void App::assign_first_output() {
    const std::vector<DisplayInfo>& listed = displays.displays;
    if (listed.empty())
        return;
    sources.desktop_source = listed.front().id;
    const auto non_primary =
        std::find_if(listed.begin(), listed.end(), [](const DisplayInfo& d) { return !d.primary; });
    const DisplayInfo& target = non_primary != listed.end() ? *non_primary : listed.front();
    project.outputs.front().display = target.id;
    console.selected_display = target.id;
}

// ---------------------------------------------------------------------------------------------
// Derived state

OutputState App::output_state() const {
    // First match wins: alignment hides blackout, blackout hides desktop warping, which hides
    // plain running outputs.
    if (alignment.alignment_active)
        return OutputState::Alignment;
    if (run.blackout)
        return OutputState::Blackout;
    // With desktop correction off this reads bypassed even before any capture has delivered a
    // frame.
    if (run.desktop_warping) {
        if (!correction_for(SourceKind::DesktopCapture))
            return OutputState::DesktopWarpingBypassed;
        return run.desktop_warping->all_have_frames() ? OutputState::DesktopWarpingActive
                                                      : OutputState::DesktopWarpingStarting;
    }
    if (run.outputs_active)
        return OutputState::OutputsActive;
    return OutputState::OutputsOff;
}

WarpingStatus App::window_warping_status() const {
    // Window warping needs the outputs running on a live window capture, with desktop warping off.
    if (run.desktop_warping || sources.source_kind != SourceKind::WindowCapture ||
        !run.outputs_active || !sources.live_capture)
        return WarpingStatus::Disabled;
    if (sources.first_frame_wait)
        return WarpingStatus::Starting;
    return correction_for(SourceKind::WindowCapture) ? WarpingStatus::Enabled
                                                     : WarpingStatus::Bypassed;
}

WarpingStatus App::desktop_warping_status() const {
    if (!run.desktop_warping)
        return WarpingStatus::Disabled;
    if (!correction_for(SourceKind::DesktopCapture))
        return WarpingStatus::Bypassed;
    return run.desktop_warping->all_have_frames() ? WarpingStatus::Enabled
                                                  : WarpingStatus::Starting;
}

// Same conditions as `window_warping_status` giving Enabled, except it ignores `first_frame_wait`,
// so it is already true while the status reads Starting.
bool App::window_warping_on() const {
    return !run.desktop_warping && sources.source_kind == SourceKind::WindowCapture &&
           sources.live_capture && run.outputs_active && correction_for(SourceKind::WindowCapture);
}

bool App::unsaved() const {
    // The source is compared as the file would keep it, with an empty path for an untitled
    // project, so changing only the source also marks the project unsaved.
    return project != saved_project ||
           project_source(project_path.value_or(std::filesystem::path())) != saved_source;
}

std::string App::project_name() const {
    if (!project_path)
        return "Untitled";
    const std::string name = display_file_name(*project_path);
    // An empty name, or one containing that byte sequence, shows as "Untitled".
    return name.empty() || name.find("\xef\xbf\xbd") != std::string::npos ? "Untitled" : name;
}

std::string App::window_title() const {
    return project_name() + (unsaved() ? " *" : "") + " \u2014 Lumivane";
}

std::string App::live_source_line() const {
    // Desktop warping takes precedence over the chosen source; a live capture still waiting for
    // its first frame says so before its size is known.
    if (run.desktop_warping)
        return run.desktop_warping->all_have_frames() ? "Assigned desktops"
                                                      : "Waiting for desktop frames";
    // Named as the source chooser names it, then which image.
    if (sources.source_kind == SourceKind::CalibrationImage)
        return std::string(
                   source_kind_labels[static_cast<std::size_t>(SourceKind::CalibrationImage)]) +
               " \xc2\xb7 " + sources.calibration_label;
    if (sources.live_capture && sources.first_frame_wait)
        return "Waiting for frames";
    if (sources.live_capture)
        return "Live \xc2\xb7 " + sources.source_label + " \xc2\xb7 " +
               std::to_string(sources.live_capture->width) + " \xc3\x97 " +
               std::to_string(sources.live_capture->height);
    return "Capture stopped";
}

// ---------------------------------------------------------------------------------------------
// Status

void App::set_status(std::string text, bool is_error) {
    console.status = std::move(text);
    console.status_is_error = is_error;
    console.status_tells_saved_state = false;
}

// `set_status` clears the saved-state flag, so the flag must be set after it.
void App::set_saved_state_status(std::string text) {
    set_status(std::move(text), false);
    console.status_tells_saved_state = true;
}

void App::clear_status() {
    console.status.reset();
    console.status_is_error = false;
    console.status_tells_saved_state = false;
}

// Removes a "saved" message once an edit makes it untrue; any other status stays.
void App::drop_stale_saved_status() {
    if (console.status_tells_saved_state && unsaved())
        clear_status();
}

// ---------------------------------------------------------------------------------------------
// Displays and windows

void App::refresh_displays() {
    // Qualified with the namespace because the member of the same name hides the free function;
    // unqualified, this would call itself.
    const Status refreshed = lumivane::refresh_displays(desktop_, displays, host_.now());
    if (!refreshed)
        set_status(refreshed.error(), true);
}

void App::refresh_app_windows() {
    // Without a capture service the platform's own reason completes the message.
    if (!capture_) {
        set_status("Could not list app windows. " + platform_.capture_unavailable(), true);
        return;
    }
    auto listed = capture_->list_app_windows();
    if (!listed) {
        set_status("Could not list app windows. " + listed.error(), true);
        return;
    }
    sources.app_windows = std::move(listed).value();
}

// Walks the outputs in project order and returns the first problem found; each entry keeps its
// index into `project.outputs`.
Result<std::vector<OutputPlanEntry>> App::plan_outputs(bool for_desktop_warping) {
    std::vector<OutputPlanEntry> plan;
    // The console's monitor is looked up at most once, and only when the stop shortcut is missing;
    // a failed lookup compares as a default handle.
    std::optional<MonitorHandle> console_monitor;
    const Output* left_dark = nullptr;
    for (std::size_t i = 0; i < project.outputs.size(); ++i) {
        const Output& output = project.outputs[i];
        if (!output.enabled)
            continue;
        const auto display = resolve_output_display(displays.displays, output.display.value_or(""));
        // Outputs left dark after opening a project are skipped while their display is missing;
        // the first one is remembered for the error below.
        if (!display && run.unshown_outputs.contains(output.id)) {
            left_dark = left_dark ? left_dark : &output;
            continue;
        }
        if (!display)
            return make_error("Assign an available display to " + output.name + ".");
        // A desktop capture may not be projected onto its own source display, except under desktop
        // warping, where each display captures itself.
        if (!for_desktop_warping && sources.source_kind == SourceKind::DesktopCapture &&
            sources.desktop_source == display->id)
            return make_error(display->label +
                              " is the desktop source. Choose a separate output display.");
        // Two enabled outputs on display X give "X is assigned to more than one projector." at the
        // second.
        if (std::any_of(plan.begin(), plan.end(),
                        [&](const OutputPlanEntry& e) { return e.display.id == display->id; }))
            return make_error(display->label + " is assigned to more than one projector.");
        // Without the global stop shortcut only the console key can stop the outputs, so no output
        // may cover the editor's monitor.
        if (!for_desktop_warping && !shortcuts.stop_shortcut_registered) {
            if (!console_monitor) {
                const auto monitor = desktop_.window_monitor(console_window_);
                console_monitor = monitor ? monitor.value() : MonitorHandle{};
            }
            if (*console_monitor == display->monitor)
                return make_error(
                    "The global stop shortcut is in use. Assign a display away from this editor.");
        }
        plan.push_back({i, *display});
    }
    // When every enabled output was skipped as dark, the error names the first of them rather than
    // asking to enable one.
    if (plan.empty() && left_dark)
        return make_error("Assign an available display to " + left_dark->name + ".");
    if (plan.empty())
        return make_error("Enable at least one projector.");
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Changes made from the console

void App::set_correction(SourceKind kind, bool on) {
    correction_for(kind) = on;
}

void App::set_output_enabled(std::size_t output_index, bool enabled) {
    // An index past the last output is ignored.
    if (output_index < project.outputs.size())
        project.outputs[output_index].enabled = enabled;
}

void App::choose_desktop_source(const std::string& display_id) {
    // Choosing any source drops the unfound one the opened file named, so the next save keeps the
    // new choice.
    sources.desktop_source = display_id;
    sources.missing_source.reset();
}

void App::choose_window_source(NativeWindow window) {
    sources.window_source = window;
    sources.missing_source.reset();
}

void App::set_capture_rate(std::uint32_t rate) {
    // Zero is ignored and a rate above MAX_CAPTURE_RATE is cut to it; the missing source is
    // dropped either way.
    if (rate > 0)
        sources.capture_rate = std::min(rate, MAX_CAPTURE_RATE);
    sources.missing_source.reset();
}

void App::set_capture_cursor(bool on) {
    sources.capture_cursor = on;
    sources.missing_source.reset();
}

}  // namespace lumivane
