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
    sources.camera_source = id;
    sources.camera_mode.reset();
    const auto device = std::find_if(sources.cameras.begin(), sources.cameras.end(),
                                     [&](const CameraDevice& d) { return d.id == id; });
    if (device != sources.cameras.end() && !device->modes.empty())
        sources.camera_mode = device->modes.front();
}

void App::choose_camera_mode(const CameraMode& mode) {
    sources.camera_mode = mode;
}

Result<std::unique_ptr<CaptureSession>> App::open_chosen_camera(std::string& label) {
    if (!cameras_)
        return make_error(std::string(VIDEO_INPUT_UNAVAILABLE));
    const auto device =
        std::find_if(sources.cameras.begin(), sources.cameras.end(),
                     [&](const CameraDevice& d) { return d.id == *sources.camera_source; });
    label = device != sources.cameras.end() ? device->name : *sources.camera_source;
    return cameras_->open_camera(*sources.camera_source, *sources.camera_mode, {}, host_.waker());
}

}  // namespace lumivane
