/*
 * Runs the program's windows on SDL, OpenGL and Dear ImGui: a root window whose GL context owns
 * the shared objects such as the font texture, and extra windows made on request, each with its
 * own ImGui context on the one font atlas and a GL context sharing the root's. The loop sleeps
 * until an SDL event or a repaint deadline, kept in mutex-guarded state that Repainter can change
 * from any thread. dispatch gathers mouse, key and text state per window; each frame feeds it to
 * ImGui, runs the application's update, which may show extra windows and add custom GL paints,
 * then renders every window. A window whose frame description equals the one on screen is not
 * drawn again, and extra windows not shown during an update are destroyed after it.
 */
#include "framework/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <backends/imgui_impl_opengl3.h>

#include "framework/native_window.h"

namespace lumivane::framework {

namespace {

// Shader header for the OpenGL3 back end, matching the 3.3 core context asked for in open_root.
constexpr const char* kGlslVersion = "#version 330 core";

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

// Two empty optionals are the same; one empty and one set differ.
bool same(const std::optional<ImVec2>& a, const std::optional<ImVec2>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

std::string sdl_error() { return SDL_GetError(); }

// Unsupported gives an empty NativeWindow.
NativeWindow to_native_window(native::Handle handle) {
    switch (handle.kind) {
        case native::Kind::X11: return NativeWindow{NativeKind::X11, handle.value};
        case native::Kind::Win32: return NativeWindow{NativeKind::Win32, handle.value};
        case native::Kind::Unsupported: break;
    }
    return {};
}

void set_icon(SDL_Window* window, const Icon& icon) {
    // Empty or zero-sized icons are skipped; the surface borrows icon->rgba in place, with rows of
    // width * 4 bytes.
    if (!icon || icon->width <= 0 || icon->height <= 0) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon->rgba.data()), icon->width, icon->height, 32, icon->width * 4,
        SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

void set_minimum_size(SDL_Window* window, const std::optional<ImVec2>& size) {
    // No size resets the minimum to 1x1; sides are rounded and never below 1, so 0.4 becomes 1.
    int width = size ? std::max(1, static_cast<int>(std::lround(size->x))) : 1;
    int height = size ? std::max(1, static_cast<int>(std::lround(size->y))) : 1;
    SDL_SetWindowMinimumSize(window, width, height);
}

// Indexes the five-entry button arrays shared with io.MouseDown; any other button gives -1 and is
// ignored.
int mouse_button_index(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        case SDL_BUTTON_X2: return 4;
        default: return -1;
    }
}

Modifiers modifiers_from(Uint16 mod) {
    // Keeps Ctrl, Shift and Alt, either side counting; other modifiers are dropped.
    return Modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0};
}

// io.KeysDown is indexed by SDL scancode in begin_window_frame, so each entry names the scancode
// ImGui should read for that key; only the listed keys are known to ImGui.
void map_imgui_keys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

SDL_SystemCursor system_cursor_for(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput: return SDL_SYSTEM_CURSOR_IBEAM;
        case ImGuiMouseCursor_ResizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
        case ImGuiMouseCursor_ResizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
        case ImGuiMouseCursor_ResizeEW: return SDL_SYSTEM_CURSOR_SIZEWE;
        case ImGuiMouseCursor_ResizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
        case ImGuiMouseCursor_ResizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
        case ImGuiMouseCursor_Hand: return SDL_SYSTEM_CURSOR_HAND;
        case ImGuiMouseCursor_NotAllowed: return SDL_SYSTEM_CURSOR_NO;
        // Shapes without a system cursor here fall back to the arrow.
        default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

const char* get_clipboard(void* user_data) { return static_cast<Runtime*>(user_data)->clipboard_text(); }

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

// Runs one custom draw inside the GL render pass of its window.
void run_paint(const ImDrawList*, const ImDrawCmd* command) {
    // UserCallbackData is the PaintRecord that add_paint stored in the window's paints.
    const auto* record = static_cast<const PaintRecord*>(command->UserCallbackData);
    SDL_Window* sdl = record->window->sdl;
    int window_width = 0, window_height = 0, framebuffer_width = 0, framebuffer_height = 0;
    SDL_GetWindowSize(sdl, &window_width, &window_height);
    SDL_GL_GetDrawableSize(sdl, &framebuffer_width, &framebuffer_height);
    // Framebuffer pixels per window unit on each axis; 1 when the window has no size.
    float scale_x = window_width > 0 ? float(framebuffer_width) / float(window_width) : 1.0f;
    float scale_y = window_height > 0 ? float(framebuffer_height) / float(window_height) : 1.0f;

    const Rect& rect = record->rect;
    // Rect is in window units with y downwards; at scale 2 a min.x of 10.3 rounds to pixel 21.
    int left = int(std::lround(rect.min.x * scale_x));
    int right = int(std::lround(rect.max.x * scale_x));
    int top = int(std::lround(rect.min.y * scale_y));
    int bottom = int(std::lround(rect.max.y * scale_y));
    // GL counts y from the bottom: a rect whose bottom is at pixel 500 in a 600-pixel framebuffer
    // gets y 100.
    PaintArea area{rect, left, framebuffer_height - bottom, right - left, bottom - top,
                   framebuffer_width, framebuffer_height, scale_x};
    // A rect that rounds to no pixels paints nothing.
    if (area.width <= 0 || area.height <= 0) return;

    const ImVec4& clip = command->ClipRect;
    // The clip rect widens to whole pixels, then is cut to the paint rect, so the paint stays
    // inside both.
    int clip_left = std::max(left, int(std::floor(clip.x * scale_x)));
    int clip_right = std::min(right, int(std::ceil(clip.z * scale_x)));
    int clip_top = std::max(top, int(std::floor(clip.y * scale_y)));
    int clip_bottom = std::min(bottom, int(std::ceil(clip.w * scale_y)));
    // A paint clipped away completely, for instance scrolled out of its window, is skipped.
    if (clip_right <= clip_left || clip_bottom <= clip_top) return;

    // The viewport maps the paint's own GL coordinates onto its rect and the scissor hides what
    // ImGui clips; the reset callback queued after it restores the back end's state.
    glViewport(area.x, area.y, area.width, area.height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip_left, framebuffer_height - clip_bottom, clip_right - clip_left, clip_bottom - clip_top);
    record->paint(area);
}

// Window events after which the picture on screen may be damaged or the wrong size.
bool may_lose_picture(Uint8 event) {
    switch (event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: return true;
        default: return false;
    }
}

// Appends the bytes of plain values; fields are written one by one so padding never counts.
class FrameDescription {
public:
    template <typename T>
    void add(const T& value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
    }
    // The count goes first, so lists of different lengths cannot give the same bytes by running
    // into what follows.
    template <typename T>
    void add_all(const ImVector<T>& values) {
        add(values.Size);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.Data);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T) * std::size_t(values.Size));
    }
    void add(ImVec2 value) { add(value.x), add(value.y); }
    void add(const ImVec4& value) { add(value.x), add(value.y), add(value.z), add(value.w); }
    // Leaves the description empty afterwards.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Repainter

