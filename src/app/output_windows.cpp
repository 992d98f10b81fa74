/*
 * Decides the kind, title, identity and topmost state of each output window, and drives the
 * desktop calls that place a plain output window or style and show an overlay. The follow-up
 * helpers turn those outcomes into a retry or a stop. A failure off a display refresh tick leads
 * to a retry; on a tick it stops the outputs, except that a styling error stops them at once.
 */
#include "app/output_windows.h"

namespace lumivane {

// Desktop warping wins. A window warp needs the captured window on this display's monitor, so a
// captured window on another monitor gives a plain output.
OutputWindowKind output_window_kind(bool desktop_warping,
                                    std::optional<MonitorHandle> captured_window_monitor,
                                    MonitorHandle display_monitor) {
    if (desktop_warping)
        return OutputWindowKind::DesktopWarp;
    if (captured_window_monitor && *captured_window_monitor == display_monitor)
        return OutputWindowKind::WindowWarp;
    return OutputWindowKind::Output;
}

std::string_view output_window_word(OutputWindowKind kind) {
    switch (kind) {
        case OutputWindowKind::DesktopWarp:
            return "Desktop Warp";
        case OutputWindowKind::WindowWarp:
            return "Window Warp";
        case OutputWindowKind::Output:
            break;
    }
    return "Output";
}

// Window kind WindowWarp, output 7 and process 1234 give "Lumivane Window Warp 7 (1234)". The
// placement and styling calls find windows by this title.
std::string output_window_title(OutputWindowKind kind, std::uint64_t output_id,
                                std::uint32_t process_id) {
    std::string title = "Lumivane ";
    title += output_window_word(kind);
    title += " " + std::to_string(output_id) + " (" + std::to_string(process_id) + ")";
    return title;
}

// Output 5, not desktop warping, overlay gives (5 << 2) | 0 | 1 = 21.
std::uint64_t output_window_identity(std::uint64_t output_id, bool desktop_warping, bool overlay) {
    // Output ids stay far below 2^62, so the two flags fit above them without collisions.
    return (output_id << 2) | (std::uint64_t(desktop_warping) << 1) | std::uint64_t(overlay);
}

WindowRequest output_window_request(OutputWindowKind kind, std::uint64_t output_id,
                                    std::uint32_t process_id, const PixelRect& rect, bool topmost) {
    const bool overlay = kind != OutputWindowKind::Output;
    WindowRequest request;
    request.identity =
        output_window_identity(output_id, kind == OutputWindowKind::DesktopWarp, overlay);
    request.title = output_window_title(kind, output_id, process_id);
    request.rect = rect;
    request.topmost = topmost;
    request.visible = !overlay;
    request.click_through = overlay;
    return request;
}

// A window is not topmost on the console's monitor or on the monitor holding the alignment window;
// on any other monitor it is topmost.
bool output_window_topmost(MonitorHandle display_monitor, MonitorHandle console_monitor,
                           std::optional<MonitorHandle> alignment_window_monitor) {
    if (console_monitor == display_monitor)
        return false;
    return !(alignment_window_monitor && *alignment_window_monitor == display_monitor);
}

LogicalRect output_window_request_rect(const PixelRect& rect, float pixels_per_point) {
    // A zero or negative scale falls back to 1, so the rectangle passes through unscaled.
    const float factor = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    return {static_cast<float>(rect.left) / factor, static_cast<float>(rect.top) / factor,
            static_cast<float>(rect.width) / factor, static_cast<float>(rect.height) / factor};
}

Status place_output_window(Desktop& desktop, std::string_view title, const DisplayInfo& display,
                           bool topmost) {
    // A window not found yet gives a waiting error, which the follow-up turns into a retry off a
    // refresh tick.
    const auto window = desktop.find_own_window(title);
    if (!window)
        return make_error("Waiting for the output window");
    const auto current = desktop.window_rect(*window);
    // A window already at the display's rectangle is left alone, so repeated frames make no
    // desktop call.
    if (current && current.value() == display.rect())
        return ok_status();
    if (!desktop.set_window_rect(*window, display.rect(), topmost)) {
        return make_error("Could not place the output on " + display.label);
    }
    return ok_status();
}

Status ensure_affinity(Desktop& desktop, NativeWindow window, DisplayAffinity wanted) {
    // The affinity is set only when it cannot be read or differs from the one wanted.
    const auto current = desktop.display_affinity(window);
    if (current && current.value() == wanted)
        return ok_status();
    return desktop.set_display_affinity(window, wanted);
}

// Success needs nothing further. An error off a refresh tick asks for a retry; on a tick it stops
// the outputs with the error.
PlacementFollowUp placement_follow_up(const Status& outcome, bool display_refresh_tick) {
    if (outcome)
        return {};
    if (!display_refresh_tick)
        return {.retry_soon = true, .stop_outputs = std::nullopt};
    return {.retry_soon = false, .stop_outputs = outcome.error()};
}

Result<OverlayStyled> style_overlay(Desktop& desktop, std::string_view title,
                                    const DisplayInfo& display, NativeWindow console, bool exclude,
                                    bool force) {
    const auto window = desktop.find_own_window(title);
    if (!window)
        return OverlayStyled::NotFound;
    const auto shown = desktop.window_shown(*window);
    // An overlay already shown is left as it is unless forced; forcing skips the styling below but
    // shows it again at the display's rectangle.
    if (shown && shown.value() && !force)
        return OverlayStyled::Shown;
    // Styles and exclusion go on while the window is still hidden, so that no capture and no
    // click ever meets it unstyled.
    if (!shown || !shown.value()) {
        if (!desktop.make_overlay(*window))
            return make_error("Could not make the desktop overlay click-through on " +
                              display.label + ".");
        if (exclude && !ensure_affinity(desktop, *window, DisplayAffinity::ExcludedFromCapture))
            return make_error(with_display(desktop.texts().overlay_not_excluded, display.label));
    }
    const auto console_monitor = desktop.window_monitor(console);
    // The console window is passed to show_overlay only when it sits on the display's own monitor.
    const bool below_console = console_monitor && console_monitor.value() == display.monitor;
    if (!desktop.show_overlay(*window, display.rect(),
                              below_console ? std::optional(console) : std::nullopt))
        return make_error("Could not show desktop warping on " + display.label + ".");
    return OverlayStyled::Shown;
}

PlacementFollowUp overlay_follow_up(const Result<OverlayStyled>& outcome,
                                    const DisplayInfo& display, bool display_refresh_tick) {
    // A styling error stops the outputs at once, whatever the tick. A window not yet found is
    // handled like a failed placement: a retry off a tick and a stop on one.
    if (!outcome)
        return {.retry_soon = false, .stop_outputs = outcome.error()};
    if (outcome.value() == OverlayStyled::Shown)
        return {};
    return placement_follow_up(
        make_error("Could not open a desktop overlay on " + display.label + "."),
        display_refresh_tick);
}

}  // namespace lumivane
