// The Win32 back end's bootstrap: the Win32 desktop, live capture, the hot-key listener, the
// shell's dialogs and Media Foundation's cameras.

#include "platform/platform_parts.h"
#include "platform/win32/win32_capture.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_display_watch.h"
#include "platform/win32/win32_hotkeys.h"
#include "platform/win32/win32_mf_camera.h"

namespace lumivane {

Result<std::unique_ptr<Platform>> open_platform() {
    auto desktop = open_win32_desktop();
    if (!desktop)
        return make_error(desktop.error());
    auto threads = std::make_shared<ThreadKeeper>();
    return assemble_platform(
        {threads, std::move(desktop).value(), win32::open_win32_capture(threads),
         std::string(LIVE_CAPTURE_UNAVAILABLE), win32::start_win32_hotkeys, open_win32_dialogs(),
         [threads](Waker wake) { return win32::watch_win32_displays(std::move(wake), threads); },
         win32::open_mf_cameras(threads)});
}

}  // namespace lumivane
