#pragma once
// The Win32 back end of live capture: the app window list over EnumWindows and captures through
// Windows.Graphics.Capture, whose interfaces Debian's MinGW lacks and win32_capture.cpp declares.

#include <memory>

#include "platform/capture.h"
#include "platform/thread_keeper.h"

namespace lumivane::win32 {

// The capture service of this process; created on the interface thread. Its capture threads are
// kept by `threads`.
std::unique_ptr<CaptureService> open_win32_capture(std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::win32
