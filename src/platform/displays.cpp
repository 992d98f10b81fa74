/*
 * Labels, orders and picks displays. sort_displays fixes the list order, and nearest_display finds
 * which display a rectangle lies on. refresh_displays reloads the list from the Desktop and stamps
 * the time that display_refresh_due measures against. resolve_output_display finds the chosen
 * output display while never returning the captured one.
 */
#include "platform/displays.h"

#include <algorithm>
#include <limits>

#include "platform/desktop.h"

namespace lumivane {

std::string display_label(std::string_view number, std::string_view friendly_name) {
    std::string label(number);
    label += " \u00B7 ";
    // An empty friendly name falls back to "Display", e.g. "2 · Display".
    label += friendly_name.empty() ? std::string_view("Display") : friendly_name;
    return label;
}

void sort_displays(std::vector<DisplayInfo>& displays) {
    // stable_sort keeps the enumeration order among displays with equal primary flag, left and
    // top.
    std::stable_sort(displays.begin(), displays.end(),
                     [](const DisplayInfo& a, const DisplayInfo& b) {
                         // The primary display comes first, then the others left to right, with
                         // ties broken top to bottom.
                         if (a.primary != b.primary)
                             return a.primary;
                         if (a.left != b.left)
                             return a.left < b.left;
                         return a.top < b.top;
                     });
}

namespace {

std::int64_t overlap(std::int64_t a_start, std::int64_t a_size, std::int64_t b_start,
                     std::int64_t b_size) {
    // The length the two intervals share, 0 when they are disjoint; e.g. start 0 size 100 and
    // start 80 size 120 overlap by 20.
    return std::max<std::int64_t>(
        0, std::min(a_start + a_size, b_start + b_size) - std::max(a_start, b_start));
}

// Distance from one interval to another along one axis; 0 when they touch or overlap.
std::int64_t gap(std::int64_t a_start, std::int64_t a_size, std::int64_t b_start,
                 std::int64_t b_size) {
    // E.g. start 0 size 100 and start 150 are 50 apart.
    if (a_start + a_size < b_start)
        return b_start - (a_start + a_size);
    if (b_start + b_size < a_start)
        return a_start - (b_start + b_size);
    return 0;
}

}  // namespace

// Returns the index of the display sharing the largest area with `rect`. When no display overlaps
// it, returns the one at the smallest squared edge distance. An empty list gives nothing.
std::optional<std::size_t> nearest_display(const PixelRect& rect,
                                           std::span<const DisplayInfo> displays) {
    std::optional<std::size_t> best;
    std::int64_t best_area = 0;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo& d = displays[i];
        const std::int64_t area = overlap(rect.left, rect.width, d.left, d.width) *
                                  overlap(rect.top, rect.height, d.top, d.height);
        const std::int64_t dx = gap(rect.left, rect.width, d.left, d.width);
        const std::int64_t dy = gap(rect.top, rect.height, d.top, d.height);
        // The squared distance orders candidates the same as the true distance without a square
        // root.
        const std::int64_t distance = dx * dx + dy * dy;
        // Once any display overlaps, distance no longer counts, so an overlapping display beats
        // any merely near one. Because the comparisons are strict, equal candidates keep the
        // earlier index.
        if (area > best_area || (best_area == 0 && area == 0 && distance < best_distance)) {
            best = i;
            best_area = area;
            best_distance = distance;
        }
    }
    return best;
}

Status refresh_displays(Desktop& desktop, DisplayList& list,
                        std::chrono::steady_clock::time_point now) {
    // The time is stamped before listing, so after a failed listing the old list is kept and
    // display_refresh_due still waits a full interval.
    list.last_refresh = now;
    auto displays = desktop.enumerate_displays();
    if (!displays)
        return make_error("Could not list displays. " + displays.error());
    list.displays = std::move(displays).value();
    return ok_status();
}

bool display_refresh_due(const DisplayList& list, std::chrono::steady_clock::time_point now) {
    return now - list.last_refresh >= DISPLAY_REFRESH_INTERVAL;
}

std::optional<DisplayInfo> resolve_output_display(
    std::span<const DisplayInfo> displays, std::string_view output_display_id,
    std::optional<std::string_view> captured_display_id) {
    // An empty output id matches no display.
    if (output_display_id.empty())
        return std::nullopt;
    for (const DisplayInfo& display : displays) {
        // The captured display is skipped, so an output id naming it resolves to nothing.
        if (captured_display_id && display.id == *captured_display_id)
            continue;
        if (display.id == output_display_id)
            return display;
    }
    return std::nullopt;
}

}  // namespace lumivane