void Repainter::request_repaint() const { request_repaint_after(std::chrono::milliseconds(0)); }

void Repainter::request_repaint_after(std::chrono::milliseconds delay) const {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->open) return;
    // Far-off or negative delays are clamped so the deadline arithmetic cannot overflow.
    delay = std::clamp<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0), std::chrono::hours(24));
    Clock::time_point due = Clock::now() + delay;
    if (!shared_->due || due < *shared_->due) shared_->due = due;
    SDL_Event wake{};
    wake.type = shared_->wake_event;
    SDL_PushEvent(&wake);
}

// ---------------------------------------------------------------------------------------------
// Runtime: windows

Runtime::Runtime(const RunOptions& options) : options_(options) {}

// Extra windows go first, last made first, while the root's contexts still exist for
// destroy_window to return to; the font texture is deleted with the root's context current, before
// that context goes.
Runtime::~Runtime() {
    while (!viewports_.empty()) {
        std::unique_ptr<Window> window = std::move(viewports_.back());
        viewports_.pop_back();
        destroy_window(std::move(window));
    }
    if (root_) {
        if (root_->gl != nullptr) SDL_GL_MakeCurrent(root_->sdl, root_->gl);
        if (font_texture_ != 0) glDeleteTextures(1, &font_texture_);
        std::unique_ptr<Window> root = std::move(root_);
        destroy_window(std::move(root));
    }
    for (SDL_Cursor* cursor : cursors_)
        if (cursor != nullptr) SDL_FreeCursor(cursor);
    // Closing the shared state makes any Repainter still holding it do nothing.
    std::lock_guard lock(repaint_->mutex);
    repaint_->open = false;
}

std::unique_ptr<Window> Runtime::create_window(const char* title, ImVec2 size, std::optional<ImVec2> position,
                                               Uint32 flags) {
    // No position lets SDL place the window; sizes are rounded and at least 1.
    int x = position ? int(std::lround(position->x)) : int(SDL_WINDOWPOS_UNDEFINED);
    int y = position ? int(std::lround(position->y)) : int(SDL_WINDOWPOS_UNDEFINED);
    SDL_Window* sdl = SDL_CreateWindow(title, x, y, std::max(1, int(std::lround(size.x))),
                                       std::max(1, int(std::lround(size.y))), flags);
    if (sdl == nullptr) return nullptr;
    auto window = std::make_unique<Window>();
    window->sdl = sdl;
    window->sdl_id = SDL_GetWindowID(sdl);
    // native stays empty when SDL runs on a video driver the native services do not handle.
    window->info.native = to_native_window(native::handle_of(sdl));
    return window;
}

