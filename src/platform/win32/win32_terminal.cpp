// A GUI-subsystem program starts without standard streams unless they were redirected; to
// answer --version or --help in a console window it attaches to its parent's console.

#include "platform/terminal.h"

#include <cstdio>

#include <windows.h>

namespace lumivane {

namespace {

bool has_stream(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void attach_terminal() {
    // Decided before attaching: the C streams were bound at start-up, so only those that had no
    // handle then are reopened on the console.
    const bool output_missing = !has_stream(STD_OUTPUT_HANDLE);
    const bool error_missing = !has_stream(STD_ERROR_HANDLE);
    if (!output_missing && !error_missing)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (output_missing)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (error_missing)
        (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace lumivane
