#pragma once

// Xlib hands errors to a process-wide handler that ends the program by default; requests the
// server may refuse for reasons outside our control run inside this trap instead.

#include <X11/Xlib.h>

namespace lumivane::framework {

// The handler has no context of its own: the trap notes errors per thread.
inline thread_local bool x_request_failed = false;

inline int note_x_error(Display*, XErrorEvent*) {
    x_request_failed = true;
    return 0;
}

// Runs `request` and waits for the server's verdict; false when it answered with an error.
template <typename Request>
bool survives_x_errors(Display* display, Request request) {
    XSync(display, False);
    x_request_failed = false;
    const auto previous = XSetErrorHandler(note_x_error);
    request();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !x_request_failed;
}

}  // namespace lumivane::framework
