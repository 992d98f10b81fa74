#include "platform/win32/win32_desktop.h"

#include <memory>

#include "platform/dialogs.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

// The placement flags of an output window: shown, never activated; a window that must stay
// below the console keeps its z-order.
constexpr UINT place_topmost_flags = SWP_NOACTIVATE | SWP_SHOWWINDOW;
constexpr UINT place_in_order_flags = SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOZORDER;
static_assert(place_topmost_flags == 0x50 && place_in_order_flags == 0x54);
static_assert(OVERLAY_EXTENDED_STYLE == 0x08080020);

Error window_gone() {
    return make_error(windows_error_text(ERROR_INVALID_WINDOW_HANDLE));
}

// Windows fixes a window's DPI awareness when the window is created, and the console exists
// before the desktop is opened. Every program that opens the desktop links this file, so the
// switch happens here, before main and so before the first window; open_desktop checks it.
const bool per_monitor_aware_from_start = enable_per_monitor_dpi_awareness().ok();

}  // namespace

HWND to_hwnd(NativeWindow window) {
    return reinterpret_cast<HWND>(window.value);
}
NativeWindow to_native(HWND window) {
    return NativeWindow{reinterpret_cast<std::uintptr_t>(window)};
}
MonitorHandle to_monitor_handle(HMONITOR monitor) {
    return MonitorHandle{reinterpret_cast<std::uintptr_t>(monitor)};
}

Status enable_per_monitor_dpi_awareness() {
    if (SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
        return ok_status();
    }
    DWORD error = GetLastError();
    // Refused because the awareness was already fixed (a manifest or an earlier call): fine
    // when what is in effect is per-monitor.
    if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
        DPI_AWARENESS_PER_MONITOR_AWARE) {
        return ok_status();
    }
    return make_error(windows_error_text(error));
}

std::optional<HWND> find_own_window(std::string_view title) {
    // A title with a NUL would be cut short by FindWindowW and match a different window.
    if (title.find('\0') != std::string_view::npos)
        return std::nullopt;
    HWND window = FindWindowW(nullptr, wide_from_utf8(title).c_str());
    if (window == nullptr)
        return std::nullopt;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != GetCurrentProcessId())
        return std::nullopt;
    return window;
}

Status add_extended_style(HWND window, LONG_PTR bits) {
    if (!IsWindow(window))
        return window_gone();
    LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if ((style & bits) != bits) {
        SetLastError(ERROR_SUCCESS);
        if (SetWindowLongPtrW(window, GWL_EXSTYLE, style | bits) == 0 &&
            GetLastError() != ERROR_SUCCESS) {
            return make_error(last_error_text());
        }
    }
    if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & bits) != bits) {
        return make_error("Windows did not keep the window's extended style");
    }
    return ok_status();
}

Status set_layered_alpha(HWND window, BYTE alpha) {
    if (!SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA))
        return make_error(last_error_text());
    return ok_status();
}

// A window that is gone is refused before the affinity calls, which Wine answers for any handle.
Result<DWORD> window_display_affinity(HWND window) {
    if (!IsWindow(window))
        return window_gone();
    DWORD affinity = WDA_NONE;
    if (!GetWindowDisplayAffinity(window, &affinity))
        return make_error(last_error_text());
    return affinity;
}

Status set_window_display_affinity(HWND window, DWORD affinity) {
    if (!IsWindow(window))
        return window_gone();
    if (!SetWindowDisplayAffinity(window, affinity))
        return make_error(last_error_text());
    return ok_status();
}

Status set_window_pos(HWND window, HWND insert_after, const PixelRect& rect, UINT flags) {
    if (!SetWindowPos(window, insert_after, rect.left, rect.top, rect.width, rect.height, flags)) {
        return make_error(last_error_text());
    }
    return ok_status();
}

Result<std::vector<DisplayInfo>> Win32Desktop::enumerate_displays() {
    return win32::enumerate_displays();
}

std::uint32_t Win32Desktop::process_id() const {
    return GetCurrentProcessId();
}

std::optional<NativeWindow> Win32Desktop::find_own_window(std::string_view title) {
    auto window = win32::find_own_window(title);
    if (!window)
        return std::nullopt;
    return to_native(*window);
}

