#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "framework/native_window.h"

namespace lumivane::framework::native {

namespace {

bool x11_info(SDL_Window* window, SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

Handle handle_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return {};
    return Handle{Kind::X11, static_cast<std::uint64_t>(info.info.x11.window)};
}

bool set_mouse_passthrough(SDL_Window* window, bool passthrough) {
    SDL_SysWMinfo info;
    if (!x11_info(window, info)) return false;
    Display* display = info.info.x11.display;
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return false;
    if (passthrough) {
        // An empty input shape: the window stays visible but receives no pointer events.
        XShapeCombineRectangles(display, info.info.x11.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                Unsorted);
    } else {
        XShapeCombineMask(display, info.info.x11.window, ShapeInput, 0, 0, 0, ShapeSet);
    }
    XFlush(display);
    return true;
}

}  // namespace lumivane::framework::native
