#pragma once
// The native application framework: one SDL2 window per native window, one OpenGL 3.3 context
// per window (all sharing objects with the root's), one Dear ImGui context per window (all
// sharing one font atlas whose texture the framework owns), and an event loop that sleeps until
// input, a repaint request or a due delayed repaint arrives.
//
// The application is one object whose `update` runs once per frame for the root (console)
// window. Extra native windows ("viewports") exist exactly while they are requested in a frame:
// `Context::show_viewport` creates one on its first request, keeps it while the request repeats
// and the framework closes it after a frame that did not request it.
//
// Everything here runs on the interface thread, except `Repainter`, which any thread may use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "base/damage.h"
#include "base/input.h"
#include "base/native_window.h"
#include "base/result.h"
#include "base/waker.h"

namespace lumivane::framework {

// ---------------------------------------------------------------------------------------------
// Small value types

// An RGBA image (8 bits per channel, rows top to bottom, no padding) used as a window icon.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};
using Icon = std::shared_ptr<const IconImage>;

// A rectangle in logical points (window coordinates, origin top-left).
struct Rect {
    ImVec2 min;
    ImVec2 max;
};

// Stable identity of an extra window, chosen by the caller. A changed id is a different window.
struct ViewportId {
    std::uint64_t value = 0;
    friend bool operator==(ViewportId, ViewportId) = default;
};

// A stable id derived from text (64-bit FNV-1a), e.g. from a window title.
ViewportId viewport_id_from(std::string_view text);

enum class WindowLevel { Normal, AlwaysOnTop };

// What an extra window is asked to be. Positions are window units; sizes too, except for a window
// that follows its display's scale, whose sizes are points. The window is
// created with these values; on later frames every property whose requested value changed since
// the previous frame is applied again, so a window the operator moved stays where it is while
// the request repeats the same position.
struct ViewportOptions {
    std::string title;
    std::optional<ImVec2> position;  // inner (client) top-left; the system chooses when absent
    ImVec2 inner_size{640.0f, 480.0f};
    std::optional<ImVec2> min_inner_size;
    bool decorations = true;
    bool resizable = true;
    WindowLevel level = WindowLevel::Normal;
    bool visible = true;
    bool taskbar = true;   // has a taskbar entry
    bool activate = true;  // takes the keyboard focus when created
    Icon icon;             // none: no icon is set
    // A window of widgets: its interface and both sizes are in points at its display's scale, as
    // the root's are. Otherwise (projector pictures) one point is one window unit.
    bool follow_display_scale = false;
};

// Per-frame facts about one native window (its focus and close request are in its input).
// Positions and sizes of windows are in window units: SDL's window coordinates, which are
// desktop pixels on X11 and for a per-monitor aware Windows program.
struct WindowInfo {
    NativeWindow native;  // none when SDL runs on a video driver the program does not know
    float pixels_per_point = 1.0f;  // framebuffer pixels per window unit
    ImVec2 inner_position;          // window units, virtual-desktop coordinates
    ImVec2 inner_size;              // window units
    // Window units per ImGui point: the scale of the window's display for the root and for
    // extra windows that follow it, so that their interface keeps its size in points on dense
    // displays; 1 for the other extra windows, which stay exactly on their displays' pixels.
    float interface_scale = 1.0f;
};

// Turns an SDL scancode into a Key; nothing for keys the program does not use.
std::optional<Key> key_from_scancode(int scancode);

// ---------------------------------------------------------------------------------------------
// Repaints

// Thread-safe handle that wakes the event loop. Copies share one loop; after the loop ended the
// requests do nothing.
class Repainter {
  public:
    struct Shared;
    Repainter() = default;
    explicit Repainter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Runs a frame as soon as possible.
    void request_repaint() const;
    // Runs a frame no later than about `delay` from now (an earlier request wins).
    void request_repaint_after(std::chrono::milliseconds delay) const;

  private:
    std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------------------------
// Custom GPU drawing inside a window's render pass

// Where a custom draw lands. The callback runs with the window's GL context current, the GL
// viewport set to the rectangle and the scissor set to the visible part of it; the framework
// restores its own render state afterwards.
struct PaintArea {
    Rect points;                // the requested rectangle in points
    int x = 0, y = 0;           // framebuffer pixels, GL origin (bottom-left)
    int width = 0, height = 0;  // framebuffer pixels
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    float pixels_per_point = 1.0f;
};
using PaintCallback = std::function<void(const PaintArea&)>;
// The pixels of a paint's area (rows from its top) that may differ between the picture it drew
// under content key `shown_key` and the one it draws now at `width` × `height` pixels; the whole
// area when that is not known. Lets a window redraw and show only those pixels.
using PaintChanges = std::function<DamageRegion(std::uint64_t shown_key, int width, int height)>;

// ---------------------------------------------------------------------------------------------
// The per-frame context

class Runtime;  // the framework's internals

// The toolkit context handed to `Application::update` and to every viewport content callback.
// "This window" is the root in `update` and the extra window inside its content callback; the
// ImGui context of this window is current while either runs.
class Context {
  public:
    explicit Context(Runtime& runtime) : runtime_(runtime) {}