void Runtime::set_up_io(Window& window) {
    // The current ImGui context is saved and restored, so this may run while another window's
    // context is current.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window.imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the program keeps no toolkit state between runs
    io.LogFilename = nullptr;
    io.BackendPlatformName = "lumivane_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.GetClipboardTextFn = &get_clipboard;
    io.SetClipboardTextFn = &set_clipboard;
    // get_clipboard finds the runtime through this pointer, so the Runtime must keep its address
    // while the contexts exist.
    io.ClipboardUserData = this;
    map_imgui_keys(io);
    ImGui::SetCurrentContext(previous);
}

// The pointer stays valid until the next call overwrites clipboard_; SDL's copy is freed at once,
// and no text gives an empty string.
const char* Runtime::clipboard_text() {
    char* text = SDL_GetClipboardText();
    clipboard_ = text != nullptr ? text : "";
    SDL_free(text);
    return clipboard_.c_str();
}

Status Runtime::open_root() {
    // These attributes apply to contexts made afterwards: the root's comes first, as a
    // double-buffered 3.3 core context sharing with none.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);

    // Made hidden; run_loop shows it once the application exists.
    root_ = create_window(options_.app_name.c_str(), options_.inner_size, std::nullopt,
                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!root_) return make_error("Could not open the " + options_.app_name + " window: " + sdl_error());
    // A minimum applies only when both sides are positive.
    if (options_.min_inner_size.x > 0.0f && options_.min_inner_size.y > 0.0f)
        set_minimum_size(root_->sdl, options_.min_inner_size);
    set_icon(root_->sdl, options_.icon);
    // Stays 1 until the first frame measures the real scale.
    root_->info.pixels_per_point = 1.0f;

    // A GL failure is only recorded in gl_failure_, so the application factory still runs and run
    // reports it after.
    create_root_gl();
    // Every ImGui context uses the one atlas_, so fonts are built once for all windows.
    root_->imgui = ImGui::CreateContext(&atlas_);
    ImGui::SetCurrentContext(root_->imgui);
    set_up_io(*root_);
    current_ = root_.get();

    std::lock_guard lock(repaint_->mutex);
    // SDL_RegisterEvents returns (Uint32)-1 when no event type is left; repaint requests then stay
    // off, as they could not wake the loop.
    repaint_->wake_event = SDL_RegisterEvents(1);
    repaint_->open = repaint_->wake_event != Uint32(-1);
    return ok_status();
}

void Runtime::create_root_gl() {
    root_->gl = SDL_GL_CreateContext(root_->sdl);
    if (root_->gl == nullptr) {
        gl_failure_ = "no OpenGL 3.3 context: " + sdl_error();
        return;
    }
    SDL_GL_MakeCurrent(root_->sdl, root_->gl);
    // Lets GLEW load functions of a core-profile context.
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    // GLEW reports a missing GLX display when SDL uses EGL although the GL functions loaded.
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
        gl_failure_ = std::string("the OpenGL functions could not be loaded: ") +
                      reinterpret_cast<const char*>(glewGetErrorString(glew));
        return;
    }
    // Discards GL errors left behind by the loading, so later checks start clean.
    while (glGetError() != GL_NO_ERROR) {
    }
    GpuInfo info;
    glGetIntegerv(GL_MAJOR_VERSION, &info.gl_major);
    glGetIntegerv(GL_MINOR_VERSION, &info.gl_minor);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.max_texture_size);
    if (const GLubyte* renderer = glGetString(GL_RENDERER)) info.renderer = reinterpret_cast<const char*>(renderer);
    // 3.2 gives 32 and fails, 4.1 gives 41 and passes; gpu_ stays empty after any failure above.
    if (info.gl_major * 10 + info.gl_minor < 33) {
        gl_failure_ = "OpenGL " + std::to_string(info.gl_major) + "." + std::to_string(info.gl_minor) +
                      " is older than 3.3";
        return;
    }
    // The root's swap waits for vertical sync.
    SDL_GL_SetSwapInterval(1);
    gpu_ = info;
}

// Empty before open_root has made the root.
NativeWindow Runtime::root_native() const { return root_ ? root_->info.native : NativeWindow{}; }

