// The event loop: sleeps until input, a repaint request or a due delayed repaint, then runs one
// frame for every window; also the per-frame Context and the entry point.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>

#include <imgui_internal.h>

#include "framework/native_services.h"
#include "framework/runtime.h"

namespace lumivane::framework {

namespace {

// Window events after which the picture on screen may be damaged or the wrong size.
bool may_lose_picture(Uint8 event) {
    // dispatch marks the window needs_render for each of these, so it is drawn again even if its
    // content came out unchanged.
    switch (event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            return true;
        default:
            return false;
    }
}

// Whether the window's ImGui context drew a window hidden this frame while it measures itself
// (a new popup, combo list or auto-sized window): it appears only in the next frame.
bool measuring_a_window(const Window& window) {
    // A window without an ImGui context has nothing being measured.
    if (window.imgui == nullptr)
        return false;
    // Active and Hidden together mark a window begun this frame but not drawn; keep_settling keeps
    // repainting while any exists.
    for (const ImGuiWindow* imgui_window : window.imgui->Windows)
        if (imgui_window->Active && imgui_window->Hidden)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Repainter

void Repainter::request_repaint() const {
    // Zero delay makes the repaint due at once; the clamp and wake-up of request_repaint_after
    // apply as well.
    request_repaint_after(std::chrono::milliseconds(0));
}

void Repainter::request_repaint_after(std::chrono::milliseconds delay) const {
    // Without shared state the request does nothing.
    if (!shared_)
        return;
    std::lock_guard lock(shared_->mutex);
    // Once run_loop has set open to false, requests from any thread are dropped and no wake event
    // is pushed after the loop has ended.
    if (!shared_->open)
        return;
    // Far-off or negative delays are clamped so the deadline arithmetic cannot overflow.
    delay = std::clamp<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0),
                                                  std::chrono::hours(24));
    Clock::time_point due = Clock::now() + delay;
    // Only an earlier deadline replaces the stored one: a request for 500 ms, then one for 100 ms,
    // leaves 100 ms due; in the reverse order 100 ms stays.
    if (!shared_->due || due < *shared_->due)
        shared_->due = due;
    // The event wakes SDL_WaitEvent in wait_for_frame so it recomputes its timeout from the new
    // deadline.
    SDL_Event wake{};
    wake.type = shared_->wake_event;
    SDL_PushEvent(&wake);
}

// ---------------------------------------------------------------------------------------------
// Events

bool Runtime::dispatch(const SDL_Event& event) {
    // A wake event only ends the wait; false keeps it from counting as input, which would restart
    // settling.
    if (event.type == repaint_->wake_event)
        return false;
    // Quitting only flags the close; run_loop ends after the next frame unless the application
    // cancels it.
    if (event.type == SDL_QUIT) {
        close_requested_ = true;
        return true;
    }
    // The path is copied into the target window's input before SDL's string is freed; a drop on no
    // known window is discarded but still freed.
    if (event.type == SDL_DROPFILE) {
        if (Window* target = window_by_sdl_id(event.drop.windowID))
            target->input.dropped_files.push_back(std::filesystem::u8path(event.drop.file));
        SDL_free(event.drop.file);
        return true;
    }
    // Events for a destroyed or unknown window are ignored yet still count as input.
    Window* window = window_by_sdl_id(event_window_id(event));
    if (window == nullptr)
        return true;
    if (event.type == SDL_WINDOWEVENT) {
        if (may_lose_picture(event.window.event))
            window->needs_render = true;
        // Closing the root asks the whole program to close; closing an extra window only flags it,
        // and it lasts until an update stops showing it.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (window == root_.get())
                close_requested_ = true;
            else
                window->input.close_requested = true;
        }
    }
    record_input(*window, event);
    return true;
}

bool Runtime::wait_for_frame() {
    input_arrived_ = false;
    // -1 means wait without limit, used when no repaint is due.
    int timeout_ms = -1;
    {
        std::lock_guard lock(repaint_->mutex);
        if (repaint_->due) {
            // Rounded up so the wait never ends just short of the deadline: due in 2.3 ms waits 3
            // ms; a deadline already past gives 0.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*repaint_->due - Clock::now());
            timeout_ms =
                int(std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max()));
        }
    }
    SDL_Event event;
    // Both calls return 0 when no event came (timeout or error); then only the deadline check
    // below decides.
    int got = timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
    if (got != 0) {
        input_arrived_ |= dispatch(event);
        // Drains the queue so one frame answers a whole burst of events.
        while (SDL_PollEvent(&event) != 0)
            input_arrived_ |= dispatch(event);
    }
    std::lock_guard lock(repaint_->mutex);
    // False sends run_loop back to waiting, for instance after a wake event whose deadline still
    // lies ahead.
    return input_arrived_ || (repaint_->due && *repaint_->due <= Clock::now());
}

