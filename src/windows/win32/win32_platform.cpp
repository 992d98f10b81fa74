// The Win32 back end's bootstrap: the Win32 desktop and live capture; the shortcut listener and
// the dialogs are not in this build yet.

#include "windows/platform_parts.h"
#include "windows/win32/win32_capture.h"
#include "windows/win32/win32_desktop.h"

namespace lumivane {

Result<std::unique_ptr<Platform>> open_platform() {
    auto desktop = open_win32_desktop();
    if (!desktop) return make_error(desktop.error());
    return assemble_platform({std::move(desktop).value(), win32::open_win32_capture(), nullptr, nullptr});
}

}  // namespace lumivane
