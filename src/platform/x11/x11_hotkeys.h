#pragma once
// The X11 listener of the system-wide shortcuts: passive key grabs on the root window, held by a
// thread with an X connection of its own.

#include <memory>

#include "base/waker.h"
#include "platform/hotkeys.h"

namespace lumivane::x11 {

// Grabs Ctrl+Alt+F8 and Ctrl+Alt+F9 on the display named by DISPLAY, whatever lock keys are on,
// and returns once the grabs were tried. Where the keymap makes Ctrl+Alt with a function key
// switch virtual terminals (so such a grab never fires), Ctrl+Alt+Shift+F8 / F9 are grabbed
// instead and keys() names them. A shortcut held by another client, or without a display, reads
// as not registered. Each press (not its auto-repeat) is delivered once and calls `wake`.
std::unique_ptr<HotkeyListener> start_x11_hotkeys(Waker wake);

}  // namespace lumivane::x11
