#include <SDL.h>
#include <SDL_syswm.h>

#include "framework/native_window.h"

namespace lumivane::framework::native {

NativeWindow handle_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return {};
    return NativeWindow{static_cast<std::uintptr_t>(info.info.x11.window)};
}

void choose_video_driver() { SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11"); }

}  // namespace lumivane::framework::native
