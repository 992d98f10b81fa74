#pragma once
// Live captures of a display or an app window, as the application drives them. The back ends
// implement these interfaces; the newest-frame hand-over is shared with the capture thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/damage.h"
#include "base/result.h"
#include "base/waker.h"
#include "platform/desktop.h"
#include "platform/displays.h"

namespace lumivane {

// One capturable top-level window of another program.
struct AppWindow {
    NativeWindow window;
    std::string title;  // exactly as the window reports it
};

// One captured picture: `height` rows of `row_pitch` bytes, each starting with `width` pixels
// in byte order blue, green, red, alpha; rows may be padded. `changed` says which rectangles
// differ from the frame taken before it from the same session (whole for the first one), so a
// consumer that keeps the previous picture need only update those.
struct CapturedFrame {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;
    DamageRegion changed = DamageRegion::whole_picture();
};

struct CaptureSettings {
    std::uint32_t rate = 60;  // frames per second accepted at most; never 0
    bool cursor = true;       // draw the mouse cursor into the frames
    bool hide_border = true;  // switch the system's capture border off where allowed
};

// A running capture. Frames arrive on the capture's own thread; the interface thread takes them.
class CaptureSession {
  public:
    virtual ~CaptureSession() = default;

    // The newest frame not yet taken; older untaken frames are dropped, never queued.
    virtual std::optional<CapturedFrame> take_latest_frame() = 0;

    // Gives a taken frame's buffer back for reuse, so steady state allocates nothing.
    virtual void return_buffer(std::vector<std::uint8_t> buffer) = 0;

    // True once the capture has ended by itself (source closed or failed).
    virtual bool finished() const = 0;

    // After `finished`: nothing for a clean close by the system, else the error text.
    virtual std::optional<std::string> end_error() = 0;

    // Stops the capture without making the calling thread wait for the capture thread.
    virtual void stop() = 0;
};

// Starting captures and listing what can be captured.
class CaptureService {
  public:
    virtual ~CaptureService() = default;

    // Visible, non-child, non-tool top-level windows of other processes with a non-blank title,
    // ordered by lower-cased title (equal titles keep z-order); an error text when the system
    // cannot list windows.
    virtual Result<std::vector<AppWindow>> list_app_windows() = 0;

    // Whether a previously chosen window can still be captured (same tests as the list).
    virtual bool is_capturable(NativeWindow window) = 0;

    // The window's current title; nothing when it is not valid text.
    virtual std::optional<std::string> window_title(NativeWindow window) = 0;

    // Whether the system's capture border can be switched off.
    virtual bool can_hide_capture_border() = 0;

    // Starts capturing a whole display or one window; `wake` is woken from the capture thread
    // whenever a frame arrives or the capture ends. An error text when it cannot start.
    virtual Result<std::unique_ptr<CaptureSession>> start_display_capture(
        const DisplayInfo& display, const CaptureSettings& settings, Waker wake) = 0;
    virtual Result<std::unique_ptr<CaptureSession>> start_window_capture(
        NativeWindow window, const CaptureSettings& settings, Waker wake) = 0;
};

}  // namespace lumivane