Window* Runtime::create_viewport(ViewportId id, const ViewportOptions& options) {
    // The root's context must be current: the new context shares with the current one.
    make_resource_context_current();
    // Set before the window is made; activate false keeps the new window from taking the focus
    // when it appears.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, options.activate ? "0" : "1");
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!options.visible) flags |= SDL_WINDOW_HIDDEN;
    if (!options.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.level == WindowLevel::AlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (!options.taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    std::unique_ptr<Window> window = create_window(options.title.c_str(), options.inner_size, options.position, flags);
    if (!window) return nullptr;

    // The new context shares textures and buffers with the root's, which is current here.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    window->gl = SDL_GL_CreateContext(window->sdl);
    // Reset at once so sharing does not carry over to other contexts made later.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // On failure nothing is added; show_viewport skips the content this frame, and the next frame
    // tries again.
    if (window->gl == nullptr) {
        SDL_DestroyWindow(window->sdl);
        make_resource_context_current();
        return nullptr;
    }
    // One vertical-sync wait per frame is enough: the root's swap provides it.
    SDL_GL_SetSwapInterval(0);
    make_resource_context_current();

    if (options.min_inner_size) set_minimum_size(window->sdl, options.min_inner_size);
    set_icon(window->sdl, options.icon);
    if (options.mouse_passthrough) native::set_mouse_passthrough(window->sdl, true);
    // The ImGui context shares atlas_ with the root; set_up_io restores the context that was
    // current.
    window->imgui = ImGui::CreateContext(&atlas_);
    set_up_io(*window);
    window->id = id;
    window->options = options;
    viewports_.push_back(std::move(window));
    // The pointer stays valid while the window is in viewports_, as the unique_ptr keeps its
    // address when the vector grows.
    return viewports_.back().get();
}

void Runtime::apply_changed_options(Window& window, const ViewportOptions& wanted) {
    ViewportOptions& had = window.options;
    // These changes force the next render even when the draw data comes out the same.
    if (wanted.inner_size.x != had.inner_size.x || wanted.inner_size.y != had.inner_size.y ||
        wanted.decorations != had.decorations || wanted.visible != had.visible || wanted.level != had.level)
        window.needs_render = true;
    SDL_Window* sdl = window.sdl;
    if (wanted.title != had.title) SDL_SetWindowTitle(sdl, wanted.title.c_str());
    // A position is applied only when asked for; going from a set position to none leaves the
    // window where it is.
    if (wanted.position && !same(wanted.position, had.position))
        SDL_SetWindowPosition(sdl, int(std::lround(wanted.position->x)), int(std::lround(wanted.position->y)));
    if (!same(wanted.inner_size, had.inner_size))
        SDL_SetWindowSize(sdl, std::max(1, int(std::lround(wanted.inner_size.x))),
                          std::max(1, int(std::lround(wanted.inner_size.y))));
    if (!same(wanted.min_inner_size, had.min_inner_size)) set_minimum_size(sdl, wanted.min_inner_size);
    if (wanted.decorations != had.decorations) SDL_SetWindowBordered(sdl, wanted.decorations ? SDL_TRUE : SDL_FALSE);
    if (wanted.resizable != had.resizable) SDL_SetWindowResizable(sdl, wanted.resizable ? SDL_TRUE : SDL_FALSE);
    if (wanted.level != had.level)
        SDL_SetWindowAlwaysOnTop(sdl, wanted.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
    if (wanted.mouse_passthrough != had.mouse_passthrough)
        native::set_mouse_passthrough(sdl, wanted.mouse_passthrough);
    if (wanted.icon != had.icon) set_icon(sdl, wanted.icon);
    // The activation hint is set before showing, as in create_viewport.
    if (wanted.visible != had.visible) {
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, wanted.activate ? "0" : "1");
        if (wanted.visible)
            SDL_ShowWindow(sdl);
        else
            SDL_HideWindow(sdl);
    }
    // The next frame compares against the options applied now; unchanged options reach SDL not at
    // all.
    had = wanted;
}

void Runtime::destroy_window(std::unique_ptr<Window> window) {
    // The window's own GL context is made current so the back end frees its objects there; the
    // root's GL and ImGui contexts are current again after, unless the root itself is the one
    // destroyed.
    if (window->gl != nullptr) SDL_GL_MakeCurrent(window->sdl, window->gl);
    if (window->imgui != nullptr) {
        ImGui::SetCurrentContext(window->imgui);
        // Only a window drawn at least once has back end objects to free.
        if (window->backend_ready) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(window->imgui);
    }
    if (window->gl != nullptr) SDL_GL_DeleteContext(window->gl);
    SDL_DestroyWindow(window->sdl);
    if (root_) {
        make_resource_context_current();
        ImGui::SetCurrentContext(root_->imgui);
    }
}

void Runtime::close_unrequested_viewports() {
    for (auto it = viewports_.begin(); it != viewports_.end();) {
        if ((*it)->requested) {
            ++it;
            continue;
        }
        std::unique_ptr<Window> window = std::move(*it);
        // erase returns the next element, so the loop never skips the one after a removed window.
        it = viewports_.erase(it);
        destroy_window(std::move(window));
    }
}

const Window* Runtime::find_viewport(ViewportId id) const {
    // Extra windows only; the first match wins.
    for (const auto& window : viewports_)
        if (window->id == id) return window.get();
    return nullptr;
}

Window* Runtime::window_by_sdl_id(Uint32 id) {
    // Ids of destroyed windows find nothing, so late events for them are dropped.
    if (root_ && root_->sdl_id == id) return root_.get();
    for (auto& window : viewports_)
        if (window->sdl_id == id) return window.get();
    return nullptr;
}

void Runtime::make_resource_context_current() {
    // Does nothing before the root exists or when its GL context could not be made.
    if (root_ && root_->gl != nullptr) SDL_GL_MakeCurrent(root_->sdl, root_->gl);
}

void Runtime::send_close() {
    close_pending_ = true;
    repainter().request_repaint();
}

void Runtime::show_viewport(ViewportId id, const ViewportOptions& options,
                            const std::function<void(Context&)>& content) {
    if (current_ != root_.get()) return;
    Window* window = nullptr;
    // An existing window is reused with its state, and changed options are applied in place.
    for (auto& candidate : viewports_)
        if (candidate->id == id) window = candidate.get();
    // A second call with the same id in one frame is ignored.
    if (window != nullptr && window->requested) return;
    if (window == nullptr)
        window = create_viewport(id, options);
    else
        apply_changed_options(*window, options);
    if (window == nullptr) return;
    window->requested = true;

    current_ = window;
    begin_window_frame(*window, &root_style_, root_font_);
    content(context_);
    ImGui::Render();
    // Presses and the close flag last one run of this window's content.
    window->input.clear_presses();
    window->info.close_requested = false;
    current_ = root_.get();
    ImGui::SetCurrentContext(root_->imgui);
}

void Runtime::add_paint(ImDrawList* list, Rect rect, PaintCallback paint, std::optional<std::uint64_t> content_key) {
    Window& window = current();
    // The record's address goes into the draw list and paints is cleared only at the window's next
    // begin_window_frame.
    window.paints.push_back(PaintRecord{&window, rect, std::move(paint), content_key});
    // The reset callback after run_paint makes the back end restore its GL state once the paint
    // has drawn.
    list->AddCallback(&run_paint, &window.paints.back());
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Runtime: events

bool Runtime::dispatch(const SDL_Event& event) {
    if (event.type == repaint_->wake_event) return false;
    switch (event.type) {
        case SDL_QUIT:
            close_requested_ = true;
            return true;
        case SDL_WINDOWEVENT: {
            Window* window = window_by_sdl_id(event.window.windowID);
            if (window == nullptr) return true;
            if (may_lose_picture(event.window.event)) window->needs_render = true;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    if (window == root_.get())
                        close_requested_ = true;
                    else
                        window->info.close_requested = true;
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    // -FLT_MAX tells ImGui the mouse is over none of this window.
                    window->pointer.position = ImVec2(-FLT_MAX, -FLT_MAX);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // Keys released while another window had the focus must not stay held.
                    window->keys_held.fill(false);
                    window->input.release_all();
                    break;
                default: break;
            }
            return true;
        }
        case SDL_MOUSEMOTION:
            if (Window* window = window_by_sdl_id(event.motion.windowID))
                window->pointer.position = ImVec2(float(event.motion.x), float(event.motion.y));
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            Window* window = window_by_sdl_id(event.button.windowID);
            int index = mouse_button_index(event.button.button);
            if (window == nullptr || index < 0) return true;
            bool down = event.type == SDL_MOUSEBUTTONDOWN;
            window->pointer.held[index] = down;
            // pressed_since_frame keeps a click pressed and released between two frames;
            // begin_window_frame reports it held for one frame.
            if (down) window->pointer.pressed_since_frame[index] = true;
            window->pointer.position = ImVec2(float(event.button.x), float(event.button.y));
            return true;
        }
        case SDL_MOUSEWHEEL:
            if (Window* window = window_by_sdl_id(event.wheel.windowID)) {
                // Wheel motion adds up until the next frame takes it.
                window->pointer.wheel_x += event.wheel.preciseX;
                window->pointer.wheel_y += event.wheel.preciseY;
            }
            return true;
        case SDL_TEXTINPUT:
            // Text gathers until the next frame hands it to ImGui.
            if (Window* window = window_by_sdl_id(event.text.windowID)) window->text += event.text.text;
            return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            Window* window = window_by_sdl_id(event.key.windowID);
            if (window == nullptr) return true;
            int scancode = event.key.keysym.scancode;
            bool down = event.type == SDL_KEYDOWN;
            // Scancodes outside keys_held are not tracked for ImGui but can still map to a Key.
            if (scancode >= 0 && scancode < int(window->keys_held.size())) {
                window->keys_held[scancode] = down;
                if (down) window->keys_pressed_since_frame[scancode] = true;
            }
            if (std::optional<Key> key = key_from_scancode(scancode)) {
                window->input.set_down(*key, down);
                // Every key-down queues a press, auto-repeats too, each marked so callers can tell
                // them apart.
                if (down) window->input.add_press(KeyPress{*key, modifiers_from(event.key.keysym.mod), event.key.repeat != 0});
            }
            return true;
        }
        default:
            // Any other SDL event still counts as input and starts a frame.
            return true;
    }
}

