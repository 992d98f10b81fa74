#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "framework/native_window.h"

namespace lumivane::framework::native {

namespace {

HWND hwnd_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS)
        return nullptr;
    return info.info.win.window;
}

}  // namespace

Handle handle_of(SDL_Window* window) {
    HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return {};
    return Handle{Kind::Win32, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd))};
}

bool set_mouse_passthrough(SDL_Window* window, bool passthrough) {
    HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return false;
    // A layered, transparent window lets hit-testing fall through to the windows below it.
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    LONG_PTR wanted = passthrough ? (style | WS_EX_LAYERED | WS_EX_TRANSPARENT)
                                  : (style & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
    if (wanted == style) return true;
    SetLastError(0);
    if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wanted) == 0 && GetLastError() != 0) return false;
    if (passthrough && (style & WS_EX_LAYERED) == 0)
        SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
    return true;
}

}  // namespace lumivane::framework::native
