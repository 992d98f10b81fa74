#pragma once
// The Win32 back end of the native desktop and the Win32 primitives it is made of, which the
// desktop-warping overlays use one by one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop.h"
#include "platform/displays.h"
#include "platform/win32/win32_api.h"

namespace lumivane::win32 {

// Extended styles of a click-through overlay: no activation, layered, mouse-transparent.
inline constexpr LONG_PTR OVERLAY_EXTENDED_STYLE =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT;

// Makes the whole process per-monitor DPI aware, so every rectangle is in physical pixels.
// Must run before the process creates its first window; succeeds when already in effect.
Status enable_per_monitor_dpi_awareness();

// The display's number from its GDI device name: every leading "\\.\DISPLAY" removed.
std::string display_number(std::string_view device_name);

// The monitors Windows reports, sorted; fails only when EnumDisplayMonitors fails.
Result<std::vector<DisplayInfo>> enumerate_displays();

// A top-level window of this process with exactly this title (FindWindowW); nothing otherwise.
std::optional<HWND> find_own_window(std::string_view title);

// Adds `bits` to the window's extended style and reads it back; an error text when any bit
// did not stick.
Status add_extended_style(HWND window, LONG_PTR bits);

// Layered-window opacity for the whole window (LWA_ALPHA).
Status set_layered_alpha(HWND window, BYTE alpha);

// The window's display affinity (WDA_NONE, WDA_MONITOR or WDA_EXCLUDEFROMCAPTURE).
Result<DWORD> window_display_affinity(HWND window);

// Sets the window's display affinity; an error text when Windows refuses (e.g. no capture
// exclusion on this system).
Status set_window_display_affinity(HWND window, DWORD affinity);

// SetWindowPos with these arguments; the error text of a refusal.
Status set_window_pos(HWND window, HWND insert_after, const PixelRect& rect, UINT flags);

// The native desktop of this process on Win32.
class Win32Desktop final : public Desktop {
  public:
    Result<std::vector<DisplayInfo>> enumerate_displays() override;
    std::uint32_t process_id() const override;
    std::optional<NativeWindow> find_own_window(std::string_view title) override;
    Result<PixelRect> window_rect(NativeWindow window) override;
    Status set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) override;
    Result<MonitorHandle> window_monitor(NativeWindow window) override;
    Status set_click_through(NativeWindow window) override;
    Result<bool> window_shown(NativeWindow window) override;
    Status make_overlay(NativeWindow window) override;
    Status show_overlay(NativeWindow window, const PixelRect& rect,
                        std::optional<NativeWindow> below) override;
    Result<DisplayAffinity> display_affinity(NativeWindow window) override;
    Status set_display_affinity(NativeWindow window, DisplayAffinity affinity) override;
    Result<PixelRect> work_area(MonitorHandle monitor) override;
    Status set_owner(NativeWindow window, NativeWindow owner) override;
    const SystemTexts& texts() const override { return WINDOWS_TEXTS; }
};

// Conversions between the portable handles and Win32's.
HWND to_hwnd(NativeWindow window);
NativeWindow to_native(HWND window);
MonitorHandle to_monitor_handle(HMONITOR monitor);

}  // namespace lumivane::win32

namespace lumivane {

// The Win32 desktop of this process; fails when the process cannot be made per-monitor DPI aware.
Result<std::unique_ptr<Desktop>> open_win32_desktop();

}  // namespace lumivane
