#pragma once
// The native desktop as the application uses it: displays, the program's own native windows,
// their placement and styling, and capture exclusion. One object per process, used on the
// interface thread only. Back ends: X11 (Linux), Win32 (Windows) and a scripted fake for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/native_window.h"
#include "base/result.h"
#include "platform/displays.h"
#include "platform/system_texts.h"

namespace lumivane {

// Whether screen captures see a window. How far the exclusion reaches is the system's: where it
// can hide a window from every capture it does; the X11 back end can only leave it out of this
// program's own captures (desktop capture, desktop warping), and other programs still see it.
enum class DisplayAffinity : std::uint8_t {
    Visible,             // the ordinary state
    ExcludedFromCapture  // left out of captures as far as the system allows; shown normally on
                         // screen
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // The connected displays, sorted by `sort_displays`; an error text only when the system
    // cannot list monitors at all (a monitor that cannot be read is left out silently).
    virtual Result<std::vector<DisplayInfo>> enumerate_displays() = 0;

    // This process's id, as written into the titles of its native windows.
    virtual std::uint32_t process_id() const = 0;

    // A top-level window with exactly this title owned by this process; nothing when there is
    // none (yet). Windows of other processes never match, even with the same title.
    virtual std::optional<NativeWindow> find_own_window(std::string_view title) = 0;

    // The window's outer rectangle in desktop pixels; an error text when the window is gone.
    virtual Result<PixelRect> window_rect(NativeWindow window) = 0;

    // Moves and resizes the window to `rect`, shows it without activating it, and with `topmost`
    // puts it always-on-top; without `topmost` its stacking is left exactly as it is.
    // The window manager may apply the change a little later; an error text when refused.
    virtual Status set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) = 0;

    // The monitor the window lies on (largest overlap, else nearest); an error text when the
    // window is gone or no display exists.
    virtual Result<MonitorHandle> window_monitor(NativeWindow window) = 0;

    // Lets every mouse event pass through the window to whatever lies below; it stays visible.
    virtual Status set_click_through(NativeWindow window) = 0;

    // Whether the window is shown on screen now; an error text when it is gone.
    virtual Result<bool> window_shown(NativeWindow window) = 0;

    // Makes the window an overlay over the desktop: every pointer event passes through it to
    // whatever lies below, it never takes the focus or becomes the active window, and it is drawn
    // fully opaque. Reads the window back afterwards: an error text when any part did not take.
    virtual Status make_overlay(NativeWindow window) = 0;

    // Moves and resizes the window to `rect` and shows it without activating it: directly below
    // `below` in the stacking order when given (a window of this process), else always-on-top
    // above every ordinary window. The window manager may apply it a little later; an error text
    // when refused.
    virtual Status show_overlay(NativeWindow window, const PixelRect& rect,
                                std::optional<NativeWindow> below) = 0;

    // The window's current capture visibility; an error text when it cannot be read.
    virtual Result<DisplayAffinity> display_affinity(NativeWindow window) = 0;

    // Sets the capture visibility. A desktop without capture exclusion accepts `Visible` and
    // refuses `ExcludedFromCapture` with an error text; callers show their own message.
    virtual Status set_display_affinity(NativeWindow window, DisplayAffinity affinity) = 0;

    // The part of the monitor not taken by task bars and docks, in desktop pixels; the whole
    // monitor when the system keeps no such area; an error text when the monitor is unknown.
    virtual Result<PixelRect> work_area(MonitorHandle monitor) = 0;

    // Makes `owner` the owner of `window` (both ours): the window stays above its owner and is
    // minimised with it. Nothing is changed when that is already so; an error text when refused.
    virtual Status set_owner(NativeWindow window, NativeWindow owner) = 0;

    // The texts that name this system, in its own words.
    virtual const SystemTexts& texts() const = 0;
};

}  // namespace lumivane
