#pragma once
// Internals of the framework: the set of native windows, the repaint schedule and the event
// loop that runs one frame for every window. Only the framework's own sources include this.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/framework.h"
#include "framework/gl_render.h"
#include "framework/sdl_input.h"
#include "framework/window.h"

namespace lumivane::framework {

// The repaint schedule shared by every Repainter copy and the loop.
struct Repainter::Shared {
    std::mutex mutex;
    std::optional<Clock::time_point> due;  // earliest requested frame
    Uint32 wake_event = 0;                 // SDL user event that wakes the loop
    bool open = false;                     // false once the loop has ended
};

// After input, frames continue until the pictures of all windows stayed the same for
// SETTLED_AFTER_STILL_FRAMES frames in a row and no window is hidden while it measures itself (an
// immediate-mode interface may show the result of a click a frame or two later), at most
// MAX_SETTLE_FRAMES after the last input: a picture that cannot be described counts as changed
// every frame.
inline constexpr int MAX_SETTLE_FRAMES = 8;
inline constexpr int SETTLED_AFTER_STILL_FRAMES = 2;

class Runtime {
  public:
    explicit Runtime(const RunOptions& options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Creates the root window, its GL context (when possible) and ImGui context; an error text
    // when the window cannot be made.
    Status open_root();
    const std::optional<GpuInfo>& gpu() const { return renderer_.gpu(); }
    // Why the GL 3.3 device is missing; empty while it works.
    const std::string& gl_failure() const { return renderer_.failure(); }
    NativeWindow root_native() const;
    // The scale of the display the root is on, as of the last check.
    float root_display_scale() const;
    // Runs frames until the root closes.
    Status run_loop(Application& app);
    Context& context() { return context_; }

    // Used by Context.
    Window& current() { return *current_; }
    Window& root() { return *root_; }
    bool close_requested() const { return close_requested_; }
    void cancel_close() { close_cancelled_ = true; }
    void send_close();
    void end_loop() { loop_ended_ = true; }
    Repainter repainter() const { return Repainter(repaint_); }
    void show_viewport(ViewportId id, const ViewportOptions& options,
                       const std::function<void(Context&)>& content);
    const Window* find_viewport(ViewportId id) const;
    void add_paint(ImDrawList* list, Rect rect, PaintCallback paint,
                   std::optional<std::uint64_t> content_key, PaintChanges changes);
    void make_resource_context_current() { renderer_.make_root_current(); }

  private:
    // Window management (viewports.cpp).
    std::unique_ptr<Window> create_window(const char* title, ImVec2 size,
                                          std::optional<ImVec2> position, Uint32 flags);
    void create_imgui_context(Window& window);
    // The existing window `id` with `options` applied, or a new one; nothing when it cannot be
    // made.
    Window* viewport_for_request(ViewportId id, const ViewportOptions& options);
    Window* create_viewport(ViewportId id, const ViewportOptions& options);
    void apply_changed_options(Window& window, const ViewportOptions& wanted);
    void destroy_window(std::unique_ptr<Window> window);
    void close_unrequested_viewports();
    Window* window_by_sdl_id(Uint32 id);

    // The loop (loop.cpp).
    bool wait_for_frame();
    bool dispatch(const SDL_Event& event);
    void run_frame(Application& app);
    void begin_window_frame(Window& window, const ImGuiStyle* style, ImFont* default_font);
    void keep_settling(bool had_input, bool picture_changed, bool measuring);
    // Follows the root's display: its size and minimum size in points, and the fonts through
    // the application when they were made for another scale.
    void follow_display_scale(Application& app);
    // Gives `window` the interface scale `scale` and sizes it in window units for it.
    static void rescale(Window& window, float scale, ImVec2 size_in_points,
                        const std::optional<ImVec2>& min_in_points);
    // A window that follows its display gets that display's scale, keeping its size in points.
    static void follow_window_scale(Window& window, const std::optional<ImVec2>& min_in_points);
    std::optional<ImVec2> root_minimum_size() const;

    RunOptions options_;
    ImFontAtlas atlas_;
    GlRenderer renderer_;
    std::unique_ptr<Window> root_;
    std::vector<std::unique_ptr<Window>> viewports_;
    Window* current_ = nullptr;
    std::shared_ptr<Repainter::Shared> repaint_ = std::make_shared<Repainter::Shared>();
    Context context_{*this};
    CursorGlue cursor_;
    Clipboard clipboard_;
    ImGuiStyle root_style_;
    ImFont* root_font_ = nullptr;
    // The display scale the fonts in the atlas were rasterised for.
    float font_scale_ = 1.0f;

    bool close_requested_ = false;
    bool close_cancelled_ = false;
    bool close_pending_ = false;
    bool loop_ended_ = false;
    bool input_arrived_ = false;
    // Frames still allowed for the picture to settle after the last input (the first frames
    // settle too: auto-sized windows take a frame to find their size).
    int settle_frames_left_ = MAX_SETTLE_FRAMES;
    int still_frames_ = 0;  // frames in a row whose pictures were all unchanged
};

}  // namespace lumivane::framework
