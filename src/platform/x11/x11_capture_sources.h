#pragma once
// The two kinds of X11 capture source, each run on a capture thread of its own with its own
// connection: a display composed from the windows' pixmaps, and one window's pixmap.

#include <xcb/xcb.h>

#include <memory>

#include "base/result.h"
#include "base/waker.h"
#include "platform/thread_keeper.h"
#include "platform/capture.h"
#include "platform/x11/x11_xcb.h"

namespace lumivane::x11 {

// A fresh connection for one capture thread, with every extension it needs initialised; an error
// text names the first extension the server lacks.
Result<Connection> open_capture_connection();

// Starts capturing the display rectangle `rect` of `screen`.
std::unique_ptr<CaptureSession> capture_display(Connection connection, const xcb_screen_t& screen,
                                                const PixelRect& rect,
                                                const CaptureSettings& settings, Waker wake,
                                                std::shared_ptr<ThreadKeeper> threads);

// Starts capturing `window`, already redirected.
std::unique_ptr<CaptureSession> capture_window(Connection connection, xcb_window_t root,
                                               xcb_window_t window, const CaptureSettings& settings,
                                               Waker wake, std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::x11
