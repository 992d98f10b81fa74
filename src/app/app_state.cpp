/*
 * Builds the App from platform services and holds its console-facing logic: derived banner and
 * warping states, status text, display and window lists, output planning, run-state switches,
 * project files and display assignment. The sources, run, console and alignment fields are shared
 * across these methods: switches such as toggle_outputs and toggle_window_warping check them
 * through plan_outputs before setting run.outputs_active, and set_status and clear_status write
 * the one status line they report through. A project counts as unsaved by comparing it with
 * saved_project, which construction, start_up, opening and saving reset. start_up must follow
 * construction, so the first pattern, the display list and the first output exist before the
 * project is marked saved.
 */
#include "app/app_state.h"

#include <algorithm>
#include <utility>

#include "project/project_file.h"
#include "render/calibration.h"

namespace lumivane {
// OutputsOff breaks out of the switch to the closing return, which also covers any value outside
// the listed cases.
std::string_view banner_text(OutputState state) {
    switch (state) {
        case OutputState::Alignment: return "ALIGNMENT";
        case OutputState::Blackout: return "BLACKOUT";
        case OutputState::DesktopWarpingStarting: return "STARTING DESKTOP WARPING";
        case OutputState::DesktopWarpingActive: return "DESKTOP WARPING ACTIVE";
        case OutputState::DesktopWarpingBypassed: return "DESKTOP WARPING BYPASSED";
        case OutputState::OutputsActive: return "OUTPUTS ACTIVE";
        case OutputState::OutputsOff: break;
    }
    return "OUTPUTS OFF";
}

// Enabled, and any unlisted value, reaches the closing return.
std::string_view warping_status_text(WarpingStatus status) {
    switch (status) {
        case WarpingStatus::Disabled: return "DISABLED";
        case WarpingStatus::Starting: return "STARTING";
        case WarpingStatus::Bypassed: return "BYPASSED";
        case WarpingStatus::Enabled: break;
    }
    return "ENABLED";
}

// When a global hotkey could not be registered, its label names the in-console key instead.
std::pair<std::string, std::string> shortcut_labels(const Shortcuts& shortcuts) {
    return {shortcuts.bypass_shortcut_registered ? shortcuts.bypass_keys : "F8 in console",
            shortcuts.stop_shortcut_registered ? shortcuts.stop_keys : "F9 in console"};
}

// saved_project starts as a copy of the new project, so a fresh App has no unsaved changes;
// hotkeys and display watching receive the host's waker.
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
      capture_(services.platform.capture()),
      dialogs_(services.platform.dialogs()) {
    displays.last_refresh = host_.now();
    edit_history_.reset(project);
    // Without a hotkey service the shortcut fields keep their defaults, and shortcut_labels falls
    // back to the console keys.
    if (hotkeys_) {
        shortcuts.bypass_shortcut_registered = hotkeys_->toggle_registered();
        shortcuts.stop_shortcut_registered = hotkeys_->stop_registered();
        shortcuts.bypass_keys = hotkeys_->keys(Hotkey::ToggleCorrections);
        shortcuts.stop_keys = hotkeys_->keys(Hotkey::StopEverything);
    }
}

// The display list must be filled before assign_first_output picks from it; marking the project
// saved and resetting history last keeps these start-up assignments from counting as edits.
void App::start_up() {
    show_pattern(0);
    refresh_displays();
    assign_first_output();
    saved_project = project;
    edit_history_.reset(project);
}

// The first listed display becomes the desktop source and the first non-primary one the first
// output; with displays [primary A, B] the source is A and the output B, and with only A both use
// A.
void App::assign_first_output() {
    const std::vector<DisplayInfo>& listed = displays.displays;
    if (listed.empty()) return;
    sources.desktop_source = listed.front().id;
    const auto non_primary = std::find_if(listed.begin(), listed.end(), [](const DisplayInfo& d) { return !d.primary; });
    const DisplayInfo& target = non_primary != listed.end() ? *non_primary : listed.front();
    project.outputs.front().display = target.id;
    console.selected_display = target.id;
}

// ---------------------------------------------------------------------------------------------
// Derived state

OutputState App::output_state() const {
    // Checked in priority order: alignment outranks blackout, which outranks desktop warping and
    // then plain running outputs.
    if (alignment.alignment_active) return OutputState::Alignment;
    if (run.blackout) return OutputState::Blackout;
    if (run.desktop_warping) {
        // With correction off the state is bypassed whether or not frames have arrived.
        if (!correction_for(SourceKind::DesktopCapture)) return OutputState::DesktopWarpingBypassed;
        return run.desktop_warping->all_have_frames() ? OutputState::DesktopWarpingActive
                                                          : OutputState::DesktopWarpingStarting;
    }
    if (run.outputs_active) return OutputState::OutputsActive;
    return OutputState::OutputsOff;
}

WarpingStatus App::window_warping_status() const {
    // Window warping needs window capture with a live session and running outputs, and no desktop
    // warping.
    if (run.desktop_warping || sources.source_kind != SourceKind::WindowCapture || !run.outputs_active || !sources.live_capture)
        return WarpingStatus::Disabled;
    if (sources.first_frame_wait) return WarpingStatus::Starting;
    return correction_for(SourceKind::WindowCapture) ? WarpingStatus::Enabled : WarpingStatus::Bypassed;
}

WarpingStatus App::desktop_warping_status() const {
    if (!run.desktop_warping) return WarpingStatus::Disabled;
    if (!correction_for(SourceKind::DesktopCapture)) return WarpingStatus::Bypassed;
    return run.desktop_warping->all_have_frames() ? WarpingStatus::Enabled : WarpingStatus::Starting;
}

bool App::window_warping_on() const {
    return !run.desktop_warping && sources.source_kind == SourceKind::WindowCapture && sources.live_capture && run.outputs_active &&
           correction_for(SourceKind::WindowCapture);
}

// Only the version and the outputs are compared, so changes elsewhere in the project do not mark
// it unsaved.
bool App::unsaved() const {
    if (project.version != saved_project.version) return true;
    if (project.outputs.size() != saved_project.outputs.size()) return true;
    for (std::size_t i = 0; i < project.outputs.size(); ++i)
        if (!(project.outputs[i] == saved_project.outputs[i])) return true;
    return false;
}

std::string App::project_name() const {
    if (!project_path) return "Untitled";
    const std::string name = display_file_name(*project_path);
    // An empty name, or one containing that byte sequence, is shown as "Untitled".
    return name.empty() || name.find("\xef\xbf\xbd") != std::string::npos ? "Untitled" : name;
}

std::string App::live_source_line() const {
    // Desktop warping takes precedence over the chosen source kind in this line.
    if (run.desktop_warping)
        return run.desktop_warping->all_have_frames() ? "Assigned desktops" : "Waiting for desktop frames";
    if (sources.source_kind == SourceKind::CalibrationImage) return sources.calibration_label;
    if (sources.live_capture && sources.first_frame_wait) return "Waiting for frames";
    // A live capture reports its label and the size recorded from its latest frame.
    if (sources.live_capture)
        return "Live \xc2\xb7 " + sources.source_label + " \xc2\xb7 " + std::to_string(sources.live_capture->width) + " \xc3\x97 " +
               std::to_string(sources.live_capture->height);
    return "Capture stopped";
}

// ---------------------------------------------------------------------------------------------
// Status

void App::set_status(std::string text, bool is_error) {
    console.status = std::move(text);
    console.status_is_error = is_error;
}

void App::clear_status() {
    console.status.reset();
    console.status_is_error = false;
}

// ---------------------------------------------------------------------------------------------
// Displays and windows

void App::refresh_displays() {
    // The shared refresh fills displays and stamps it with the current time; only a failure
    // changes the status.
    const Status refreshed = lumivane::refresh_displays(desktop_, displays, host_.now());
    if (!refreshed) set_status(refreshed.error(), true);
}

void App::refresh_app_windows() {
    // Without a capture backend the window list is left as it was and an error is shown.
    if (!capture_) {
        set_status("Could not list app windows. " + std::string(LIVE_CAPTURE_UNAVAILABLE), true);
        return;
    }
    auto listed = capture_->list_app_windows();
    if (!listed) {
        set_status("Could not list app windows. " + listed.error(), true);
        return;
    }
    sources.app_windows = std::move(listed).value();
}

// Builds one entry per enabled output, in project order, stopping at the first rule an output
// breaks; desktop warping skips the checks that concern a desktop source and the console's
// display.
Result<std::vector<OutputPlanEntry>> App::plan_outputs(bool for_desktop_warping) {
    std::vector<OutputPlanEntry> plan;
    std::optional<MonitorHandle> console_monitor;
    for (std::size_t i = 0; i < project.outputs.size(); ++i) {
        const Output& output = project.outputs[i];
        if (!output.enabled) continue;
        const auto display = resolve_output_display(displays.displays, output.display.value_or(""));
        if (!display) return make_error("Assign an available display to " + output.name + ".");
        // A capture source cannot also be projected onto, since the output would appear in its own
        // source.
        if (!for_desktop_warping && sources.source_kind == SourceKind::DesktopCapture && sources.desktop_source == display->id)
            return make_error(display->label + " is the desktop source. Choose a separate output display.");
        // Two enabled outputs resolving to the same display are rejected.
        if (std::any_of(plan.begin(), plan.end(), [&](const OutputPlanEntry& e) { return e.display.id == display->id; }))
            return make_error(display->label + " is assigned to more than one projector.");
        // Without the global stop shortcut the stop key works only in the console, so no output
        // may cover the console's monitor.
        if (!for_desktop_warping && !shortcuts.stop_shortcut_registered) {
            if (!console_monitor) {
                const auto monitor = desktop_.window_monitor(console_window_);
                // The console's monitor is looked up once per plan; an unknown monitor becomes a
                // default handle.
                console_monitor = monitor ? monitor.value() : MonitorHandle{};
            }
            if (*console_monitor == display->monitor)
                return make_error("The global stop shortcut is in use. Assign a display away from this editor.");
        }
        // Each entry keeps the output's index in project.outputs with its resolved display.
        plan.push_back({i, *display});
    }
    if (plan.empty()) return make_error("Enable at least one projector.");
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Run states

void App::stop_outputs() {
    // Stopping clears blackout too, so the next start begins unblanked.
    run.outputs_active = false;
    run.blackout = false;
    if (run.desktop_warping) tear_down_desktop_warping();
}

Status App::set_console_affinity(DisplayAffinity affinity) {
    return desktop_.set_display_affinity(console_window_, affinity);
}

void App::sync_console_affinity() {
    // The console is excluded while desktop warping runs or a desktop capture is live, and visible
    // otherwise.
    const bool exclude = run.desktop_warping || (sources.source_kind == SourceKind::DesktopCapture && sources.live_capture);
    const DisplayAffinity wanted = exclude ? DisplayAffinity::ExcludedFromCapture : DisplayAffinity::Visible;
    const auto current = desktop_.display_affinity(console_window_);
    // When the current affinity already matches, nothing is set; an unreadable affinity is set
    // anyway.
    if (current && current.value() == wanted) return;
    (void)set_console_affinity(wanted);  // a refusal leaves the console as it is; nothing to report here
}

void App::set_source_kind(SourceKind kind) {
    if (kind == sources.source_kind) return;
    // Outputs and desktop warping end before the capture of the old kind is stopped.
    run.outputs_active = false;
    run.blackout = false;
    if (run.desktop_warping) tear_down_desktop_warping();
    stop_live_capture();
    sources.source_kind = kind;
    clear_status();
    sources.source_label.clear();
    // Desktop and window kinds refresh their lists; other kinds refresh none here.
    if (kind == SourceKind::DesktopCapture) refresh_displays();
    if (kind == SourceKind::WindowCapture) refresh_app_windows();
}

void App::stop_live_capture() {
    auto capture = std::move(sources.live_capture);
    sources.live_capture.reset();
    // Console affinity and outputs are touched only when a session was actually running.
    if (capture) {
        capture->session->stop();
        sync_console_affinity();
        // Desktop warping shows the projectors' own displays, so it keeps its outputs when capture
        // stops.
        if (!run.desktop_warping) {
            run.outputs_active = false;
            run.blackout = false;
        }
    }
    sources.first_frame_wait.reset();
    // A 1×1 opaque black pixel replaces the last captured picture; the upload result is not
    // checked.
    static constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 255};
    (void)renderer_.upload_source(SourceSlot::capture(), {1, 1, 4, black, PixelOrder::Rgba, false});
}

void App::start_live_capture() {
    if (sources.source_kind == SourceKind::CalibrationImage) return;
    CaptureSettings settings{sources.capture_rate, sources.capture_cursor, capture_ && capture_->can_hide_capture_border()};
    const Waker wake = host_.waker();
    std::string label;
    Result<std::unique_ptr<CaptureSession>> started = make_error(std::string(LIVE_CAPTURE_UNAVAILABLE));
    if (sources.source_kind == SourceKind::DesktopCapture) {
        const auto display = resolve_output_display(displays.displays, sources.desktop_source.value_or(""));
        if (!display) return set_status("Choose an available desktop display.", true);
        if (run.outputs_active && std::any_of(project.outputs.begin(), project.outputs.end(), [&](const Output& o) {
                return o.enabled && o.display == display->id;
            }))
            return set_status("Choose a source display outside the active projector outputs.", true);
        // The affinity is set only when it is not already excluded, and a refusal stops the start
        // with an error.
        const auto current = desktop_.display_affinity(console_window_);
        if (!(current && current.value() == DisplayAffinity::ExcludedFromCapture) &&
            !set_console_affinity(DisplayAffinity::ExcludedFromCapture))
            return set_status("Windows could not exclude this editor from desktop capture.", true);
        label = display->label;
        if (capture_) started = capture_->start_display_capture(*display, settings, wake);
    } else {
        if (!sources.window_source) return set_status("Choose an available app window.", true);
        if (capture_) {
            label = capture_->window_title(*sources.window_source).value_or("App window");
            // The window-warp overlay covers a window on a projector's display: its cursor would be drawn twice.
            if (window_on_an_output_display(*sources.window_source)) settings.cursor = false;
            started = capture_->start_window_capture(*sources.window_source, settings, wake);
        } else {
            label = "App window";
        }
    }
    // Undo the console exclusion when no session started, then report the backend's message.
    if (!started) {
        (void)set_console_affinity(DisplayAffinity::Visible);
        return set_status("Could not start capture. " + started.error(), true);
    }
    // An earlier session is stopped before the new LiveCapture replaces it.
    if (sources.live_capture) sources.live_capture->session->stop();
    sources.live_capture = LiveCapture{std::move(started).value(), 0, 0};
    sources.first_frame_wait = host_.now();
    sources.source_label = std::move(label);
    clear_status();
}

// True when the window's monitor matches the monitor of an enabled output whose display resolves;
// an unknown monitor counts as not on an output.
bool App::window_on_an_output_display(NativeWindow window) {
    const auto monitor = desktop_.window_monitor(window);
    if (!monitor) return false;
    return std::any_of(project.outputs.begin(), project.outputs.end(), [&](const Output& output) {
        const auto display = output.enabled ? resolve_output_display(displays.displays, output.display.value_or(""))
                                            : std::nullopt;
        return display && display->monitor == monitor.value();
    });
}

void App::toggle_outputs() {
    if (run.outputs_active) {
        stop_outputs();
        return;
    }
    // Outputs start only with a calibration image or a live capture; the display list is refreshed
    // first so the plan checks current displays.
    if (sources.source_kind == SourceKind::CalibrationImage || sources.live_capture) {
        refresh_displays();
        auto plan = plan_outputs(false);
        if (!plan) return set_status(plan.error(), true);
        run.outputs_active = true;
        run.blackout = false;
        clear_status();
        // A zero delay asks for an immediate repaint so the outputs appear at once.
        host_.request_repaint(std::chrono::milliseconds{0});
        return;
    }
    // With no source to project, the console switches to Settings and shows a hint.
    console.console_tab = ConsoleTab::Settings;
    set_status("Start capture, then start the outputs.", false);
}

void App::toggle_blackout() {
    // Blackout toggles only while outputs run.
    if (run.outputs_active) run.blackout = !run.blackout;
}

void App::toggle_correction() {
    // During desktop warping the shortcut toggles the desktop correction whatever source kind is
    // chosen.
    const SourceKind kind = run.desktop_warping ? SourceKind::DesktopCapture : sources.source_kind;
    correction_for(kind) = !correction_for(kind);
}

void App::stop_everything() {
    // Alignment is left before outputs stop.
    if (alignment.alignment_active) exit_alignment();
    stop_outputs();
}

void App::toggle_window_warping() {
    // When window warping is on, this turns outputs and capture off instead.
    if (window_warping_on()) {
        run.outputs_active = false;
        run.blackout = false;
        stop_live_capture();
        clear_status();
        return;
    }
    if (run.desktop_warping) stop_outputs();
    // set_source_kind does nothing if window capture is already the kind, so a running window
    // capture is kept.
    set_source_kind(SourceKind::WindowCapture);
    if (!sources.live_capture) {
        // A window counts as usable only when it is chosen, a backend exists and the backend
        // reports it capturable; otherwise the choice is cleared and the list refreshed.
        const bool usable = sources.window_source && capture_ && capture_->is_capturable(*sources.window_source);
        if (!usable) {
            sources.window_source.reset();
            refresh_app_windows();
            console.console_tab = ConsoleTab::Settings;
            return set_status("Choose an app window, then click Enable Window warping.", false);
        }
    }
    refresh_displays();
    // The plan is checked before capture starts, so a bad display assignment starts nothing.
    auto plan = plan_outputs(false);
    if (!plan) return set_status(plan.error(), true);
    const bool were_active = run.outputs_active;
    if (!sources.live_capture) start_live_capture();
    // When start_live_capture fails it has already set the status, so this returns without
    // changing outputs.
    if (!sources.live_capture) return;
    if (alignment.alignment_active) exit_alignment();
    correction_for(SourceKind::WindowCapture) = true;
    run.outputs_active = true;
    // Blackout is cleared only when outputs were not already running.
    if (!were_active) run.blackout = false;
    clear_status();
    host_.request_repaint(std::chrono::milliseconds{0});
}

void App::toggle_desktop_warping() {
    if (run.desktop_warping) disable_desktop_warping();
    else enable_desktop_warping();
}

// ---------------------------------------------------------------------------------------------
// Project files and dialogs

namespace {

// Whether the file's extension is ".lumivane" in any letter case. Compared on the native
// characters: a Windows name need not fit the narrow code page.
bool has_project_extension(const std::filesystem::path& path) {
    // Folds only ASCII capitals, so any other character must match exactly.
    const auto extension = path.extension().native();
    const std::string wanted = "." + std::string(PROJECT_EXTENSION);
    if (extension.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        auto c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
        if (c != static_cast<decltype(c)>(wanted[i])) return false;
    }
    return true;
}

}  // namespace

// A dot after the first character counts as an existing extension and leaves the name as it is;
// "show" gains the project extension, "show.v2" is kept, and ".show" gains it because its only dot
// is the first character.
std::filesystem::path with_project_extension(const std::filesystem::path& chosen) {
    const auto name = chosen.filename().native();
    if (name.find(std::filesystem::path::value_type('.'), 1) != decltype(name)::npos) return chosen;
    std::filesystem::path named = chosen;
    named += "." + std::string(PROJECT_EXTENSION);
    return named;
}

void App::open_dropped_file(const std::filesystem::path& path) {
    // Project files open whatever the source kind; other files load as calibration images only
    // when that is the source kind, else a hint is shown.
    if (has_project_extension(path)) return open_project_file(path);
    if (sources.source_kind == SourceKind::CalibrationImage) return load_calibration_image(path);
    set_status(std::string(DROP_HINT), false);
}

NativeWindow App::dialog_parent() {
    // While the alignment window is shown, dialogs attach to it if it is found; otherwise to the
    // console.
    if (alignment.alignment_active && alignment.editor.alignment_window_visible) {
        if (const auto window = desktop_.find_own_window(FLOATING_WINDOW_TITLE)) return *window;
    }
    return console_window_;
}

bool App::confirm_discard() {
    if (!unsaved()) return true;
    // Without dialogs the question cannot be asked; refusing would leave no way to close.
    if (!dialogs_) return true;
    return dialogs_->ask_yes_no(dialog_parent(), std::string(DISCARD_TITLE), std::string(DISCARD_TEXT));
}

void App::open_project() {
    if (!dialogs_) return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    const FileFilter filter{std::string(PROJECT_FILTER_NAME), {std::string(PROJECT_EXTENSION)}};
    const auto chosen = dialogs_->open_file(dialog_parent(), filter);
    if (chosen) open_project_file(*chosen);
}

void App::save_project(bool save_as) {
    if (project_path && !save_as) return save_project_file(*project_path);
    if (!dialogs_) return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    std::string default_name(UNTITLED_FILE_NAME);
    if (project_path && !project_path->filename().empty()) default_name = display_file_name(*project_path);
    const FileFilter filter{std::string(PROJECT_FILTER_NAME), {std::string(PROJECT_EXTENSION)}};
    const auto chosen = dialogs_->save_file(dialog_parent(), filter, default_name);
    if (chosen) save_project_file(with_project_extension(*chosen));
}

// The file is read before asking to discard, so an unreadable file changes nothing and asks
// nothing.
void App::open_project_file(const std::filesystem::path& path) {
    auto loaded = read_project_file(path);
    if (!loaded) return set_status("Could not open project. " + loaded.error(), true);
    if (!confirm_discard()) return;
    stop_outputs();
    if (alignment.alignment_active) exit_alignment();
    // The old project's outputs are removed from the renderer before the project is replaced.
    for (const auto& output : project.outputs) renderer_.remove_output(output.id);
    alignment.selected_output = 0;
    project = std::move(loaded).value();
    // The opened project is marked saved and its edit history dropped, so it starts with no
    // unsaved changes.
    saved_project = project;
    project_path = path;
    forget_edit_history();
    set_status("Project opened", false);
}

void App::save_project_file(const std::filesystem::path& path) {
    // Validation runs before writing, so an invalid project is never written and the path stays
    // unchanged.
    Status written = validate_project(project);
    if (written) written = platform_.replace_file(path, format_project(project));
    if (!written) return set_status("Could not save project. " + written.error(), true);
    project_path = path;
    saved_project = project;
    set_status("Project saved", false);
}

// ---------------------------------------------------------------------------------------------
// Calibration source

void App::show_pattern(std::size_t index) {
    CalibrationStatus calibration{sources.calibration_label, {}, false};
    lumivane::show_pattern(renderer_, index, calibration);
    sources.calibration_label = calibration.label;
    // An empty status clears the status line; otherwise the result's text and error flag are
    // shown.
    if (calibration.status.empty()) clear_status();
    else set_status(calibration.status, calibration.status_is_error);
}

std::optional<std::filesystem::path> App::pick_calibration_image() {
    if (!dialogs_) {
        set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
        return std::nullopt;
    }
    const FileFilter filter{std::string(CALIBRATION_FILTER_NAME), {"png", "jpg", "jpeg", "bmp", "webp"}};
    return dialogs_->open_file(dialog_parent(), filter);
}

void App::load_calibration_image() {
    if (const auto chosen = pick_calibration_image()) load_calibration_image(*chosen);
}

void App::load_calibration_image(const std::filesystem::path& path) {
    CalibrationStatus calibration{sources.calibration_label, {}, false};
    lumivane::load_calibration_image(renderer_, path, calibration);
    sources.calibration_label = calibration.label;
    set_status(calibration.status, calibration.status_is_error);
}

// ---------------------------------------------------------------------------------------------
// Display assignment

std::optional<std::size_t> App::projector_of(std::string_view display_id) const {
    // Returns the first output assigned to the display, or nothing if none is.
    for (std::size_t i = 0; i < project.outputs.size(); ++i)
        if (project.outputs[i].display == display_id) return i;
    return std::nullopt;
}

void App::select_display(const std::string& id) {
    console.selected_display = id;
    const auto projector = projector_of(id);
    // Selecting a display also selects its projector when it differs from the current one.
    if (projector && *projector != alignment.selected_output) select_output(*projector);
}

// An already assigned display is selected; otherwise the first output without a display takes it,
// then a new output, unless the project has no free id.
bool App::ensure_output_for_display(const std::string& id) {
    if (projector_of(id)) {
        select_display(id);
        return true;
    }
    // Assigning a new display is refused while outputs run; an existing assignment is still
    // selected above.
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
    if (output_index >= project.outputs.size()) return;
    // The display is set without a lookup, so any id is accepted.
    project.outputs[output_index].display = id;
    select_display(id);
}

void App::remove_projector(std::size_t output_index) {
    if (output_index >= project.outputs.size()) return;
    renderer_.remove_output(project.outputs[output_index].id);
    project.outputs.erase(project.outputs.begin() + static_cast<std::ptrdiff_t>(output_index));
    // Removing the last output adds a fresh output 1, so the project never has none.
    if (project.outputs.empty()) project.outputs.push_back(new_output(1));
    // Keeps the selected index within the shortened list.
    alignment.selected_output = std::min(alignment.selected_output, project.outputs.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// Changes made from the console

void App::set_correction(SourceKind kind, bool on) { correction_for(kind) = on; }

void App::set_output_enabled(std::size_t output_index, bool enabled) {
    if (output_index < project.outputs.size()) project.outputs[output_index].enabled = enabled;
}

void App::choose_desktop_source(const std::string& display_id) { sources.desktop_source = display_id; }

void App::choose_window_source(NativeWindow window) { sources.window_source = window; }

void App::set_capture_rate(std::uint32_t rate) {
    // A rate of 0 is ignored and the previous rate stays.
    if (rate > 0) sources.capture_rate = rate;
}

void App::set_capture_cursor(bool on) { sources.capture_cursor = on; }

}  // namespace lumivane
