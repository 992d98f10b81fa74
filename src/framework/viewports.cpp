// Window management: the root and extra windows come and go, and changed requests are applied.

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/fnv1a.h"
#include "framework/native_services.h"
#include "framework/runtime.h"

namespace lumivane::framework {

namespace {

// Exact float comparison, so any difference at all counts as a change.
bool same(ImVec2 a, ImVec2 b) {
    return a.x == b.x && a.y == b.y;
}

// Two empty values are the same, and an empty value never matches a present one.
bool same(const std::optional<ImVec2>& a, const std::optional<ImVec2>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

int whole_points(float value) {
    return std::max(1, int(std::lround(value)));
}

// Empty icons and icons with a non-positive side are skipped; the rows are packed width * 4 bytes
// apart, and the surface wraps the icon's pixels only for the duration of SDL_SetWindowIcon.
void set_icon(SDL_Window* window, const Icon& icon) {
    if (!icon || icon->width <= 0 || icon->height <= 0)
        return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon->rgba.data()), icon->width, icon->height, 32,
        icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr)
        return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// For example (400, 300) points at scale 1.5 become (600, 450) window units; no size stays no
// size.
std::optional<ImVec2> scaled(const std::optional<ImVec2>& size, float scale) {
    if (!size)
        return std::nullopt;
    return ImVec2(size->x * scale, size->y * scale);
}

// No minimum is set as 1 by 1, which clears an earlier minimum.
void set_minimum_size(SDL_Window* window, const std::optional<ImVec2>& size) {
    SDL_SetWindowMinimumSize(window, size ? whole_points(size->x) : 1,
                             size ? whole_points(size->y) : 1);
}

}  // namespace

// The same text always gives the same id, because the id is the text's fnv1a hash.
ViewportId viewport_id_from(std::string_view text) {
    return ViewportId{fnv1a(text)};
}

Runtime::Runtime(const RunOptions& options) : options_(options), renderer_(options.clear_colour) {}

// Extra windows are closed newest first and before the root; each is removed from the vector
// before it is destroyed, and the root is moved out of root_ first, so destroy_window does not
// make its context current again. Marking the schedule closed under its lock tells every Repainter
// copy that the loop is gone.
Runtime::~Runtime() {
    while (!viewports_.empty()) {
        std::unique_ptr<Window> window = std::move(viewports_.back());
        viewports_.pop_back();
        destroy_window(std::move(window));
    }
    if (root_) {
        std::unique_ptr<Window> root = std::move(root_);
        destroy_window(std::move(root));
    }
    std::lock_guard lock(repaint_->mutex);
    repaint_->open = false;
}

// A missing position lets SDL place the window; the size is taken as window units and rounded by
// whole_points. The initial focus comes from SDL's flags, because no focus event may arrive for a
// window that already has focus.
std::unique_ptr<Window> Runtime::create_window(const char* title, ImVec2 size,
                                               std::optional<ImVec2> position, Uint32 flags) {
    int x = position ? int(std::lround(position->x)) : int(SDL_WINDOWPOS_UNDEFINED);
    int y = position ? int(std::lround(position->y)) : int(SDL_WINDOWPOS_UNDEFINED);
    SDL_Window* sdl =
        SDL_CreateWindow(title, x, y, whole_points(size.x), whole_points(size.y), flags);
    if (sdl == nullptr)
        return nullptr;
    auto window = std::make_unique<Window>();
    native::set_title(sdl, title);
    window->sdl = sdl;
    window->sdl_id = SDL_GetWindowID(sdl);
    window->info.native = native::handle_of(sdl);
    window->input.focused = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return window;
}

// Every context shares atlas_, so all windows use the same fonts. The previous context is restored
// only when there was one, so the first context created stays current.
void Runtime::create_imgui_context(Window& window) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    window.imgui = ImGui::CreateContext(&atlas_);
    ImGui::SetCurrentContext(window.imgui);
    set_up_imgui_io(ImGui::GetIO(), clipboard_);
    if (previous != nullptr)
        ImGui::SetCurrentContext(previous);
}

