#pragma once
// Cameras and capture cards as the application drives them: list the devices with their modes,
// open one in a mode, take its frames through the same newest-frame hand-over as display capture.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/waker.h"
#include "camera/pixel_conversion.h"
#include "platform/capture.h"

namespace lumivane {

// One way a device can stream: size, frame rate (as frames per `rate_denominator` seconds) and the
// pixel format it sends.
struct CameraMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rate_numerator = 30;
    std::uint32_t rate_denominator = 1;
    CameraPixelFormat format = CameraPixelFormat::Yuyv;

    bool operator==(const CameraMode&) const = default;
};

// "1920 × 1080 · 30 fps · MJPEG"
std::string camera_mode_label(const CameraMode& mode);

struct CameraDevice {
    std::string id;    // stable across runs while the device stays on the same port
    std::string name;  // as the system names it
    std::vector<CameraMode> modes;
};

// Manual picture controls; a value left empty leaves the device's automatic control on.
struct CameraControls {
    std::optional<double> exposure_ms;
    std::optional<double> gain;  // 0 to 1 over the device's range
    std::optional<std::uint32_t> white_balance_kelvin;

    bool any() const { return exposure_ms || gain || white_balance_kelvin; }
    bool operator==(const CameraControls&) const = default;
};

// A running camera: a capture whose manual controls can change while it streams.
class CameraSession : public CaptureSession {
  public:
    // Applies `controls` while the camera streams: a value given is set as a manual value, a value
    // left empty turns the device's automatic control back on where it has one. An error text
    // naming the first control the device does not allow.
    virtual Status set_controls(const CameraControls& controls) = 0;
};

class CameraService {
  public:
    virtual ~CameraService() = default;

    // The video input devices present now; an error text when the system cannot list them.
    virtual Result<std::vector<CameraDevice>> list_cameras() = 0;

    // Starts streaming device `id` in `mode` with `controls` applied; frames arrive as BGRA and
    // `wake` is woken from the capture thread for each and when the stream ends. A device that
    // goes away ends the session without an error. An error text when it cannot start, including
    // a device that refuses the mode or one of the manual controls.
    virtual Result<std::unique_ptr<CameraSession>> open_camera(const std::string& id,
                                                               const CameraMode& mode,
                                                               const CameraControls& controls,
                                                               Waker wake) = 0;
};

}  // namespace lumivane
