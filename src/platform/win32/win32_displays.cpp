// Display enumeration on Win32: monitors, their device-interface paths as ids, and their
// friendly names from the display configuration.

#include <string>
#include <vector>

#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

// The record sizes Windows expects in cbSize / header.size; a wrong size makes the calls fail.
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420);

// The prefix of GDI device names, which display_number strips to leave the display's number.
constexpr std::string_view gdi_device_prefix = "\\\\.\\DISPLAY";
// The flag display_id passes to EnumDisplayDevicesW so that DeviceID holds the monitor's
// device-interface path.
constexpr DWORD get_device_interface_name = EDD_GET_DEVICE_INTERFACE_NAME;
static_assert(get_device_interface_name == 1);

// EnumDisplayMonitors callback: `list` is the address of enumerate_displays' vector, and returning
// TRUE moves the enumeration on to the next monitor.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
    return TRUE;
}

// cbSize must be the extended record's size for Windows to fill szDevice as well; nothing when the
// call fails for this handle.
std::optional<MONITORINFOEXW> monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info))
        return std::nullopt;
    return info;
}

// The monitor's device-interface path, or its GDI device name when Windows has none.
std::string display_id(const MONITORINFOEXW& info, const std::string& device_name) {
    // Device 0 under the monitor's GDI device name is the first monitor on that source; the flag
    // asks for its interface path instead of its plain ID.
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
        std::wstring_view path = wide_until_nul(device.DeviceID, std::size(device.DeviceID));
        if (!path.empty())
            return utf8_from_wide(path);
    }
    return device_name;
}

// Asks for the target's name by the path's adapter and target id; a target whose name is empty
// gives an empty string, not nothing.
std::optional<std::string> target_friendly_name(const DISPLAYCONFIG_PATH_INFO& path) {
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = path.sourceInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS)
        return std::nullopt;
    return utf8_from_wide(wide_until_nul(target.monitorFriendlyDeviceName,
                                         std::size(target.monitorFriendlyDeviceName)));
}

// A failed query, or a source name that does not convert strictly, counts as no match.
bool path_source_is(const DISPLAYCONFIG_PATH_INFO& path, const std::string& device_name) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS)
        return false;
    auto name = strict_utf8_from_wide(
        wide_until_nul(source.viewGdiDeviceName, std::size(source.viewGdiDeviceName)));
    return name && *name == device_name;
}

// The monitor's name from the first active path whose source is this monitor; a fresh query
// per monitor, since the configuration may change between calls.
std::optional<std::string> friendly_name(HMONITOR monitor) {
    auto info = monitor_info(monitor);
    if (!info)
        return std::nullopt;
    auto device_name =
        strict_utf8_from_wide(wide_until_nul(info->szDevice, std::size(info->szDevice)));
    if (!device_name)
        return std::nullopt;

    // Sizes first, then the query into buffers of those sizes; either call failing gives nothing.
    UINT32 path_count = 0;
    UINT32 mode_count = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                           modes.data(), nullptr) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The query may report fewer paths than were sized for; only those it filled are searched.
    paths.resize(path_count);
    for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        if (!path_source_is(path, *device_name))
            continue;
        if (auto name = target_friendly_name(path))
            return name;
    }
    return std::nullopt;
}

// Nothing when the monitor's info cannot be read; a missing friendly name falls back to "Display".
std::optional<DisplayInfo> describe_monitor(HMONITOR monitor) {
    auto info = monitor_info(monitor);
    if (!info)
        return std::nullopt;
    std::string device_name =
        utf8_from_wide(wide_until_nul(info->szDevice, std::size(info->szDevice)));
    const RECT& r = info->rcMonitor;
    DisplayInfo display;
    display.id = display_id(*info, device_name);
    display.label =
        display_label(display_number(device_name), friendly_name(monitor).value_or("Display"));
    display.monitor = to_monitor_handle(monitor);
    display.left = r.left;
    display.top = r.top;
    // rcMonitor is in virtual-screen coordinates: a monitor spanning (-1920, 0) to (0, 1080) left
    // of the primary gives left -1920 and width 1920.
    display.width = r.right - r.left;
    display.height = r.bottom - r.top;
    display.primary = (info->dwFlags & MONITORINFOF_PRIMARY) != 0;
    return display;
}

}  // namespace

// Strips every leading copy of the prefix: "\\.\DISPLAY2" gives "2", and a name without the prefix
// comes back whole.
std::string display_number(std::string_view device_name) {
    while (device_name.starts_with(gdi_device_prefix))
        device_name.remove_prefix(gdi_device_prefix.size());
    return std::string(device_name);
}

// Collects all monitor handles first, then describes each; a monitor that cannot be described is
// left out, and only a failed enumeration gives an error.
Result<std::vector<DisplayInfo>> enumerate_displays() {
    std::vector<HMONITOR> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor,
                             reinterpret_cast<LPARAM>(&monitors))) {
        return make_error(last_error_text());
    }
    std::vector<DisplayInfo> displays;
    for (HMONITOR monitor : monitors) {
        if (auto display = describe_monitor(monitor))
            displays.push_back(std::move(*display));
    }
    sort_displays(displays);
    return displays;
}

}  // namespace lumivane::win32
