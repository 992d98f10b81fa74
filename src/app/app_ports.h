#pragma once
// What the App needs from its surroundings: the renderer as a source sink that also drops
// per-output resources, the clock and wake-ups, and the toolkit's per-frame services: the
// console's frame and one frame per extra native window requested this frame. The production
// versions wrap the GUI framework and the OpenGL renderer; tests drive fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/render_port.h"
#include "base/waker.h"
#include "ui/window_frame.h"
#include "render/source.h"
#include "platform/displays.h"

namespace lumivane {

class AppRequests;

using Clock = std::chrono::steady_clock;

// The size of a picture the App uploaded.
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Time and wake-ups, usable from every App operation.
class AppHost {
  public:
    virtual ~AppHost() = default;
    virtual Clock::time_point now() const = 0;
    // The calendar time, for what outlives the process (when a recovery copy was written).
    virtual std::chrono::system_clock::time_point calendar_now() const = 0;
    // Runs a frame no later than `delay` from now (zero: as soon as possible).
    virtual void request_repaint(std::chrono::milliseconds delay) = 0;
    // A copyable waker for other threads; it does nothing once the program's loop has ended.
    virtual Waker waker() const = 0;
};

// One extra native window requested for this frame, placed on exact desktop pixels.
struct WindowRequest {
    std::uint64_t identity = 0;  // a changed identity is a different window
    std::string title;
    PixelRect rect;  // inner rectangle in desktop pixels
    bool topmost = true;
    bool visible = true;
    bool click_through = false;  // pointer input goes to whatever lies below
    // A window the operator moves and resizes by its frame: title bar, taskbar entry, focus when
    // created, at least `min_size` points inside. Without `placed` the system chooses where it
    // goes and rect.left and rect.top mean nothing.
    bool decorated = false;
    bool placed = true;
    PointF min_size;
};

using WindowContent = std::function<void(WindowFrame&)>;

// The toolkit's services for one frame of the program.
class FrameServices {
  public:
    virtual ~FrameServices() = default;
    // The console window's own frame: its input and close request.
    virtual WindowFrame& console() = 0;
    // Keeps the program running despite the console's close request of this frame.
    virtual void cancel_close() = 0;
    // Each drawing below reads the App's fields and queues what the operator asked in `asks`,
    // which the App applies right after it.
    // Draws the console panels (the App calls this at its place in the frame).
    virtual void draw_console(AppRequests& asks) = 0;
    // Draws the "Controls and shortcuts" window (into the window whose content is running, when
    // called from one).
    virtual void draw_help(AppRequests& asks) = 0;
    // Draws the panels of the floating alignment window (top bar, bottom rows, editor panel) into
    // `window`, whose content is running, and returns the central area they leave (points).
    virtual RectF draw_alignment_panels(WindowFrame& window, AppRequests& asks) = 0;
    // A toolkit widget of some window (a slider, a number field) is being held or edited: a
    // gesture on the project is not finished yet.
    virtual bool widget_held() const = 0;
    // Keeps the window open this frame (the toolkit closes every window not requested) and runs
    // `content` inside the window's own frame before returning.
    virtual void show_window(const WindowRequest& request, const WindowContent& content) = 0;
};

}  // namespace lumivane
