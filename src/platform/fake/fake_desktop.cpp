/*
 * Implements the test desktop over two in-memory stores: displays in the order they were added,
 * and windows in a map keyed by handle value. Test-side calls such as add_display, move_display,
 * add_window, advance_frame and set_work_area edit these stores. The Desktop overrides read and
 * change them as a back end would, and each override that takes a window handle reports the
 * window-gone error when the handle is not in the map. Each effect on a window is written into its
 * FakeWindow record for the test to read back.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>

namespace lumivane {

namespace {
const char* const WINDOW_GONE = "The window no longer exists.";
}

void FakeDesktop::add_display(DisplayInfo display) {
    displays_.push_back(std::move(display));
}

// Linear search; with duplicate ids the first wins. The pointer becomes invalid once add_display
// or remove_display changes the vector.
DisplayInfo* FakeDesktop::display(std::string_view id) {
    auto it = std::find_if(displays_.begin(), displays_.end(),
                           [id](const DisplayInfo& d) { return d.id == id; });
    return it == displays_.end() ? nullptr : &*it;
}

bool FakeDesktop::remove_display(std::string_view id) {
    // Removes every display with that id, not just the first.
    return std::erase_if(displays_, [id](const DisplayInfo& d) { return d.id == id; }) > 0;
}

bool FakeDesktop::move_display(std::string_view id, std::int32_t left, std::int32_t top) {
    DisplayInfo* d = display(id);
    if (!d)
        return false;
    d->left = left;
    d->top = top;
    return true;
}

bool FakeDesktop::resize_display(std::string_view id, std::int32_t width, std::int32_t height) {
    DisplayInfo* d = display(id);
    if (!d)
        return false;
    d->width = width;
    d->height = height;
    return true;
}

NativeWindow FakeDesktop::add_window(std::string title, PixelRect rect, int frames_until_shown,
                                     std::optional<std::uint32_t> owner_process) {
    // Handles start at 1 and only grow, so zero is never issued and a closed window's handle is
    // never reused.
    const NativeWindow handle{next_window_++};
    // operator[] creates the record.
    FakeWindow& window = windows_[handle.value];
    window.title = std::move(title);
    // Defaults to this desktop's process so find_own_window can find it; a foreign owner hides it
    // from that search.
    window.owner_process = owner_process.value_or(process_id_);
    window.rect = rect;
    window.frames_until_shown = frames_until_shown;
    return handle;
}

void FakeDesktop::advance_frame() {
    // One step per frame, never below zero. For example, frames_until_shown 2 becomes findable
    // after the second call.
    for (auto& [id, window] : windows_) {
        if (window.frames_until_shown > 0)
            --window.frames_until_shown;
    }
}

FakeWindow* FakeDesktop::window(NativeWindow window) {
    auto it = windows_.find(window.value);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<std::vector<DisplayInfo>> FakeDesktop::enumerate_displays() {
    if (enumeration_error_)
        return make_error(*enumeration_error_);
    // Sorts a copy, so displays_ keeps insertion order; window_monitor and work_area depend on
    // that order.
    std::vector<DisplayInfo> sorted = displays_;
    sort_displays(sorted);
    return sorted;
}

std::optional<NativeWindow> FakeDesktop::find_own_window(std::string_view title) {
    // The map iterates by handle, so among matching windows the earliest added wins.
    for (const auto& [id, window] : windows_) {
        if (window.title == title && window.owner_process == process_id_ &&
            window.frames_until_shown == 0) {
            return NativeWindow{id};
        }
    }
    return std::nullopt;
}

Result<PixelRect> FakeDesktop::window_rect(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    return w->rect;
}

Status FakeDesktop::set_window_rect(NativeWindow handle, const PixelRect& rect, bool topmost) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    // A refusal leaves the rect and the placement count unchanged.
    if (w->fail_placement)
        return make_error("The window refused to move.");
    w->rect = rect;
    // This call only ever sets topmost; show_overlay is what can clear it.
    if (topmost)
        w->topmost = true;
    ++w->placements;
    return ok_status();
}

Result<MonitorHandle> FakeDesktop::window_monitor(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    // Searches the unsorted store, so ties go to the display added first. For example, a window at
    // {100,100,800,600} over a 1920x1080 display at 0,0 gets that display's monitor.
    const auto index = nearest_display(w->rect, displays_);
    if (!index)
        return make_error("No display is connected.");
    return displays_[*index].monitor;
}

Status FakeDesktop::set_click_through(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    w->click_through = true;
    return ok_status();
}

Result<bool> FakeDesktop::window_shown(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    return w->shown;
}

Status FakeDesktop::make_overlay(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    if (w->fail_overlay)
        return make_error("The window kept its style.");
    w->click_through = true;
    w->overlay = true;
    return ok_status();
}

Status FakeDesktop::show_overlay(NativeWindow handle, const PixelRect& rect,
                                 std::optional<NativeWindow> below) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    if (w->fail_placement)
        return make_error("The window refused to move.");
    w->rect = rect;
    w->shown = true;
    // Topmost only when there is no partner to stack below.
    w->topmost = !below;
    w->stacked_below = below;
    ++w->placements;
    return ok_status();
}

Result<DisplayAffinity> FakeDesktop::display_affinity(NativeWindow handle) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    return w->affinity;
}

Status FakeDesktop::set_display_affinity(NativeWindow handle, DisplayAffinity affinity) {
    FakeWindow* w = window(handle);
    if (!w)
        return make_error(WINDOW_GONE);
    // Only exclusion can be refused; Visible is always accepted.
    if (affinity == DisplayAffinity::ExcludedFromCapture && !capture_exclusion_supported_) {
        return make_error("Capture exclusion is not supported.");
    }
    w->affinity = affinity;
    return ok_status();
}

void FakeDesktop::set_work_area(MonitorHandle monitor, std::optional<PixelRect> area) {
    work_areas_[monitor.value] = area;
}

Result<PixelRect> FakeDesktop::work_area(MonitorHandle monitor) {
    // An explicit entry wins even when it is nothing, which gives the read error. Otherwise the
    // whole rect of the first display with that monitor is returned.
    const auto set = work_areas_.find(monitor.value);
    if (set != work_areas_.end()) {
        if (!set->second)
            return make_error("The monitor information cannot be read.");
        return *set->second;
    }
    for (const DisplayInfo& d : displays_) {
        if (d.monitor == monitor)
            return d.rect();
    }
    return make_error("No such monitor.");
}

Status FakeDesktop::set_owner(NativeWindow handle, NativeWindow owner) {
    FakeWindow* w = window(handle);
    // Both windows must exist. owner_changes counts only real changes, so setting the same owner
    // again leaves it as it was.
    if (!w || !window(owner))
        return make_error(WINDOW_GONE);
    if (w->owner != owner) {
        w->owner = owner;
        ++w->owner_changes;
    }
    return ok_status();
}

}  // namespace lumivane
