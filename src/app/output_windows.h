#pragma once
// The building blocks of the per-frame pass over projector output windows: what each window
// is called and asked to be, its native correction onto its display, and what a failed
// correction leads to.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "platform/displays.h"

namespace lumivane {

enum class OutputWindowKind : std::uint8_t {
    DesktopWarp,  // desktop warping is on: a click-through overlay over the captured display
    WindowWarp,   // the captured app window lies on this output's display
    Output        // an ordinary projector output
};

// First match wins: desktop warping, then a captured app window on the output's display,
// then an ordinary output.
OutputWindowKind output_window_kind(bool desktop_warping,
                                    std::optional<MonitorHandle> captured_window_monitor,
                                    MonitorHandle display_monitor);

// "Output", "Window Warp" or "Desktop Warp".
std::string_view output_window_word(OutputWindowKind kind);

// "Lumivane {kind} {id} ({pid})": the one link between the toolkit's window and its native handle.
std::string output_window_title(OutputWindowKind kind, std::uint64_t output_id,
                                std::uint32_t process_id);

// Identity of the toolkit window: changes with the kind, so a change of kind replaces the window.
std::uint64_t output_window_identity(std::uint64_t output_id, bool desktop_warping, bool overlay);

// Always-on-top unless the console, or the floating alignment window while it is shown, lies
// on the output's display; then the output stays at normal level below them.
bool output_window_topmost(MonitorHandle display_monitor, MonitorHandle console_monitor,
                           std::optional<MonitorHandle> alignment_window_monitor);

// The toolkit's request for the window of output `output_id` on `rect`: an ordinary output is
// shown and takes the pointer; an overlay starts hidden (styled first) and lets the pointer
// through.
WindowRequest output_window_request(OutputWindowKind kind, std::uint64_t output_id,
                                    std::uint32_t process_id, const PixelRect& rect, bool topmost);

// The toolkit's request for a window on exact desktop pixels, in logical points: the pixels divided
// by the points-to-pixels factor (1 when none is known or the factor is not positive).
struct LogicalRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
LogicalRect output_window_request_rect(const PixelRect& rect, float pixels_per_point);

// Corrects an ordinary output window onto its display: nothing when it already covers it
// exactly; errors "Waiting for the output window" (not created yet) and
// "Could not place the output on {display label}".
Status place_output_window(Desktop& desktop, std::string_view title, const DisplayInfo& display,
                           bool topmost);

// Reads the window's capture visibility and sets it only when it differs from `wanted`; the
// desktop's error when it had to be set and could not.
Status ensure_affinity(Desktop& desktop, NativeWindow window, DisplayAffinity wanted);

// What styling an overlay came to when it did not fail.
enum class OverlayStyled : std::uint8_t {
    Shown,    // styled (once, while hidden), shown and placed on its display
    NotFound  // the toolkit has not created the window yet
};

// The native step for a desktop-warp or window-warp overlay: while it is hidden, makes it a
// click-through, never-focused, opaque overlay, excluded from capture with `exclude`, then shows
// it on `display`, directly below the console when the console lies on that display, else
// always-on-top. Once shown it is left alone, except that `force` (a display-refresh tick)
// places it again. Errors: "Could not make the desktop overlay click-through on {display}.",
// the system's "could not exclude the desktop overlay on {display}" text and
// "Could not show desktop warping on {display}.".
Result<OverlayStyled> style_overlay(Desktop& desktop, std::string_view title,
                                    const DisplayInfo& display, NativeWindow console, bool exclude,
                                    bool force);

// How soon the pass is retried after a deferred placement failure.
inline constexpr std::chrono::milliseconds PLACEMENT_RETRY_DELAY{100};

// What the pass does after one window's correction.
struct PlacementFollowUp {
    bool retry_soon = false;                  // request a repaint after PLACEMENT_RETRY_DELAY
    std::optional<std::string> stop_outputs;  // stop the outputs with this error status
};

// Failures are retried quietly until a display-refresh tick, where they stop the outputs.
PlacementFollowUp placement_follow_up(const Status& outcome, bool display_refresh_tick);

// An overlay that is not created yet is retried like a placement and, on a display-refresh tick,
// stops the outputs with "Could not open a desktop overlay on {display}."; a styling error stops
// them at once.
PlacementFollowUp overlay_follow_up(const Result<OverlayStyled>& outcome,
                                    const DisplayInfo& display, bool display_refresh_tick);

}  // namespace lumivane
