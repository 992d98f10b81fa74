// A separate process that owns one visible window with the title given as its argument, so
// tests can check that a window of another process is never taken for one of their own.
// It closes when asked (WM_CLOSE) or after 60 seconds.

#include "platform/win32/win32_api.h"

#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2)
        return 2;
    HWND window = CreateWindowExW(0, L"STATIC", argv[1], WS_POPUP | WS_VISIBLE, 50, 50, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return 1;
    SetTimer(window, 1, 60000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER)
            break;
        if (message.message == WM_CLOSE || !IsWindow(window))
            break;
        DispatchMessageW(&message);
    }
    return 0;
}