// ---------------------------------------------------------------------------------------------
// Frames

void Runtime::begin_window_frame(Window& window, const ImGuiStyle* style, ImFont* default_font) {
    // Every ImGui call below acts on this window's context.
    ImGui::SetCurrentContext(window.imgui);
    ImGuiIO& io = ImGui::GetIO();
    // The last frame's paint records are dropped before this frame's content adds new ones.
    window.paints.clear();
    window.cursor_override = Window::CursorOverride::None;

    int width = 0, height = 0, framebuffer_width = 0, framebuffer_height = 0, x = 0, y = 0;
    SDL_GetWindowSize(window.sdl, &width, &height);
    SDL_GL_GetDrawableSize(window.sdl, &framebuffer_width, &framebuffer_height);
    SDL_GetWindowPosition(window.sdl, &x, &y);
    // Framebuffer pixels per window unit: a 1600-pixel drawable in an 800-unit window gives 2; a
    // zero size falls back to 1.
    float scale =
        width > 0 && framebuffer_width > 0 ? float(framebuffer_width) / float(width) : 1.0f;
    window.info.pixels_per_point = scale;
    window.info.inner_position = ImVec2(float(x), float(y));
    window.info.inner_size = ImVec2(float(width), float(height));
    // ImGui lays out in points; the GL back end multiplies by the framebuffer scale.
    const float interface_scale = window.info.interface_scale;
    // An 800x600 window with interface_scale 1.5 lays out as about 533x400 points, drawn at 1.5
    // times the pixel scale.
    io.DisplaySize = ImVec2(float(width) / interface_scale, float(height) / interface_scale);
    io.DisplayFramebufferScale = ImVec2(scale * interface_scale, scale * interface_scale);
    // Glyphs were rasterised at font_scale_ pixels per point; text keeps its size in points.
    io.FontGlobalScale = 1.0f / font_scale_;

    Clock::time_point now = Clock::now();
    // The 0.1 ms floor keeps DeltaTime positive when two frames fall on the same clock reading.
    io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - window.last_frame).count());
    window.last_frame = now;
    feed_imgui_io(io, window);

    // Extra windows receive the root's style and font; the root passes null and keeps its own.
    if (style != nullptr)
        ImGui::GetStyle() = *style;
    if (default_font != nullptr)
        io.FontDefault = default_font;
    ImGui::NewFrame();
}

void Runtime::show_viewport(ViewportId id, const ViewportOptions& options,
                            const std::function<void(Context&)>& content) {
    // Only the root's update may show extra windows; a call from inside another window's content
    // is ignored.
    if (current_ != root_.get())
        return;
    Window* window = viewport_for_request(id, options);
    // A second call with the same id in one frame is ignored, so each window's content runs at
    // most once per frame; no window means nothing is shown this frame.
    if (window == nullptr || window->requested)
        return;
    window->requested = true;

    // While the content runs, Context::input and Context::window refer to this window.
    current_ = window;
    begin_window_frame(*window, &root_style_, root_font_);
    content(context_);
    ImGui::Render();
    // This window's input frame ends before the root's context is current again.
    window->input.end_frame();
    current_ = root_.get();
    ImGui::SetCurrentContext(root_->imgui);
}

void Runtime::add_paint(ImDrawList* list, Rect rect, PaintCallback paint,
                        std::optional<std::uint64_t> content_key, PaintChanges changes) {
    add_paint_record(current(), list, rect, std::move(paint), content_key, std::move(changes));
}

void Runtime::send_close() {
    // The close takes effect at the start of the next frame, in run_frame; the repaint makes sure
    // that frame comes.
    close_pending_ = true;
    repainter().request_repaint();
}