bool Runtime::wait_for_frame() {
    input_arrived_ = false;
    int timeout_ms = -1;
    {
        std::lock_guard lock(repaint_->mutex);
        if (repaint_->due) {
            // Rounded up to whole milliseconds so the wait ends at or after the deadline; a past
            // deadline gives 0.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*repaint_->due - Clock::now());
            timeout_ms = int(std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max()));
        }
    }
    SDL_Event event;
    int got = timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
    if (got != 0) {
        input_arrived_ |= dispatch(event);
        while (SDL_PollEvent(&event) != 0) input_arrived_ |= dispatch(event);
    }
    std::lock_guard lock(repaint_->mutex);
    // False sends run_loop back to waiting.
    return input_arrived_ || (repaint_->due && *repaint_->due <= Clock::now());
}

// ---------------------------------------------------------------------------------------------
// Runtime: frames

void Runtime::ensure_font_texture() {
    // Skips the upload while the atlas is built and a texture exists.
    if (atlas_.IsBuilt() && font_texture_ != 0) return;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the atlas if needed, even when there is no GPU.
    atlas_.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!gpu_) return;
    // The texture name is made once and reused by later uploads.
    if (font_texture_ == 0) glGenTextures(1, &font_texture_);
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The upload count enters every frame description, so a new upload under the same name forces
    // a redraw.
    ++font_uploads_;
    glBindTexture(GL_TEXTURE_2D, 0);
    // Other contexts see the upload only after it was flushed.
    glFlush();
    atlas_.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_)));
}