Result<PixelRect> Win32Desktop::window_rect(NativeWindow window) {
    RECT r{};
    if (!GetWindowRect(to_hwnd(window), &r))
        return make_error(last_error_text());
    return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Status Win32Desktop::set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) {
    // With SWP_NOZORDER the insert-after handle is ignored, so HWND_TOPMOST is passed either way.
    return set_window_pos(to_hwnd(window), HWND_TOPMOST, rect,
                          topmost ? place_topmost_flags : place_in_order_flags);
}

Result<MonitorHandle> Win32Desktop::window_monitor(NativeWindow window) {
    if (!IsWindow(to_hwnd(window)))
        return window_gone();
    HMONITOR monitor = MonitorFromWindow(to_hwnd(window), MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr)
        return make_error("Windows reported no display for the window");
    return to_monitor_handle(monitor);
}

Status Win32Desktop::set_click_through(NativeWindow window) {
    Status styled = add_extended_style(to_hwnd(window), OVERLAY_EXTENDED_STYLE);
    if (!styled)
        return styled;
    // Fully opaque where it draws; with WS_EX_TRANSPARENT every mouse event passes through.
    return set_layered_alpha(to_hwnd(window), 255);
}

Result<bool> Win32Desktop::window_shown(NativeWindow window) {
    if (!IsWindow(to_hwnd(window)))
        return window_gone();
    return IsWindowVisible(to_hwnd(window)) != FALSE;
}

Status Win32Desktop::make_overlay(NativeWindow window) {
    return set_click_through(window);
}

Status Win32Desktop::show_overlay(NativeWindow window, const PixelRect& rect,
                                  std::optional<NativeWindow> below) {
    // Inserting after a window places this one directly below it.
    return set_window_pos(to_hwnd(window), below ? to_hwnd(*below) : HWND_TOPMOST, rect,
                          place_topmost_flags);
}

Result<DisplayAffinity> Win32Desktop::display_affinity(NativeWindow window) {
    auto affinity = window_display_affinity(to_hwnd(window));
    if (!affinity)
        return make_error(affinity.error());
    return affinity.value() == WDA_EXCLUDEFROMCAPTURE ? DisplayAffinity::ExcludedFromCapture
                                                      : DisplayAffinity::Visible;
}

Status Win32Desktop::set_display_affinity(NativeWindow window, DisplayAffinity affinity) {
    const DWORD wanted =
        affinity == DisplayAffinity::ExcludedFromCapture ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE;
    // Asking for the state already in effect succeeds without a call, also where the system
    // refuses every change of affinity (Wine).
    auto current = window_display_affinity(to_hwnd(window));
    if (current && current.value() == wanted)
        return ok_status();
    return set_window_display_affinity(to_hwnd(window), wanted);
}

Result<PixelRect> Win32Desktop::work_area(MonitorHandle monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor.value), &info))
        return make_error(last_error_text());
    const RECT& r = info.rcWork;
    return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Status Win32Desktop::set_owner(NativeWindow window, NativeWindow owner) {
    if (!IsWindow(to_hwnd(window)) || !IsWindow(to_hwnd(owner)))
        return window_gone();
    if (GetWindow(to_hwnd(window), GW_OWNER) == to_hwnd(owner))
        return ok_status();
    // GWLP_HWNDPARENT of a top-level window sets its owner; the old value may be 0, so the
    // error is read explicitly.
    SetLastError(ERROR_SUCCESS);
    if (SetWindowLongPtrW(to_hwnd(window), GWLP_HWNDPARENT, static_cast<LONG_PTR>(owner.value)) ==
            0 &&
        GetLastError() != ERROR_SUCCESS) {
        return make_error(last_error_text());
    }
    return ok_status();
}

}  // namespace lumivane::win32

namespace lumivane {

Result<std::unique_ptr<Desktop>> open_win32_desktop() {
    // Rectangles are physical pixels only in a per-monitor aware process; repeating the switch
    // made before main is harmless and reports when something else fixed another awareness.
    Status aware = win32::enable_per_monitor_dpi_awareness();
    if (!aware)
        return make_error("Could not make Lumivane aware of display scaling. " + aware.error());
    return std::unique_ptr<Desktop>(std::make_unique<win32::Win32Desktop>());
}

void show_error_box(std::string_view caption, std::string_view text) {
    MessageBoxW(nullptr, win32::wide_from_utf8(text).c_str(),
                win32::wide_from_utf8(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace lumivane