void Runtime::keep_settling(bool had_input, bool picture_changed, bool measuring) {
    // Hover and layout answer a frame late, and a window that measures itself stays hidden for a
    // frame: one unchanged frame after input proves nothing, two in a row with nothing hidden do.
    if (had_input)
        settle_frames_left_ = MAX_SETTLE_FRAMES;
    // Counts frames in a row with an unchanged picture; input or a changed picture sets it back to
    // 0.
    still_frames_ = picture_changed || had_input ? 0 : still_frames_ + 1;
    // Enough still frames with nothing being measured stop the countdown early; otherwise each
    // frame spends one of the MAX_SETTLE_FRAMES repaints the last input granted.
    if (!had_input && still_frames_ >= SETTLED_AFTER_STILL_FRAMES && !measuring)
        settle_frames_left_ = 0;
    // With nothing left, the loop sleeps until the next event or request.
    if (settle_frames_left_ == 0)
        return;
    --settle_frames_left_;
    repainter().request_repaint();
}

void Runtime::follow_display_scale(Application& app) {
    follow_window_scale(*root_, root_minimum_size());
    const float scale = root_->info.interface_scale;
    // The application is told once per change, before the frame that uses it; font_scale_ then
    // records the scale that begin_window_frame divides out of text size.
    if (scale != font_scale_) {
        // Font changes the application makes land in the root's context.
        ImGui::SetCurrentContext(root_->imgui);
        app.display_scale_changed(context_, scale);
        font_scale_ = scale;
    }
}

void Runtime::run_frame(Application& app) {
    {
        std::lock_guard lock(repaint_->mutex);
        // Cleared first so a request made during this update sets a fresh deadline for the next
        // frame.
        repaint_->due.reset();
    }
    // Kept here because the next wait_for_frame resets input_arrived_.
    const bool had_input = input_arrived_;
    // A close sent last frame shows up now; a cancel during this update lasts only for this frame.
    if (close_pending_)
        close_requested_ = true;
    close_pending_ = false;
    close_cancelled_ = false;
    // Each extra window must be shown again during this update or it is destroyed after it.
    for (auto& window : viewports_)
        window->requested = false;

    follow_display_scale(app);
    make_resource_context_current();
    renderer_.ensure_font_texture(atlas_);
    current_ = root_.get();
    // The application sees the close request through the root's input.
    root_->input.close_requested = close_requested_;
    begin_window_frame(*root_, nullptr, nullptr);
    // Extra windows follow the root's style and default font as they stand before the update
    // pushes any temporary changes.
    root_style_ = ImGui::GetStyle();
    root_font_ = ImGui::GetIO().FontDefault;
    app.update(context_);
    // Made current again in case the update left another context current.
    ImGui::SetCurrentContext(root_->imgui);
    ImGui::Render();
    root_->input.end_frame();

    // Runs after the update so only the windows it showed survive.
    close_unrequested_viewports();
    bool picture_changed = false;
    bool measuring = measuring_a_window(*root_);
    // Extra windows are rendered first and the root last.
    for (auto& window : viewports_) {
        picture_changed |= renderer_.render(*window, atlas_);
        measuring |= measuring_a_window(*window);
    }
    picture_changed |= renderer_.render(*root_, atlas_);
    // Leaves the shared resource context current between frames.
    make_resource_context_current();
    ImGui::SetCurrentContext(root_->imgui);
    // The cursor follows the window under the mouse, which may be an extra window.
    if (SDL_Window* focus = SDL_GetMouseFocus())
        if (Window* window = window_by_sdl_id(SDL_GetWindowID(focus)))
            cursor_.update(*window);
    keep_settling(had_input, picture_changed, measuring);
}

Status Runtime::run_loop(Application& app) {
    SDL_ShowWindow(root_->sdl);
    // Guarantees a first frame: with nothing due, wait_for_frame would sleep until an event.
    repainter().request_repaint();
    while (true) {
        if (!wait_for_frame())
            continue;
        run_frame(app);
        // end_loop ends the loop even when a close was cancelled; a cancelled close is forgotten
        // and has to be asked for again.
        if ((close_requested_ && !close_cancelled_) || loop_ended_)
            break;
        close_requested_ = false;
    }
    {
        std::lock_guard lock(repaint_->mutex);
        // From here on, repaint requests from any thread are ignored.
        repaint_->open = false;
    }
    make_resource_context_current();
    return ok_status();
}

// ---------------------------------------------------------------------------------------------
// Context