void Runtime::begin_window_frame(Window& window, const ImGuiStyle* style, ImFont* default_font) {
    ImGui::SetCurrentContext(window.imgui);
    ImGuiIO& io = ImGui::GetIO();
    window.paints.clear();
    window.cursor_hidden = false;

    int width = 0, height = 0, framebuffer_width = 0, framebuffer_height = 0, x = 0, y = 0;
    SDL_GetWindowSize(window.sdl, &width, &height);
    SDL_GL_GetDrawableSize(window.sdl, &framebuffer_width, &framebuffer_height);
    SDL_GetWindowPosition(window.sdl, &x, &y);
    // Framebuffer pixels per window unit; 1 when either size is zero.
    float scale = width > 0 && framebuffer_width > 0 ? float(framebuffer_width) / float(width) : 1.0f;
    window.info.pixels_per_point = scale;
    window.info.inner_position = ImVec2(float(x), float(y));
    window.info.inner_size = ImVec2(float(width), float(height));
    window.info.focused = (SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
    // ImGui lays out in window units; the back end multiplies by the framebuffer scale.
    io.DisplaySize = window.info.inner_size;
    io.DisplayFramebufferScale = ImVec2(scale, scale);

    Clock::time_point now = Clock::now();
    io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - window.last_frame).count());
    window.last_frame = now;

    PointerState& pointer = window.pointer;
    io.MousePos = pointer.position;
    for (int i = 0; i < 5; ++i) {
        // Held or pressed since the last frame, so a click shorter than a frame still reaches
        // ImGui once; the press flag is cleared as it is read.
        io.MouseDown[i] = pointer.held[i] || pointer.pressed_since_frame[i];
        pointer.pressed_since_frame[i] = false;
    }
    io.MouseWheel = pointer.wheel_y;
    io.MouseWheelH = pointer.wheel_x;
    // Wheel motion is handed over once and reset.
    pointer.wheel_x = pointer.wheel_y = 0.0f;

    // Keys work the same way, indexed by scancode as map_imgui_keys expects.
    for (std::size_t i = 0; i < window.keys_held.size(); ++i) {
        io.KeysDown[i] = window.keys_held[i] || window.keys_pressed_since_frame[i];
        window.keys_pressed_since_frame[i] = false;
    }
    const auto& held = window.keys_held;
    // Each modifier counts when either side is held in this window.
    io.KeyCtrl = held[SDL_SCANCODE_LCTRL] || held[SDL_SCANCODE_RCTRL];
    io.KeyShift = held[SDL_SCANCODE_LSHIFT] || held[SDL_SCANCODE_RSHIFT];
    io.KeyAlt = held[SDL_SCANCODE_LALT] || held[SDL_SCANCODE_RALT];
    io.KeySuper = held[SDL_SCANCODE_LGUI] || held[SDL_SCANCODE_RGUI];
    window.input.set_modifiers(Modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt});
    if (!window.text.empty()) io.AddInputCharactersUTF8(window.text.c_str());
    window.text.clear();

    if (style != nullptr) ImGui::GetStyle() = *style;
    if (default_font != nullptr) io.FontDefault = default_font;
    ImGui::NewFrame();
}