// The GL attributes must be set before the window is created: a core 3.3, double-buffered context
// that is not shared with whatever context was current before. The window starts hidden so that it
// can be sized and centred first.
Status Runtime::open_root() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);

    root_ = create_window(
        options_.app_name.c_str(), options_.inner_size, std::nullopt,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!root_)
        return make_error("Could not open the " + options_.app_name + " window: " + SDL_GetError());
    // Created at its size in window units, then sized for its display and centred on it again
    // before it is shown.
    font_scale_ = native::display_scale(root_->sdl);
    // For example an inner size of 800x600 points on a display of scale 1.5 gives a window of
    // 1200x900 window units.
    rescale(*root_, font_scale_, options_.inner_size, root_minimum_size());
    // A negative display index, which SDL returns on error, falls back to the first display.
    const int display = std::max(0, SDL_GetWindowDisplayIndex(root_->sdl));
    SDL_SetWindowPosition(root_->sdl, int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                          int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)));
    set_icon(root_->sdl, options_.icon);

    renderer_.open_root(*root_);
    create_imgui_context(*root_);
    ImGui::SetCurrentContext(root_->imgui);
    current_ = root_.get();

    std::lock_guard lock(repaint_->mutex);
    // SDL_RegisterEvents returns (Uint32)-1 when no user event is left, and the schedule then
    // stays closed.
    repaint_->wake_event = SDL_RegisterEvents(1);
    repaint_->open = repaint_->wake_event != Uint32(-1);
    return ok_status();
}

void Runtime::rescale(Window& window, float scale, ImVec2 size_in_points,
                      const std::optional<ImVec2>& min_in_points) {
    window.info.interface_scale = scale;
    set_minimum_size(window.sdl, scaled(min_in_points, scale));
    SDL_SetWindowSize(window.sdl, whole_points(size_in_points.x * scale),
                      whole_points(size_in_points.y * scale));
    window.needs_render = true;
}

// The current size divided by the old scale gives the size in points; for example 1200x900 at
// scale 1.5 moved to a display of scale 2 is 800x600 points, which becomes 1600x1200.
void Runtime::follow_window_scale(Window& window, const std::optional<ImVec2>& min_in_points) {
    const float scale = native::display_scale(window.sdl);
    const float had = window.info.interface_scale;
    if (scale == had)
        return;
    int width = 0, height = 0;
    SDL_GetWindowSize(window.sdl, &width, &height);
    rescale(window, scale, ImVec2(float(width) / had, float(height) / had), min_in_points);
}

// Both sides must be positive; otherwise the root has no minimum at all.
std::optional<ImVec2> Runtime::root_minimum_size() const {
    if (options_.min_inner_size.x > 0.0f && options_.min_inner_size.y > 0.0f)
        return options_.min_inner_size;
    return std::nullopt;
}

float Runtime::root_display_scale() const {
    return root_ ? root_->info.interface_scale : 1.0f;
}

NativeWindow Runtime::root_native() const {
    return root_ ? root_->info.native : NativeWindow{};
}

Window* Runtime::viewport_for_request(ViewportId id, const ViewportOptions& options) {
    for (auto& window : viewports_) {
        if (window->id != id)
            continue;
        // Options are applied, and the display scale followed, only while the window is not yet
        // marked requested; a window already marked requested is returned as it is.
        if (!window->requested) {
            if (options.follow_display_scale)
                follow_window_scale(*window, options.min_inner_size);
            apply_changed_options(*window, options);
        }
        return window.get();
    }
    return create_viewport(id, options);
}

Window* Runtime::create_viewport(ViewportId id, const ViewportOptions& options) {
    // The root's context is made current before the new window's shared context is created.
    make_resource_context_current();
    // The hint is set before SDL_CreateWindow so that it takes effect when a visible window is
    // first shown.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, options.activate ? "0" : "1");
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!options.visible)
        flags |= SDL_WINDOW_HIDDEN;
    if (!options.decorations)
        flags |= SDL_WINDOW_BORDERLESS;
    if (options.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (options.level == WindowLevel::AlwaysOnTop)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (!options.taskbar)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    std::unique_ptr<Window> window =
        create_window(options.title.c_str(), options.inner_size, options.position, flags);
    if (!window)
        return nullptr;
    // Without a GL context the SDL window is destroyed here, and the Window object is freed with
    // its unique_ptr.
    if (!renderer_.create_shared_context(*window)) {
        SDL_DestroyWindow(window->sdl);
        return nullptr;
    }
    // Without display following, the minimum is applied as given in window units and the interface
    // scale is left at its default.
    if (options.follow_display_scale)
        rescale(*window, native::display_scale(window->sdl), options.inner_size,
                options.min_inner_size);
    else if (options.min_inner_size)
        set_minimum_size(window->sdl, options.min_inner_size);
    set_icon(window->sdl, options.icon);
    create_imgui_context(*window);
    window->id = id;
    // The stored options are what apply_changed_options compares later requests against.
    window->options = options;
    viewports_.push_back(std::move(window));
    return viewports_.back().get();
}

