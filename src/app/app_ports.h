#pragma once
// What the App needs from its surroundings: the renderer as a source sink that also drops
// per-output resources, the clock and repaint requests, and the toolkit's per-frame services.
// The production versions wrap the GUI framework and the OpenGL renderer; tests drive fakes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/render_port.h"
#include "framework/framework.h"
#include "project/project.h"
#include "render/source.h"
#include "windows/displays.h"

namespace lumivane {

using Clock = std::chrono::steady_clock;

// Time and wake-ups, usable from every App operation.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual Clock::time_point now() const = 0;
    // Runs a frame no later than `delay` from now (zero: as soon as possible); any thread may call it.
    virtual void request_repaint(std::chrono::milliseconds delay) = 0;
};

// One projection draw inside an output window.
struct OutputDraw {
    const Output* output = nullptr;  // valid for this frame
    DrawParams params;
};

// One output window requested for this frame, sized in desktop pixels.
struct OutputWindowRequest {
    std::uint64_t identity = 0;
    std::string title;
    DisplayInfo display;
    bool topmost = true;
    bool overlay = false;             // created hidden and click-through
    std::optional<OutputDraw> draw;   // none: the window stays black
};

// The toolkit's services for one frame of the console.
class Frame {
public:
    virtual ~Frame() = default;
    // Keyboard input of the console this frame.
    virtual framework::Input& input() = 0;
    // The console's close button was pressed this frame.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    // Draws the console panels from the App's fields (the App calls this at its place in the frame).
    virtual void draw_console() = 0;
    // Draws the "Controls and shortcuts" window.
    virtual void draw_help() = 0;
    // Keeps the output window open this frame (the toolkit closes every window not requested).
    virtual void show_output_window(const OutputWindowRequest& request) = 0;
};

}  // namespace lumivane