// Encodes everything that decides the picture: drawable size, clear colour, font texture name and
// upload count, display geometry, and each draw list's vertices, indices and commands. Nothing
// comes back when a part cannot be vouched for: a paint without content_key, another callback, or
// a texture other than the font. render_window skips drawing when the bytes equal those on screen.
std::optional<std::vector<std::uint8_t>> Runtime::describe_frame(const Window& window) const {
    const ImDrawData* data = ImGui::GetDrawData();
    // Without valid draw data the frame is always drawn.
    if (data == nullptr || !data->Valid) return std::nullopt;
    FrameDescription frame;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    frame.add(width), frame.add(height);
    frame.add(options_.clear_colour);
    frame.add(font_texture_), frame.add(font_uploads_);
    frame.add(data->DisplayPos), frame.add(data->DisplaySize), frame.add(data->FramebufferScale);
    frame.add(data->CmdListsCount);
    const auto font = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_));
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        frame.add_all(list->VtxBuffer);
        frame.add_all(list->IdxBuffer);
        frame.add(list->CmdBuffer.Size);
        for (const ImDrawCmd& command : list->CmdBuffer) {
            frame.add(command.ClipRect);
            frame.add(command.VtxOffset), frame.add(command.IdxOffset), frame.add(command.ElemCount);
            // A paint counts by its rect and content key; the key stands for whatever run_paint
            // would draw.
            if (command.UserCallback == &run_paint) {
                const auto* record = static_cast<const PaintRecord*>(command.UserCallbackData);
                if (!record->content_key) return std::nullopt;
                frame.add(record->rect.min), frame.add(record->rect.max), frame.add(*record->content_key);
            } else if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                // Markers 1 and 0 keep a reset command and a plain draw with the same fields from
                // describing alike.
                frame.add(std::uint8_t{1});
            } else if (command.UserCallback != nullptr) {
                return std::nullopt;  // someone else's callback: what it draws is unknown
            } else if (command.TextureId != font) {
                return std::nullopt;  // another texture's pixels may change under the same name
            } else {
                frame.add(std::uint8_t{0});
            }
        }
    }
    return frame.take();
}

void Runtime::render_window(Window& window) {
    // Without a GPU, or without the window's GL context, nothing is drawn.
    if (!gpu_ || window.gl == nullptr) return;
    ImGui::SetCurrentContext(window.imgui);
    std::optional<std::vector<std::uint8_t>> frame = describe_frame(window);
    // The same picture is still on screen: drawing and swapping it again would only cost time.
    if (!window.needs_render && frame && *frame == window.shown_frame) return;
    // A frame that cannot be described must be drawn again next time too, as its sameness cannot
    // be checked.
    window.needs_render = !frame;
    // An undescribed frame leaves an empty vector, which no described frame equals, since each
    // holds at least the size.
    window.shown_frame = frame ? std::move(*frame) : std::vector<std::uint8_t>{};
    SDL_GL_MakeCurrent(window.sdl, window.gl);
    // The back end is set up per window, in its own context, the first time that window draws.
    if (!window.backend_ready) {
        // The back end makes a font texture per context and resets the shared atlas's texture
        // id; drop that copy and keep the one texture the framework owns.
        ImGui_ImplOpenGL3_Init(kGlslVersion);
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        window.backend_ready = true;
    }
    // Set before every draw because the back end may have changed the shared atlas's id.
    atlas_.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_)));
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    const ImVec4& clear = options_.clear_colour;
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Only the root's swap waits for vertical sync; extra windows swap with interval 0.
    SDL_GL_SwapWindow(window.sdl);
}

