#pragma once
// The Win32 listener of the system-wide shortcuts: hot keys registered for a thread with its own
// message loop.

#include <memory>

#include "base/waker.h"
#include "platform/hotkeys.h"

namespace lumivane::win32 {

// Starts the hot-key thread, which registers Ctrl+Alt+F8 (id 1) and Ctrl+Alt+F9 (id 2) without
// auto-repeat, and returns once it reported which succeeded; a hot key another program holds,
// or a thread that ended without reporting, reads as not registered. Each press is delivered
// once and calls `wake`. Destroying the listener posts WM_QUIT to the thread without waiting;
// Windows frees the hot keys as the thread ends.
std::unique_ptr<HotkeyListener> start_win32_hotkeys(Waker wake);

}  // namespace lumivane::win32
