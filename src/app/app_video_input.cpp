// Video input: cameras and capture cards as the live source. Starting, polling and stopping are
// those of every live capture; this file lists the devices and keeps the choice.

#include <algorithm>

#include "app/app.h"

namespace lumivane {

void App::refresh_cameras() {
    if (!cameras_)
        return set_status("Could not list video inputs. " + std::string(VIDEO_INPUT_UNAVAILABLE),
                          true);
    auto listed = cameras_->list_cameras();
    if (!listed)
        return set_status("Could not list video inputs. " + listed.error(), true);
    sources.cameras = std::move(listed).value();
    // Like the desktop source, the first device is chosen until the operator chooses another.
    if (!sources.camera_source && !sources.cameras.empty())
        choose_camera(sources.cameras.front().id);
}

void App::choose_camera(const std::string& id) {
    // Manual values belong to one device: another starts on its automatic controls.
    if (sources.camera_source != id)
        sources.camera_controls = {};
    sources.camera_source = id;
    sources.camera_mode.reset();
    sources.missing_source.reset();
    const auto device = std::find_if(sources.cameras.begin(), sources.cameras.end(),
                                     [&](const CameraDevice& d) { return d.id == id; });
    if (device != sources.cameras.end() && !device->modes.empty())
        sources.camera_mode = device->modes.front();
}

void App::choose_camera_mode(const CameraMode& mode) {
    sources.camera_mode = mode;
    sources.missing_source.reset();
}

void App::set_camera_controls(const CameraControls& controls) {
    if (CameraSession* camera = running_camera())
        if (const Status set = camera->set_controls(controls); !set)
            return set_status(set.error(), true);
    sources.camera_controls = controls;
    sources.missing_source.reset();
}

std::optional<FrameSize> App::video_preview() const {
    if (!running_camera() || sources.first_frame_wait)
        return std::nullopt;
    return FrameSize{sources.live_capture->width, sources.live_capture->height};
}

CameraSession* App::running_camera() const {
    if (sources.source_kind != SourceKind::VideoInput || !sources.live_capture)
        return nullptr;
    // Every session of the video input comes from the camera service.
    return static_cast<CameraSession*>(sources.live_capture->session.get());
}

Result<std::unique_ptr<CaptureSession>> App::open_chosen_camera(std::string& label) {
    if (!cameras_)
        return make_error(std::string(VIDEO_INPUT_UNAVAILABLE));
    const auto device =
        std::find_if(sources.cameras.begin(), sources.cameras.end(),
                     [&](const CameraDevice& d) { return d.id == *sources.camera_source; });
    label = device != sources.cameras.end() ? device->name : *sources.camera_source;
    auto opened = cameras_->open_camera(*sources.camera_source, *sources.camera_mode,
                                        sources.camera_controls, host_.waker());
    if (!opened)
        return make_error(opened.error());
    return std::unique_ptr<CaptureSession>(std::move(opened).value());
}

}  // namespace lumivane
