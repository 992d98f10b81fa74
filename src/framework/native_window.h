#pragma once
// The native handle of an SDL window, kept apart because the system headers it needs (X11,
// windows.h) define names that clash with ours.

#include "base/native_window.h"

struct SDL_Window;

namespace lumivane::framework::native {

// The window's X11 client window or HWND; none when SDL runs on another video driver.
NativeWindow handle_of(SDL_Window* window);

}  // namespace lumivane::framework::native
