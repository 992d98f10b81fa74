#pragma once
// The X11 back end of the native desktop: XCB with RandR 1.5 and Shape.

#include <memory>

#include "base/result.h"
#include "platform/desktop.h"

namespace lumivane {

// A desktop on its own connection to the X display named by DISPLAY; an error text when there is
// no display or it lacks RandR 1.5 or Shape.
Result<std::unique_ptr<Desktop>> open_x11_desktop();

}  // namespace lumivane
