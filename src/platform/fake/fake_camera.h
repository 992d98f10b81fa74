#pragma once
// Scripted cameras for tests: the devices a test lists, refusals on request, and the session of
// the device opened last, whose frames and end the test plays.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/camera.h"

namespace lumivane {

class ScriptedCameraSession final : public CameraSession {
  public:
    explicit ScriptedCameraSession(std::shared_ptr<bool> stopped) : stopped_(std::move(stopped)) {}

    std::optional<CapturedFrame> frame;  // taken by the next take_latest_frame
    bool ended = false;                  // the device went away or failed
    std::optional<std::string> error;    // with `ended`: why it failed
    int returned_buffers = 0;
    std::vector<CameraControls> applied_controls;  // every set_controls, oldest first
    std::optional<std::string> controls_error;     // refuses set_controls with this text

    std::optional<CapturedFrame> take_latest_frame() override {
        return std::exchange(frame, std::nullopt);
    }
    void return_buffer(std::vector<std::uint8_t>) override { ++returned_buffers; }
    bool finished() const override { return ended; }
    std::optional<std::string> end_error() override { return error; }
    void stop() override { *stopped_ = true; }
    Status set_controls(const CameraControls& controls) override {
        if (controls_error)
            return make_error(*controls_error);
        applied_controls.push_back(controls);
        return ok_status();
    }

  private:
    std::shared_ptr<bool>
        stopped_;  // outlives the session: the App drops a stopped session at once
};

class ScriptedCameras final : public CameraService {
  public:
    std::vector<CameraDevice> devices;
    std::optional<std::string> list_error;
    std::optional<std::string> open_error;
    // The last opened device, its mode, and its session while the App keeps it.
    std::string opened_id;
    std::optional<CameraMode> opened_mode;
    CameraControls opened_controls;
    ScriptedCameraSession* session = nullptr;
    std::shared_ptr<bool> session_stopped = std::make_shared<bool>(false);

    Result<std::vector<CameraDevice>> list_cameras() override {
        if (list_error)
            return make_error(*list_error);
        return devices;
    }
    Result<std::unique_ptr<CameraSession>> open_camera(const std::string& id,
                                                       const CameraMode& mode,
                                                       const CameraControls& controls,
                                                       Waker) override {
        if (open_error)
            return make_error(*open_error);
        opened_id = id;
        opened_mode = mode;
        opened_controls = controls;
        session_stopped = std::make_shared<bool>(false);
        auto opened = std::make_unique<ScriptedCameraSession>(session_stopped);
        session = opened.get();
        return std::unique_ptr<CameraSession>(std::move(opened));
    }
};

}  // namespace lumivane
