#pragma once
// What the framework asks of the windowing system beyond SDL, kept apart because the system
// headers it needs (X11, windows.h) define names that clash with ours.

#include <functional>

#include "base/native_window.h"

struct SDL_Window;

namespace lumivane::framework::native {

// The window's X11 client window or HWND; none when SDL runs on another video driver.
NativeWindow handle_of(SDL_Window* window);

// Window units per point for an interface on the display that shows `window`: the X resource
// Xft.dpi over 96 on X11 (one value for the whole desktop), the monitor's DPI over 96 on Windows.
// 1 when the system says nothing.
float display_scale(SDL_Window* window);

// Sets the window's title, UTF-8 on every system. On X11 the title is also written as UTF-8 into
// _NET_WM_NAME, the name the window manager shows: SDL writes it through Xlib, which in the
// program's C locale cannot convert a character outside ASCII and leaves it unchanged.
void set_title(SDL_Window* window, const char* title);

// Copies a rectangle of framebuffer pixels (origin bottom-left, as GL counts them) from the back
// buffer of the window whose context is current to the screen, leaving the back buffer as it was;
// false when the system refused the copy and nothing was shown.
using PartPresenter = std::function<bool(int x, int y, int width, int height)>;

// How `window`, whose GL context is current, can show parts of its back buffer; none where the
// system offers no such copy and every frame is swapped whole. On X11: GLX_MESA_copy_sub_buffer.
PartPresenter part_presenter(SDL_Window* window);

// The start-up error when `handle_of` finds no native window (one line, no full stop).
const char* missing_handle_message();

// Before SDL starts: the video driver the native window services are written for (an
// SDL_VIDEODRIVER setting in the environment still wins).
void choose_video_driver();

}  // namespace lumivane::framework::native
