#pragma once
// The X11 back end of live capture: XComposite window pixmaps composed with XRender, read back
// through XShm, woken by XDamage, with the cursor from XFixes.

#include <memory>

#include "base/result.h"
#include "platform/capture.h"
#include "platform/thread_keeper.h"

namespace lumivane::x11 {

// The window property that marks a window of this program as left out of its captures (CARDINAL 1).
// A display capture skips a top-level window carrying it, together with the window manager's frame
// around it. Other programs' screen captures still see such windows.
inline constexpr char CAPTURE_EXCLUDED_PROPERTY[] = "_LUMIVANE_CAPTURE_EXCLUDED";

// Capture on its own connection to the X display named by DISPLAY; an error text when there is no
// display or it lacks Composite, DAMAGE, RENDER, XFIXES or MIT-SHM ("Live capture needs the X
// server's DAMAGE extension."). The capture threads are kept by `threads`.
Result<std::unique_ptr<CaptureService>> open_x11_capture(std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::x11
