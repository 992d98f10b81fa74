#pragma once
// The Win32 back end of video input: the capture devices Media Foundation lists, each streamed by a
// source reader on its capture thread, converting to RGB32 where the system offers it.

#include <memory>

#include "platform/camera.h"
#include "platform/thread_keeper.h"

namespace lumivane::win32 {

// The camera service of this process; Media Foundation runs for its life. The capture threads
// are kept by `threads`.
std::unique_ptr<CameraService> open_mf_cameras(std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::win32
