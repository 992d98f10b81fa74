#pragma once
// What a back end's bootstrap assembles into its Platform: the parts differ per back end, the
// way they are handed out does not.

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace lumivane {

struct PlatformParts {
    std::shared_ptr<ThreadKeeper> threads;                                // required
    std::unique_ptr<Desktop> desktop;                                     // required
    std::unique_ptr<CaptureService> capture;                              // none: not in this build
    std::string capture_unavailable{LIVE_CAPTURE_UNAVAILABLE};            // why there is none
    std::function<std::unique_ptr<HotkeyListener>(Waker)> start_hotkeys;  // none: not in this build
    std::unique_ptr<Dialogs> dialogs;                                     // none: not in this build
    std::function<std::unique_ptr<DisplayWatch>(Waker)> watch_displays;   // none: not in this build
    std::unique_ptr<CameraService> cameras;                               // none: not in this build
};

// The platform over `parts`, replacing files with this back end's `replace_file_atomically`.
std::unique_ptr<Platform> assemble_platform(PlatformParts parts);

}  // namespace lumivane
