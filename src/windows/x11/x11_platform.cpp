// The X11 back end's bootstrap: the XCB desktop, live capture and the GTK dialogs; the shortcut
// listener is not in this build yet.

#include "windows/platform_parts.h"
#include "windows/x11/gtk_dialogs.h"
#include "windows/x11/x11_capture.h"
#include "windows/x11/x11_desktop.h"
#include "windows/x11/x11_display_watch.h"

namespace lumivane {

Result<std::unique_ptr<Platform>> open_platform() {
    auto desktop = open_x11_desktop();
    if (!desktop) return make_error(desktop.error());
    // A display without the capture extensions still runs; live capture then says it is missing.
    auto capture = open_x11_capture();
    return assemble_platform({std::move(desktop).value(), capture ? std::move(capture).value() : nullptr, nullptr,
                              open_gtk_dialogs(), watch_x11_displays});
}

}  // namespace lumivane