WindowInput& Context::input() {
    // The window being built: the root during update, an extra window inside show_viewport
    // content.
    return runtime_.current().input;
}
const WindowInfo& Context::window() const {
    return runtime_.current().info;
}
const WindowInfo& Context::root() const {
    return runtime_.root().info;
}

bool Context::widget_wants_keyboard() const {
    const ImGuiIO& io = ImGui::GetIO();
    // Answers for the current ImGui context, so inside show_viewport content it concerns that
    // window's widgets.
    return io.WantTextInput || io.WantCaptureKeyboard;
}

bool Context::close_requested() const {
    return runtime_.close_requested();
}
void Context::cancel_close() {
    runtime_.cancel_close();
}
void Context::send_close() {
    runtime_.send_close();
}
void Context::end_loop() {
    runtime_.end_loop();
}
void Context::minimize_root() {
    SDL_MinimizeWindow(runtime_.root().sdl);
}
void Context::set_root_title(const std::string& title) {
    SDL_Window* root = runtime_.root().sdl;
    // Sets the title only when it changes, so an update that sets it every frame does not reach
    // the window system each time.
    if (title != SDL_GetWindowTitle(root))
        native::set_title(root, title.c_str());
}

void Context::request_repaint() {
    runtime_.repainter().request_repaint();
}
void Context::request_repaint_after(std::chrono::milliseconds delay) {
    runtime_.repainter().request_repaint_after(delay);
}
Repainter Context::repainter() const {
    return runtime_.repainter();
}

Waker Context::waker() const {
    // The Waker holds its own repainter captured by value, so it can be called from another thread
    // after this returns; after the loop has ended it does nothing.
    return Waker([repainter = runtime_.repainter()] { repainter.request_repaint(); });
}

void Context::show_viewport(ViewportId id, const ViewportOptions& options,
                            const std::function<void(Context&)>& content) {
    runtime_.show_viewport(id, options, content);
}

std::optional<WindowInfo> Context::viewport(ViewportId id) const {
    // A copy of the window's info as of its last frame, or nothing when no extra window has this
    // id; the root is never found here.
    const Window* window = runtime_.find_viewport(id);
    if (window == nullptr)
        return std::nullopt;
    return window->info;
}

void Context::hide_cursor() {
    runtime_.current().cursor_override = Window::CursorOverride::Hidden;
    // ImGui's cursor for this frame is set to none as well.
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
}

void Context::set_crosshair_cursor() {
    runtime_.current().cursor_override = Window::CursorOverride::Crosshair;
}

void Context::add_paint(ImDrawList* list, Rect rect, PaintCallback paint,
                        std::optional<std::uint64_t> content_key, PaintChanges changes) {
    runtime_.add_paint(list, rect, std::move(paint), content_key, std::move(changes));
}

void Context::make_resource_context_current() {
    runtime_.make_resource_context_current();
}

// ---------------------------------------------------------------------------------------------
// Entry points

Status run(const RunOptions& options, const AppFactory& factory) {
    // Runs before SDL_Init, as SDL chooses its driver when video starts.
    native::choose_video_driver();
    // A click on a window that is not focused yet acts as well as focusing it: the first click on
    // another projector's window selects it, and a drag may start on it at once.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return make_error(std::string("Could not start the video system: ") + SDL_GetError());
    // The lambda ends the Runtime, with all its windows and GL contexts, before SDL_Quit.
    Status result = [&]() -> Status {
        Runtime runtime(options);
        Status opened = runtime.open_root();
        if (!opened)
            return opened;
        CreationContext creation{runtime.context(), runtime.gpu(), runtime.root_native(),
                                 runtime.root_display_scale()};
        Result<std::unique_ptr<Application>> app = factory(creation);
        if (!app)
            return make_error(app.error());
        // Checked after the factory, so an application's own error is reported first; gpu() is
        // empty when the root's GL setup failed.
        if (!runtime.gpu())
            return make_error("The OpenGL device is not usable: " + runtime.gl_failure());
        return runtime.run_loop(*app.value());
    }();
    SDL_Quit();
    return result;
}

// Covers the main viewport with a borderless, immovable window that stays behind others. The
// pushed styles are read by Begin and popped right after, so the content keeps the caller's style.
// Each call needs a matching end_full_window.
void begin_full_window(const char* id, ImU32 fill, ImVec2 padding) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void end_full_window() {
    ImGui::End();
}

}  // namespace lumivane::framework