void Runtime::update_cursor_and_capture() {
    SDL_Window* focus = SDL_GetMouseFocus();
    // Acts only on the window under the mouse.
    Window* window = focus != nullptr ? window_by_sdl_id(SDL_GetWindowID(focus)) : nullptr;
    if (window == nullptr) return;
    const auto& held = window->pointer.held;
    // The mouse is captured while any button is held, so a drag leaving the window still reports
    // motion and release; SDL is called only when this changes.
    bool dragging = std::any_of(held.begin(), held.end(), [](bool down) { return down; });
    if (dragging != mouse_captured_) {
        SDL_CaptureMouse(dragging ? SDL_TRUE : SDL_FALSE);
        mouse_captured_ = dragging;
    }
    // The cursor is read from that window's context, then the root's is current again.
    ImGui::SetCurrentContext(window->imgui);
    ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::SetCurrentContext(root_->imgui);
    if (window->cursor_hidden || cursor == ImGuiMouseCursor_None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // Each shape's system cursor is made once and kept in cursors_ until the runtime ends; the
    // clamp keeps the index inside cursors_.
    SDL_Cursor*& shape = cursors_[std::clamp(cursor, 0, int(ImGuiMouseCursor_COUNT) - 1)];
    if (shape == nullptr) shape = SDL_CreateSystemCursor(system_cursor_for(cursor));
    if (shape != nullptr) SDL_SetCursor(shape);
    SDL_ShowCursor(SDL_ENABLE);
}

void Runtime::run_frame(Application& app) {
    {
        std::lock_guard lock(repaint_->mutex);
        // Cleared so requests made during this update set the next deadline.
        repaint_->due.reset();
    }
    // Kept here because the next wait resets input_arrived_.
    bool had_input = input_arrived_;
    if (close_pending_) close_requested_ = true;
    close_pending_ = false;
    close_cancelled_ = false;
    // Each extra window must be shown again during this update or it is destroyed after it.
    for (auto& window : viewports_) window->requested = false;

    make_resource_context_current();
    // Runs before any window starts its frame, with the root's context current, where the texture
    // lives.
    ensure_font_texture();
    current_ = root_.get();
    // The root's content sees the close request this frame.
    root_->info.close_requested = close_requested_;
    begin_window_frame(*root_, nullptr, nullptr);
    // Extra windows follow the root's style and default font as they stand before the update
    // pushes any temporary changes.
    root_style_ = ImGui::GetStyle();
    root_font_ = ImGui::GetIO().FontDefault;
    app.update(context_);
    ImGui::SetCurrentContext(root_->imgui);
    ImGui::Render();
    // Presses last one update.
    root_->input.clear_presses();

    close_unrequested_viewports();
    // Extra windows are rendered first and the root last.
    for (auto& window : viewports_) render_window(*window);
    render_window(*root_);
    make_resource_context_current();
    update_cursor_and_capture();
    // A second frame lets the interface settle after input (hover and layout follow one frame late).
    if (had_input) repainter().request_repaint();
}

Status Runtime::run_loop(Application& app) {
    SDL_ShowWindow(root_->sdl);
    // Guarantees a first frame, since nothing is due yet.
    repainter().request_repaint();
    while (true) {
        if (!wait_for_frame()) continue;
        run_frame(app);
        // A cancelled close is forgotten and must be asked for again.
        if (close_requested_ && !close_cancelled_) break;
        close_requested_ = false;
    }
    {
        std::lock_guard lock(repaint_->mutex);
        // From here on, repaint requests are ignored.
        repaint_->open = false;
    }
    make_resource_context_current();
    return ok_status();
}

// ---------------------------------------------------------------------------------------------
// Context

Input& Context::input() { return runtime_.current().input; }
// The root during update, an extra window inside show_viewport content.
const WindowInfo& Context::window() const { return runtime_.current().info; }
const WindowInfo& Context::root() const { return runtime_.root().info; }

bool Context::widget_wants_keyboard() const {
    const ImGuiIO& io = ImGui::GetIO();
    return io.WantTextInput || io.WantCaptureKeyboard;
}

bool Context::close_requested() const { return runtime_.close_requested(); }
void Context::cancel_close() { runtime_.cancel_close(); }
void Context::send_close() { runtime_.send_close(); }
void Context::minimize_root() { SDL_MinimizeWindow(runtime_.root().sdl); }

void Context::request_repaint() { runtime_.repainter().request_repaint(); }
void Context::request_repaint_after(std::chrono::milliseconds delay) {
    runtime_.repainter().request_repaint_after(delay);
}
Repainter Context::repainter() const { return runtime_.repainter(); }

void Context::show_viewport(ViewportId id, const ViewportOptions& options,
                            const std::function<void(Context&)>& content) {
    runtime_.show_viewport(id, options, content);
}

std::optional<WindowInfo> Context::viewport(ViewportId id) const {
    const Window* window = runtime_.find_viewport(id);
    if (window == nullptr) return std::nullopt;
    // A copy of the window's info as of its last frame; the root is never found here.
    return window->info;
}

void Context::hide_cursor() {
    runtime_.current().cursor_hidden = true;
    // ImGui's cursor for this frame is set to none as well.
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
}

void Context::add_paint(ImDrawList* list, Rect rect, PaintCallback paint, std::optional<std::uint64_t> content_key) {
    runtime_.add_paint(list, rect, std::move(paint), content_key);
}

void Context::make_resource_context_current() { runtime_.make_resource_context_current(); }

// ---------------------------------------------------------------------------------------------
// Entry points

Status run(const RunOptions& options, const AppFactory& factory) {
#ifndef _WIN32
    // The native window services are written for X11; an SDL_VIDEODRIVER setting still wins.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
#endif
    // On non-Windows systems the x11 hint above must come before this.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return make_error("Could not start the video system: " + sdl_error());
    // The lambda ends the Runtime, with all windows and GL contexts, before SDL_Quit.
    Status result = [&]() -> Status {
        Runtime runtime(options);
        Status opened = runtime.open_root();
        if (!opened) return opened;
        CreationContext creation{runtime.context(), runtime.gpu(), runtime.root_native()};
        Result<std::unique_ptr<Application>> app = factory(creation);
        if (!app) return make_error(app.error());
        // Checked after the factory, so an application's own error is reported first.
        if (!runtime.gpu()) return make_error("The OpenGL device is not usable: " + runtime.gl_failure());
        return runtime.run_loop(*app.value());
    }();
    SDL_Quit();
    return result;
}

// Covers the main viewport with a borderless, immovable window that stays behind others; the
// styles are read by Begin and popped at once, and end_full_window must follow.
void begin_full_window(const char* id, ImU32 fill, ImVec2 padding) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void end_full_window() { ImGui::End(); }

}  // namespace lumivane::framework
