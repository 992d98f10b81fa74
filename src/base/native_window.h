#pragma once
// The operating system's handle of a top-level window, as one opaque integer: an HWND on Windows,
// the client window's XID on X11. Zero means none.

#include <cstdint>

namespace lumivane {

struct NativeWindow {
    std::uintptr_t value = 0;
    bool operator==(const NativeWindow&) const = default;
};

}  // namespace lumivane
