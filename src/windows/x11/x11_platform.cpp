// The X11 back end's bootstrap: the XCB desktop and the GTK dialogs; live capture and the
// shortcut listener are not in this build yet.

#include "windows/platform_parts.h"
#include "windows/x11/gtk_dialogs.h"
#include "windows/x11/x11_desktop.h"

namespace lumivane {

Result<std::unique_ptr<Platform>> open_platform() {
    auto desktop = open_x11_desktop();
    if (!desktop) return make_error(desktop.error());
    return assemble_platform({std::move(desktop).value(), nullptr, nullptr, open_gtk_dialogs()});
}

}  // namespace lumivane
