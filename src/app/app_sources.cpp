// The source: its kind, the live capture of a display or window, and the calibration pictures.

#include <algorithm>
#include <utility>
#include <span>

#include "app/app.h"
#include "app/output_windows.h"
#include "render/calibration.h"

namespace lumivane {

// Choosing the kind already in use returns at once, so re-selecting it leaves a running capture
// and the status untouched.
void App::set_source_kind(SourceKind kind) {
    if (kind == sources.source_kind)
        return;
    // Any missing-source record belongs to the previous kind and is cleared.
    sources.missing_source.reset();
    // Desktop warping shows each projector's own display, whatever the source.
    if (run.desktop_warping)
        stop_outputs();
    // Running outputs keep the old picture until the new source's first one.
    end_live_capture();
    sources.source_kind = kind;
    clear_status();
    sources.source_label.clear();
    // Each live kind refreshes the list it picks from; a calibration image needs no list.
    if (kind == SourceKind::DesktopCapture)
        refresh_displays();
    if (kind == SourceKind::WindowCapture)
        refresh_app_windows();
    if (kind == SourceKind::VideoInput)
        refresh_cameras();
}

// Moving out of an optional leaves it engaged, so the explicit reset is what marks capture as
// ended before the old session is stopped from the local copy.
void App::end_live_capture() {
    auto capture = std::move(sources.live_capture);
    sources.live_capture.reset();
    sources.first_frame_wait.reset();
    if (capture) {
        capture->session->stop();
        // Console affinity is recomputed only when a session actually ended, since the console's
        // exclusion depends on whether a capture is live.
        sync_console_affinity();
    }
}

// A calibration image is ready at once; a live source is ready only once its first frame has
// cleared first_frame_wait.
bool App::source_ready() const {
    return sources.source_kind == SourceKind::CalibrationImage ||
           (sources.live_capture && !sources.first_frame_wait);
}

void App::stop_live_capture() {
    // Read before end_live_capture so the decision reflects what the outputs were showing; outputs
    // projecting a calibration image keep running.
    const bool projected = run.projected && *run.projected != SourceKind::CalibrationImage;
    end_live_capture();
    if (projected && !run.desktop_warping)
        stop_outputs();
    // A 1×1 opaque black pixel replaces the last captured picture in the capture slot; the upload
    // result is not checked.
    static constexpr std::array<std::uint8_t, 4> black{0, 0, 0, 255};
    (void)renderer_.upload_source(SourceSlot::capture(), {1, 1, 4, black, PixelOrder::Rgba, false});
}

void App::start_live_capture() {
    if (sources.source_kind == SourceKind::CalibrationImage)
        return;
    // Border hiding is requested only when a capture backend exists and reports it can hide the
    // border.
    CaptureSettings settings{sources.capture_rate, sources.capture_cursor,
                             capture_ && capture_->can_hide_capture_border()};
    const Waker wake = host_.waker();
    std::string label;
    // Starts as a failure, so any branch that cannot start capture leaves the platform's
    // unavailable message as the error.
    Result<std::unique_ptr<CaptureSession>> started = make_error(platform_.capture_unavailable());
    if (sources.source_kind == SourceKind::DesktopCapture) {
        const auto display =
            resolve_output_display(displays.displays, sources.desktop_source.value_or(""));
        if (!display)
            return set_status("Choose an available desktop display.", true);
        // While outputs run, a display that an enabled output projects onto cannot also be the
        // desktop source.
        if (run.outputs_active &&
            std::any_of(project.outputs.begin(), project.outputs.end(),
                        [&](const Output& o) { return o.enabled && o.display == display->id; }))
            return set_status("Choose a source display outside the active projector outputs.",
                              true);
        // The console is excluded from capture before the desktop capture starts, so the editor
        // does not appear in its own source.
        if (!ensure_affinity(desktop_, console_window_, DisplayAffinity::ExcludedFromCapture))
            return set_status(std::string(desktop_.texts().editor_not_excluded), true);
        label = display->label;
        if (capture_)
            started = capture_->start_display_capture(*display, settings, wake);
    } else if (sources.source_kind == SourceKind::VideoInput) {
        if (!sources.camera_source || !sources.camera_mode)
            return set_status("Choose an available video input.", true);
        // open_chosen_camera fills label as well as returning the session.
        started = open_chosen_camera(label);
    } else {
        if (!sources.window_source)
            return set_status("Choose an available app window.", true);
        if (capture_) {
            label = capture_->window_title(*sources.window_source).value_or("App window");
            // The window-warp overlay covers a window on a projector's display: its cursor would be
            // drawn twice.
            if (window_on_an_output_display(*sources.window_source))
                settings.cursor = false;
            started = capture_->start_window_capture(*sources.window_source, settings, wake);
        } else {
            label = "App window";
        }
    }
    // Undo the console exclusion when no session started, then report the failure with the
    // backend's message appended.
    if (!started) {
        (void)desktop_.set_display_affinity(console_window_, DisplayAffinity::Visible);
        return set_status("Could not start capture. " + started.error(), true);
    }
    // An earlier session is stopped explicitly before the new LiveCapture replaces it.
    if (sources.live_capture)
        sources.live_capture->session->stop();
    // Width and height stay 0 until the first frame arrives in poll_live_capture.
    sources.live_capture = LiveCapture{std::move(started).value(), 0, 0};
    // The start time lets poll_live_capture tell how long the first frame has been awaited.
    sources.first_frame_wait = host_.now();
    sources.source_label = std::move(label);
    clear_status();
}

// True when the window's monitor matches the monitor of an enabled output whose display still
// resolves; an unknown monitor counts as not on an output.
bool App::window_on_an_output_display(NativeWindow window) {
    const auto monitor = desktop_.window_monitor(window);
    if (!monitor)
        return false;
    return std::any_of(project.outputs.begin(), project.outputs.end(), [&](const Output& output) {
        const auto display =
            output.enabled ? resolve_output_display(displays.displays, output.display.value_or(""))
                           : std::nullopt;
        return display && display->monitor == monitor.value();
    });
}

// ---------------------------------------------------------------------------------------------
// Calibration source

void App::show_pattern(std::size_t index) {
    // The current label goes in so the call can keep or replace it; status starts empty and not an
    // error.
    CalibrationStatus calibration{sources.calibration_label, {}, false};
    lumivane::show_pattern(renderer_, index, calibration);
    sources.calibration_label = calibration.label;
    // On error the calibration size, image and missing-source state are left as they were.
    if (calibration.status_is_error)
        return set_status(calibration.status, true);
    // A width of 0 means no size was reported, so the previous calibration_size stays.
    if (calibration.width > 0)
        sources.calibration_size = FrameSize{calibration.width, calibration.height};
    // A pattern replaces any loaded image as the calibration picture.
    sources.calibration_image.reset();
    sources.missing_source.reset();
    if (calibration.status.empty())
        clear_status();
    else
        set_status(calibration.status, calibration.status_is_error);
}

std::optional<std::filesystem::path> App::pick_calibration_image() {
    if (!dialogs_) {
        set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
        return std::nullopt;
    }
    const FileFilter filter{std::string(CALIBRATION_FILTER_NAME),
                            {"png", "jpg", "jpeg", "bmp", "webp"}};
    return dialogs_->open_file(dialog_parent(), filter);
}

void App::load_calibration_image() {
    if (const auto chosen = pick_calibration_image())
        load_calibration_image(*chosen);
}

void App::load_calibration_image(const std::filesystem::path& path) {
    CalibrationStatus calibration{sources.calibration_label, {}, false};
    lumivane::load_calibration_image(renderer_, path, calibration);
    sources.calibration_label = calibration.label;
    if (calibration.width > 0)
        sources.calibration_size = FrameSize{calibration.width, calibration.height};
    // The status is shown whether or not loading failed.
    set_status(calibration.status, calibration.status_is_error);
    if (calibration.status_is_error)
        return;
    // Only a successful load records the path and clears the missing-source state.
    sources.calibration_image = path;
    sources.missing_source.reset();
    // A loaded image stays on offer beside the patterns.
    auto& images = sources.calibration_images;
    // The list keeps each path once, so loading the same image again adds nothing.
    if (std::find(images.begin(), images.end(), path) == images.end())
        images.push_back(path);
}

// Returns an empty optional when no new frame is waiting, an error when the upload fails, and the
// frame's size otherwise.
Result<std::optional<FrameSize>> App::upload_latest_frame(CaptureSession& session,
                                                          SourceSlot slot) {
    auto captured = session.take_latest_frame();
    if (!captured)
        return std::optional<FrameSize>();
    // A whole-frame change is passed as an empty rectangle list; otherwise only the changed
    // rectangles go along.
    const std::span<const DamageRect> changed =
        captured->changed.whole() ? std::span<const DamageRect>() : captured->changed.rects();
    const SourceFrame frame{captured->width,  captured->height, captured->row_pitch,
                            captured->pixels, PixelOrder::Bgra, false,
                            changed};
    const Status uploaded = renderer_.upload_source(slot, frame);
    // The pixel buffer goes back to the session before the upload result is checked, so a failed
    // upload still returns it.
    session.return_buffer(std::move(captured->pixels));
    if (!uploaded)
        return make_error(uploaded.error());
    return std::optional<FrameSize>(FrameSize{captured->width, captured->height});
}

// Requires sources.live_capture to be engaged; the session reference is taken from it before any
// stop.
void App::poll_live_capture() {
    CaptureSession& session = *sources.live_capture->session;
    if (session.finished()) {
        const auto error = session.end_error();
        // Read before stopping, so "Outputs stopped." is added only when this stop turned running
        // outputs off.
        const bool were_active = run.outputs_active;
        stop_live_capture();
        const std::string outputs = were_active && !run.outputs_active ? "Outputs stopped. " : "";
        if (error)
            set_status(outputs + "Live capture stopped. " + *error, true);
        else
            set_status(outputs + "The capture source closed. Select a source to reconnect.", false);
        return;
    }
    const auto uploaded = upload_latest_frame(session, SourceSlot::capture());
    if (!uploaded) {
        stop_live_capture();
        set_status(uploaded.error(), true);
        return;
    }
    // A returned size means a new frame arrived: record its size and end the first-frame wait.
    if (const auto size = uploaded.value()) {
        sources.live_capture->width = size->width;
        sources.live_capture->height = size->height;
        sources.first_frame_wait.reset();
    } else if (sources.first_frame_wait &&
               host_.now() - *sources.first_frame_wait >= FIRST_FRAME_PATIENCE) {
        set_status("Waiting for frames. Keep the source window open and restored.", false);
    }
    // Polling continues by asking the host to repaint after CAPTURE_POLL_DELAY.
    host_.request_repaint(CAPTURE_POLL_DELAY);
}

}  // namespace lumivane