void Runtime::apply_changed_options(Window& window, const ViewportOptions& wanted) {
    ViewportOptions& had = window.options;
    // Changes in size, decorations, visibility or level mark the picture as stale so that it is
    // drawn again.
    if (!same(wanted.inner_size, had.inner_size) || wanted.decorations != had.decorations ||
        wanted.visible != had.visible || wanted.level != had.level)
        window.needs_render = true;
    SDL_Window* sdl = window.sdl;
    if (wanted.title != had.title)
        native::set_title(sdl, wanted.title.c_str());
    // The position is applied only when one is given and it changed; dropping the position leaves
    // the window where it is.
    if (wanted.position && !same(wanted.position, had.position))
        SDL_SetWindowPosition(sdl, int(std::lround(wanted.position->x)),
                              int(std::lround(wanted.position->y)));
    // Sizes in points are converted with the window's current interface scale, as in rescale.
    const float scale = window.info.interface_scale;
    if (!same(wanted.inner_size, had.inner_size))
        SDL_SetWindowSize(sdl, whole_points(wanted.inner_size.x * scale),
                          whole_points(wanted.inner_size.y * scale));
    if (!same(wanted.min_inner_size, had.min_inner_size))
        set_minimum_size(sdl, scaled(wanted.min_inner_size, scale));
    if (wanted.decorations != had.decorations)
        SDL_SetWindowBordered(sdl, wanted.decorations ? SDL_TRUE : SDL_FALSE);
    if (wanted.resizable != had.resizable)
        SDL_SetWindowResizable(sdl, wanted.resizable ? SDL_TRUE : SDL_FALSE);
    if (wanted.level != had.level)
        SDL_SetWindowAlwaysOnTop(sdl,
                                 wanted.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
    if (wanted.icon != had.icon)
        set_icon(sdl, wanted.icon);
    // The activation hint is set again before showing, because it is a global SDL hint that
    // another window may have changed.
    if (wanted.visible != had.visible) {
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, wanted.activate ? "0" : "1");
        if (wanted.visible)
            SDL_ShowWindow(sdl);
        else
            SDL_HideWindow(sdl);
    }
    // Saved last, so the next comparison is made against this request.
    had = wanted;
}

// The window's own ImGui context is made current while the renderer closes it and while that
// context is destroyed; afterwards the root's context is made current again whenever a root
// exists.
void Runtime::destroy_window(std::unique_ptr<Window> window) {
    if (window->imgui != nullptr)
        ImGui::SetCurrentContext(window->imgui);
    renderer_.close_window(*window);
    if (window->imgui != nullptr)
        ImGui::DestroyContext(window->imgui);
    SDL_DestroyWindow(window->sdl);
    if (root_)
        ImGui::SetCurrentContext(root_->imgui);
}

// erase returns the next element, so the loop advances only when it keeps a window.
void Runtime::close_unrequested_viewports() {
    for (auto it = viewports_.begin(); it != viewports_.end();) {
        if ((*it)->requested) {
            ++it;
            continue;
        }
        std::unique_ptr<Window> window = std::move(*it);
        it = viewports_.erase(it);
        destroy_window(std::move(window));
    }
}

// Linear search by id; null when no extra window has this id.
const Window* Runtime::find_viewport(ViewportId id) const {
    for (const auto& window : viewports_)
        if (window->id == id)
            return window.get();
    return nullptr;
}

// The root is checked first; an id no window has, such as the zero from event_window_id, gives
// null.
Window* Runtime::window_by_sdl_id(Uint32 id) {
    if (root_ && root_->sdl_id == id)
        return root_.get();
    for (auto& window : viewports_)
        if (window->sdl_id == id)
            return window.get();
    return nullptr;
}

}  // namespace lumivane::framework