    // Keys, pointer, focus and close request of this window since its previous frame.
    WindowInput& input();
    // Facts about this window and about the root (console) window.
    const WindowInfo& window() const;
    const WindowInfo& root() const;
    // A text field or another widget of this window holds the keyboard.
    bool widget_wants_keyboard() const;

    // The root's close button or the system asked to close the program this frame.
    bool close_requested() const;
    // Keeps the program running despite this frame's close request.
    void cancel_close();
    // Asks to close the root as the close button would: the next frame reports close_requested.
    void send_close();
    // Ends the loop after this frame, whatever this frame's close request says.
    void end_loop();
    void minimize_root();
    // The root window's title; set only when it differs from the current one.
    void set_root_title(const std::string& title);

    void request_repaint();
    void request_repaint_after(std::chrono::milliseconds delay);
    Repainter repainter() const;
    // A waker for other threads over the same repaint request; it does nothing once the loop ended.
    Waker waker() const;

    // Shows the extra window `id` this frame and runs `content` inside its own ImGui frame before
    // returning. Only from the root's `update`. Requesting the same id twice in one frame keeps
    // the first request.
    void show_viewport(ViewportId id, const ViewportOptions& options,
                       const std::function<void(Context&)>& content);
    // Facts about an extra window that exists (created by an earlier request), else nothing.
    std::optional<WindowInfo> viewport(ViewportId id) const;

    // Hides the mouse cursor while it is over this window, for this frame.
    void hide_cursor();
    // Shows a crosshair while the mouse is over this window, for this frame.
    void set_crosshair_cursor();

    // Adds a custom GPU draw for `rect` (points) to `list`, which must belong to this window.
    // A window is drawn again only when its picture may differ from the one it shows, so
    // `content_key` must change whenever what the paint draws changes; without a key the window
    // is drawn every frame. With `changes`, a window whose only difference is this paint's key
    // redraws and presents just the changed pixels where the system keeps the rest on screen.
    void add_paint(ImDrawList* list, Rect rect, PaintCallback paint,
                   std::optional<std::uint64_t> content_key, PaintChanges changes = {});

    // Makes the root's GL context current for creating textures and buffers, which every window
    // can then use.
    void make_resource_context_current();

  private:
    Runtime& runtime_;
};

// ---------------------------------------------------------------------------------------------
// Application and start-up

// The GPU facts available to the application factory when the OpenGL device works.
struct GpuInfo {
    int gl_major = 0;
    int gl_minor = 0;
    int max_texture_size = 0;
    std::string renderer;
};

// What the factory receives: the context (fonts, style, repaints; no viewports yet), the GPU
// facts when the GL 3.3 device works, the root window's native handle, and the scale of the
// display the root is on (the factory rasterises the fonts for it).
struct CreationContext {
    Context& context;
    std::optional<GpuInfo> gpu;
    NativeWindow root_window;
    float display_scale = 1.0f;
};

class Application {
  public:
    virtual ~Application() = default;
    // Called once per frame for the root window, with its ImGui frame open.
    virtual void update(Context& context) = 0;
    // Called between frames when the root has moved to a display of another scale: rebuild the
    // fonts in the shared atlas (ImGui::GetIO().Fonts) for `scale`, at the same sizes in points.
    // The framework uploads the rebuilt atlas and keeps the root's size in points. Without it
    // text keeps its size in points, drawn from glyphs made for the old scale.
    virtual void display_scale_changed(Context&, float) {}
};

using AppFactory = std::function<Result<std::unique_ptr<Application>>(CreationContext&)>;

// The root window and loop settings. Sizes are in points: window units at the display's scale.
struct RunOptions {
    std::string app_name;  // also the root window's title
    ImVec2 inner_size{1060.0f, 680.0f};
    ImVec2 min_inner_size{0.0f, 0.0f};
    Icon icon;
    ImVec4 clear_colour{0.0f, 0.0f, 0.0f, 1.0f};  // every window's background
};

// Opens the root window and runs the event loop until the root closes. The factory runs once,
// after the window and its GL context exist. Errors: the video system, window or GL context
// could not be created, or the factory failed; the text is one line.
Status run(const RunOptions& options, const AppFactory& factory);

// Begins an undecorated ImGui window covering the whole of this window, filled with `fill`.
// Always pair with `end_full_window`.
void begin_full_window(const char* id, ImU32 fill, ImVec2 padding);
void end_full_window();

}  // namespace lumivane::framework
