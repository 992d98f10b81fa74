#pragma once
// Display changes on X11: RandR's screen-change and output notifications.

#include <memory>

#include "base/waker.h"
#include "platform/display_watch.h"
#include "platform/thread_keeper.h"

namespace lumivane::x11 {

// Watches the X display named by DISPLAY on a connection of its own and a thread kept by
// `threads`; `wake` is called from that thread after each change. Nothing when there is no
// display or it lacks RandR.
std::unique_ptr<DisplayWatch> watch_x11_displays(Waker wake, std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::x11
