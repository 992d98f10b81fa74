#pragma once
// The file and message dialogs on Linux: GTK 3's native file chooser (the desktop's file-chooser
// portal where there is one, GTK's own dialog otherwise) and a GTK question box, each made
// transient for the parent X window.

#include <memory>

#include "platform/dialogs.h"

namespace lumivane::x11 {

// Starts GTK on the display named by DISPLAY, once per process; false when it cannot connect.
bool start_gtk();

// Starts GTK on the display named by DISPLAY; nothing when it cannot connect. GTK starts once per
// process: every later call shares that first display.
std::unique_ptr<Dialogs> open_gtk_dialogs();

}  // namespace lumivane::x11
