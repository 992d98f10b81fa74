#pragma once
// Internals of the framework: the native windows with their GL and ImGui contexts, the repaint
// schedule and the event loop. Only the framework's own sources include this.

#include <array>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <GL/glew.h>
#include <SDL.h>

#include "framework/framework.h"

namespace lumivane::framework {

using Clock = std::chrono::steady_clock;

// The repaint schedule shared by every Repainter copy and the loop.
struct Repainter::Shared {
    std::mutex mutex;
    std::optional<Clock::time_point> due;  // earliest requested frame
    Uint32 wake_event = 0;                 // SDL user event that wakes the loop
    bool open = false;                     // false once the loop has ended
};

// A custom draw recorded during a frame; lives until the window's next frame starts.
struct PaintRecord {
    struct Window* window = nullptr;
    Rect rect;
    PaintCallback paint;
    std::optional<std::uint64_t> content_key;
};

// Pointer and text state gathered from SDL events between two frames of one window.
struct PointerState {
    ImVec2 position{-FLT_MAX, -FLT_MAX};
    std::array<bool, 5> held{};
    std::array<bool, 5> pressed_since_frame{};  // a click shorter than a frame still counts
    float wheel_x = 0.0f;
    float wheel_y = 0.0f;
};

// One native window: SDL window, GL context, ImGui context and its input.
struct Window {
    SDL_Window* sdl = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    Uint32 sdl_id = 0;
    bool backend_ready = false;
    Clock::time_point last_frame = Clock::now();

    WindowInfo info;
    Input input;
    PointerState pointer;
    std::array<bool, 512> keys_held{};
    std::array<bool, 512> keys_pressed_since_frame{};
    std::string text;  // UTF-8 typed since the previous frame
    bool cursor_hidden = false;
    std::deque<PaintRecord> paints;
    // Whether the picture on screen may be gone or stale (new, exposed, resized, shown), and
    // the description of the frame it shows, to skip drawing the same picture again.
    bool needs_render = true;
    std::vector<std::uint8_t> shown_frame;

    // Extra windows only.
    ViewportId id;
    ViewportOptions options;
    bool requested = false;
};

class Runtime {
public:
    Runtime(const RunOptions& options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Creates the root window, its GL context (when possible) and ImGui context.
    Status open_root();
    std::optional<GpuInfo> gpu() const { return gpu_; }
    // Why the GL 3.3 device is missing; empty while it works.
    const std::string& gl_failure() const { return gl_failure_; }
    const char* clipboard_text();
    NativeWindow root_native() const;
    Status run_loop(Application& app);
    Context& context() { return context_; }

    // Used by Context.
    Window& current() { return *current_; }
    Window& root() { return *root_; }
    bool close_requested() const { return close_requested_; }
    void cancel_close() { close_cancelled_ = true; }
    void send_close();
    Repainter repainter() const { return Repainter(repaint_); }
    void show_viewport(ViewportId id, const ViewportOptions& options,
                       const std::function<void(Context&)>& content);
    const Window* find_viewport(ViewportId id) const;
    void add_paint(ImDrawList* list, Rect rect, PaintCallback paint, std::optional<std::uint64_t> content_key);
    void make_resource_context_current();

private:
    void create_root_gl();
    std::unique_ptr<Window> create_window(const char* title, ImVec2 size, std::optional<ImVec2> position,
                                          Uint32 flags);
    Window* create_viewport(ViewportId id, const ViewportOptions& options);
    void apply_changed_options(Window& window, const ViewportOptions& wanted);
    void destroy_window(std::unique_ptr<Window> window);
    void close_unrequested_viewports();

    bool wait_for_frame();
    bool dispatch(const SDL_Event& event);
    Window* window_by_sdl_id(Uint32 id);

    void run_frame(Application& app);
    void begin_window_frame(Window& window, const ImGuiStyle* style, ImFont* default_font);
    void set_up_io(Window& window);
    void ensure_font_texture();
    // Everything the window's next picture depends on, or nothing when that cannot be known.
    std::optional<std::vector<std::uint8_t>> describe_frame(const Window& window) const;
    void render_window(Window& window);
    void update_cursor_and_capture();

    RunOptions options_;
    ImFontAtlas atlas_;
    GLuint font_texture_ = 0;
    std::uint64_t font_uploads_ = 0;
    std::unique_ptr<Window> root_;
    std::vector<std::unique_ptr<Window>> viewports_;
    Window* current_ = nullptr;
    std::optional<GpuInfo> gpu_;
    std::shared_ptr<Repainter::Shared> repaint_ = std::make_shared<Repainter::Shared>();
    Context context_{*this};
    Clock::time_point last_frame_ = Clock::now();
    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors_{};
    std::string clipboard_;
    ImGuiStyle root_style_;
    ImFont* root_font_ = nullptr;
    bool mouse_captured_ = false;
    std::string gl_failure_;

    bool close_requested_ = false;
    bool close_cancelled_ = false;
    bool close_pending_ = false;
    bool input_arrived_ = false;
};

}  // namespace lumivane::framework
