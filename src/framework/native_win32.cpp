#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "framework/native_window.h"

namespace lumivane::framework::native {

NativeWindow handle_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS)
        return {};
    return NativeWindow{reinterpret_cast<std::uintptr_t>(info.info.win.window)};
}

// SDL's only video driver on Windows is the one the services are written for.
void choose_video_driver() {}

}  // namespace lumivane::framework::native
