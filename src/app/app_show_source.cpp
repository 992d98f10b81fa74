// The source a project keeps: what the App projects, as the file stores it, and restoring it when
// a project opens. A source that cannot be found opens as the alignment pattern and is named in
// the status line; the project keeps it until the operator chooses another source.

#include <algorithm>
#include <utility>

#include "app/app.h"
#include "render/calibration.h"
#include "render/pattern.h"

namespace lumivane {
namespace {

// Converts a camera mode to its stored form, with the pixel format kept by name. restored_camera
// matches a device's modes against the saved mode through this same conversion, so a mode is found
// again only when every field, the format name included, is equal.
VideoInputMode stored_mode(const CameraMode& mode) {
    return {mode.width, mode.height, mode.rate_numerator, mode.rate_denominator,
            std::string(pixel_format_name(mode.format))};
}

VideoInputControls stored_controls(const CameraControls& controls) {
    return {controls.exposure_ms, controls.gain, controls.white_balance_kelvin};
}

// The inverse of stored_controls. restored_camera uses it to put the saved controls back, whether
// or not a mode matched.
CameraControls camera_controls(const VideoInputControls& controls) {
    return {controls.exposure_ms, controls.gain, controls.white_balance_kelvin};
}

// The operator-facing name of a source that could not be restored.
std::string missing_source_text(const ProjectSource& source) {
    // Pattern breaks out of the switch to share the final return with any choice the switch does
    // not name.
    switch (source.choice) {
        case SourceChoice::Image:
            return "the image " + display_file_name(source.name);
        case SourceChoice::Display:
            return "the display " + source.name;
        case SourceChoice::Window:
            return "the window \"" + source.name + "\"";
        case SourceChoice::VideoInput:
            return "the video input " + source.name;
        case SourceChoice::Pattern:
            break;
    }
    return "the pattern \"" + source.name + "\"";
}

}  // namespace

// The default (the alignment pattern with the default capture settings) is not written, so that a
// project whose source was never changed stays version 2, byte for byte, for older programs.
std::optional<ProjectSource> App::project_source(const std::filesystem::path& project_file) const {
    // After a failed restore, the saved source is written back unchanged, so the project keeps the
    // missing source rather than the alignment pattern shown in its place.
    ProjectSource source;
    if (sources.missing_source) {
        source = *sources.missing_source;
    } else {
        source.capture_rate = sources.capture_rate;
        source.capture_cursor = sources.capture_cursor;
        chosen_source(source);
    }
    // The absolute image path from chosen_source is turned into its stored form only here,
    // relative to the file being written.
    if (source.choice == SourceChoice::Image)
        source.name = stored_image_path(source.name, project_file);
    // A default ProjectSource naming the first pattern label. For example, a project still on that
    // pattern with the default rate and cursor compares equal, so nothing is written.
    ProjectSource plain;
    plain.name = std::string(pattern_labels.front());
    if (source == plain)
        return std::nullopt;
    return source;
}

// The image path is kept absolute here; `project_source` stores it for the file.
void App::chosen_source(ProjectSource& source) const {
    // Starts as the current pattern. Each case below replaces it only when its own source is set,
    // so a kind with nothing chosen is stored as the pattern.
    source.choice = SourceChoice::Pattern;
    source.name = sources.calibration_label;
    switch (sources.source_kind) {
        case SourceKind::CalibrationImage:
            if (sources.calibration_image) {
                source.choice = SourceChoice::Image;
                // Going through u8string puts the path into the std::string as UTF-8, whatever the
                // native path encoding.
                const std::u8string path = sources.calibration_image->u8string();
                source.name.assign(path.begin(), path.end());
            }
            return;
        case SourceKind::DesktopCapture:
            if (sources.desktop_source) {
                source.choice = SourceChoice::Display;
                source.name = *sources.desktop_source;
            }
            return;
        case SourceKind::WindowCapture:
            // An empty title counts as no window chosen.
            if (const auto title = window_source_title(); !title.empty()) {
                source.choice = SourceChoice::Window;
                source.name = title;
            }
            return;
        case SourceKind::VideoInput:
            if (sources.camera_source) {
                source.choice = SourceChoice::VideoInput;
                source.name = *sources.camera_source;
                if (sources.camera_mode)
                    source.mode = stored_mode(*sources.camera_mode);
                // The controls are stored whenever a camera is chosen; the mode only when one is
                // known.
                source.controls = stored_controls(sources.camera_controls);
            }
            return;
    }
}

std::string App::window_source_title() const {
    // With no window chosen the title is empty, which chosen_source treats as no window source.
    if (!sources.window_source)
        return {};
    const auto listed = std::find_if(
        sources.app_windows.begin(), sources.app_windows.end(),
        [&](const AppWindow& window) { return window.window == *sources.window_source; });
    // A window no longer in the list falls back to sources.source_label.
    return listed != sources.app_windows.end() ? listed->title : sources.source_label;
}

void App::restore_source(const std::optional<ProjectSource>& saved,
                         const std::filesystem::path& project_file) {
    // With nothing saved, the first pattern label is used, the same default that project_source
    // leaves unwritten.
    ProjectSource source;
    if (saved) {
        source = *saved;
    } else {
        source.name = std::string(pattern_labels.front());
    }
    if (source.choice == SourceChoice::Image) {
        // Undoes stored_image_path against the project file, so the image is loaded from an
        // absolute path.
        const std::u8string path = resolved_image_path(source.name, project_file).u8string();
        source.name.assign(path.begin(), path.end());
    }
    // Cleared before restoring, so a successful restore leaves no missing source. The rate and
    // cursor are taken from the saved source either way.
    sources.missing_source.reset();
    sources.capture_rate = source.capture_rate;
    sources.capture_cursor = source.capture_cursor;
    if (restored(source))
        return;
    // On failure, pattern 0, the first label, is shown, and the source is kept so that
    // project_source writes it back.
    set_source_kind(SourceKind::CalibrationImage);
    show_pattern(0);
    sources.missing_source = source;
    set_status(
        "Source not found: " + missing_source_text(source) + ". The alignment pattern is shown.",
        true);
}

bool App::restored(const ProjectSource& source) {
    switch (source.choice) {
        case SourceChoice::Pattern: {
            // A pattern's index is its position in pattern_labels.
            const auto found = std::find(pattern_labels.begin(), pattern_labels.end(), source.name);
            if (found == pattern_labels.end())
                return false;
            set_source_kind(SourceKind::CalibrationImage);
            show_pattern(static_cast<std::size_t>(found - pattern_labels.begin()));
            return true;
        }
        case SourceChoice::Image: {
            const std::filesystem::path image(
                std::u8string(source.name.begin(), source.name.end()));
            set_source_kind(SourceKind::CalibrationImage);
            // Reset first, so the check below passes only if load_calibration_image set this very
            // path. A failed load leaves it empty and the restore fails.
            sources.calibration_image.reset();
            load_calibration_image(image);
            return sources.calibration_image == image;
        }
        case SourceChoice::Display:
            // The display list is refreshed before the name is resolved, so a display listed since
            // the last refresh can match.
            refresh_displays();
            if (!resolve_output_display(displays.displays, source.name))
                return false;
            set_source_kind(SourceKind::DesktopCapture);
            choose_desktop_source(source.name);
            break;
        case SourceChoice::Window:
            if (!restored_window(source.name))
                return false;
            break;
        case SourceChoice::VideoInput:
            if (!restored_camera(source))
                return false;
            break;
    }
    // Pattern and Image return early. Only display, window and video input reach here and start
    // live capture.
    start_live_capture();
    return true;
}

bool App::restored_window(const std::string& title) {
    // The kind is set before the search, so a failed lookup has already switched to window
    // capture; restore_source then switches back to the calibration image.
    set_source_kind(SourceKind::WindowCapture);
    const auto found = std::find_if(sources.app_windows.begin(), sources.app_windows.end(),
                                    [&](const AppWindow& window) { return window.title == title; });
    if (found == sources.app_windows.end())
        return false;
    choose_window_source(found->window);
    return true;
}

bool App::restored_camera(const ProjectSource& source) {
    set_source_kind(SourceKind::VideoInput);
    const auto device =
        std::find_if(sources.cameras.begin(), sources.cameras.end(),
                     [&](const CameraDevice& camera) { return camera.id == source.name; });
    if (device == sources.cameras.end())
        return false;
    // The device is matched by id. The mode is optional: when no listed mode matches, no mode is
    // chosen here.
    choose_camera(source.name);
    const auto mode =
        std::find_if(device->modes.begin(), device->modes.end(),
                     [&](const CameraMode& m) { return stored_mode(m) == source.mode; });
    if (mode != device->modes.end())
        choose_camera_mode(*mode);
    // The controls are restored even when the mode did not match.
    sources.camera_controls = camera_controls(source.controls);
    return true;
}

}  // namespace lumivane
