#pragma once
// The few native window services SDL2 lacks, kept apart because the system headers they need
// (X11, windows.h) define names that clash with ours.

#include <cstdint>

struct SDL_Window;

namespace lumivane::framework::native {

enum class Kind { Unsupported, X11, Win32 };

struct Handle {
    Kind kind = Kind::Unsupported;
    std::uint64_t value = 0;
};

// The window's X11 Window or HWND; Kind::Unsupported when SDL runs on another video driver.
Handle handle_of(SDL_Window* window);

// Lets pointer input pass through the window to whatever lies below (or stops it). False when
// the native call failed.
bool set_mouse_passthrough(SDL_Window* window, bool passthrough);

}  // namespace lumivane::framework::native
