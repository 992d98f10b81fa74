// The X11 back end's bootstrap: the XCB desktop and its display watch, live capture, the shortcut
// listener, the GTK dialogs and the V4L2 cameras.

#include "platform/platform_parts.h"
#include "platform/x11/x11_gtk_dialogs.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_display_watch.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_v4l2_camera.h"

namespace lumivane {

Result<std::unique_ptr<Platform>> open_platform() {
    auto desktop = x11::open_x11_desktop();
    if (!desktop)
        return make_error(desktop.error());
    // A display without the capture extensions still runs; live capture then says it is missing.
    auto threads = std::make_shared<ThreadKeeper>();
    auto capture = x11::open_x11_capture(threads);
    PlatformParts parts{
        threads,
        std::move(desktop).value(),
        nullptr,
        {},
        x11::start_x11_hotkeys,
        x11::open_gtk_dialogs(),
        [threads](Waker wake) { return x11::watch_x11_displays(std::move(wake), threads); },
        x11::open_v4l2_cameras(x11::linux_v4l2_system(), threads)};
    if (capture)
        parts.capture = std::move(capture).value();
    else
        parts.capture_unavailable = capture.error();
    return assemble_platform(std::move(parts));
}

}  // namespace lumivane
