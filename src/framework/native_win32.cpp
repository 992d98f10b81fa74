#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "framework/native_services.h"

namespace lumivane::framework::native {

NativeWindow handle_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS)
        return {};
    return NativeWindow{reinterpret_cast<std::uintptr_t>(info.info.win.window)};
}

float display_scale(SDL_Window* window) {
    NativeWindow native = handle_of(window);
    if (native.value == 0)
        return 1.0f;
    // The program is per-monitor aware: this is the DPI of the monitor the window is on.
    UINT dpi = GetDpiForWindow(reinterpret_cast<HWND>(native.value));
    return dpi > 0 ? float(dpi) / float(USER_DEFAULT_SCREEN_DPI) : 1.0f;
}

// SDL converts UTF-8 titles to the system's wide characters itself.
void set_title(SDL_Window* window, const char* title) {
    SDL_SetWindowTitle(window, title);
}

// WGL offers no copy of part of the back buffer that keeps it: frames are swapped whole.
PartPresenter part_presenter(SDL_Window*) {
    return {};
}

const char* missing_handle_message() {
    return "Could not find the Lumivane Windows handle";
}

// SDL's only video driver on Windows is the one the services are written for.
void choose_video_driver() {}

}  // namespace lumivane::framework::native
