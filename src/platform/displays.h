#pragma once
// Displays as the rest of the program sees them: one sorted list of plain records, refreshed
// from the operating system, and the lookups the application makes in it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane {

class Desktop;

// The operating system's handle of one monitor, valid only until the display configuration
// changes (Win32: an HMONITOR; X11: the RandR monitor's name atom). Zero means none.
struct MonitorHandle {
    std::uintptr_t value = 0;
    bool operator==(const MonitorHandle&) const = default;
};

// A rectangle in physical pixels of the desktop (Win32 virtual desktop; X11 root window).
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// One display as found by one enumeration; cheap to copy, never updated in place.
struct DisplayInfo {
    std::string id;         // stable identity stored in projects; compared byte for byte
    std::string label;      // "{number} · {friendly name}", the name used in every message
    MonitorHandle monitor;  // for same-monitor tests; never stored
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;

    PixelRect rect() const { return {left, top, width, height}; }
    bool operator==(const DisplayInfo&) const = default;
};

// "{number} · {friendly name}" with U+00B7 between two spaces; an empty name reads "Display".
std::string display_label(std::string_view number, std::string_view friendly_name);

// Stable sort: the primary display first, then ascending left, then ascending top.
void sort_displays(std::vector<DisplayInfo>& displays);

// Index of the display a rectangle lies on: the largest overlap, else the nearest by edge
// distance (ties keep list order). Nothing only for an empty list.
std::optional<std::size_t> nearest_display(const PixelRect& rect,
                                           std::span<const DisplayInfo> displays);

// The application's display list with the instant of its last refresh attempt.
struct DisplayList {
    std::vector<DisplayInfo> displays;
    std::chrono::steady_clock::time_point last_refresh{};
};

// How often the list is refreshed while outputs run or alignment mode is on; the frame that
// refreshes is the display-refresh tick on which deferred placement failures are reported.
inline constexpr std::chrono::seconds DISPLAY_REFRESH_INTERVAL{1};

// Re-enumerates: on success replaces the list whole; on failure keeps it and returns
// "Could not list displays. {error}". Either way records `now` as the last refresh.
Status refresh_displays(Desktop& desktop, DisplayList& list,
                        std::chrono::steady_clock::time_point now);

// True when an automatic refresh is due (at least one interval since the last one).
bool display_refresh_due(const DisplayList& list, std::chrono::steady_clock::time_point now);

// The display an output refers to by id: nothing for an empty id, an id matching no entry, or
// the display a running desktop capture uses as its source (`captured_display_id`).
std::optional<DisplayInfo> resolve_output_display(
    std::span<const DisplayInfo> displays, std::string_view output_display_id,
    std::optional<std::string_view> captured_display_id = std::nullopt);

}  // namespace lumivane
