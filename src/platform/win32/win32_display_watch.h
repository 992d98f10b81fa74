#pragma once
// Display changes on Windows: WM_DISPLAYCHANGE, which Windows sends to every top-level window.

#include <memory>

#include "base/waker.h"
#include "platform/display_watch.h"
#include "platform/thread_keeper.h"

namespace lumivane::win32 {

// Watches through a hidden top-level window on a thread kept by `threads`; `wake` is called from
// that thread after each change. Nothing when the window cannot be created.
std::unique_ptr<DisplayWatch> watch_win32_displays(Waker wake,
                                                   std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::win32
