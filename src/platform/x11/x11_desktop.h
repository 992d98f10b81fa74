#pragma once
// The X11 back end of the native desktop: XCB with RandR 1.5 and Shape. Its parts live in files
// by concern: the program's own windows and their placement (x11_desktop.cpp), displays
// (x11_displays.cpp), overlays (x11_overlays.cpp) and the window manager's hints
// (x11_window_hints.cpp).

#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/desktop.h"

namespace lumivane::x11 {

// A desktop on its own connection to the X display named by DISPLAY; an error text when there is
// no display or it lacks RandR 1.5 or Shape.
Result<std::unique_ptr<Desktop>> open_x11_desktop();

struct DesktopAtoms {
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
    xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_above = XCB_ATOM_NONE;
    xcb_atom_t net_supporting_wm_check = XCB_ATOM_NONE;
    xcb_atom_t edid = XCB_ATOM_NONE;
    xcb_atom_t net_client_list = XCB_ATOM_NONE;
    xcb_atom_t capture_excluded = XCB_ATOM_NONE;
    xcb_atom_t net_workarea = XCB_ATOM_NONE;
    xcb_atom_t wm_protocols = XCB_ATOM_NONE;
    xcb_atom_t wm_take_focus = XCB_ATOM_NONE;
    xcb_atom_t net_wm_user_time = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_skip_taskbar = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_skip_pager = XCB_ATOM_NONE;
    xcb_atom_t net_frame_extents = XCB_ATOM_NONE;
};

DesktopAtoms intern_desktop_atoms(xcb_connection_t* connection);

class X11Desktop final : public Desktop {
  public:
    X11Desktop(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), atoms_(intern_desktop_atoms(connection)) {}
    ~X11Desktop() override { xcb_disconnect(connection_); }
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    Result<std::vector<DisplayInfo>> enumerate_displays() override;
    std::uint32_t process_id() const override { return static_cast<std::uint32_t>(getpid()); }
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
    const SystemTexts& texts() const override { return X11_TEXTS; }

    // What this connection hears of the program's own windows: destruction, reparenting,
    // movement and property changes.
    static constexpr std::uint32_t WATCH_EVENTS =
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    static constexpr std::uint32_t NET_WM_STATE_REMOVE = 0;
    static constexpr std::uint32_t NET_WM_STATE_ADD = 1;

  private:
    // What the window manager's frame adds on each side of a client window.
    struct FrameExtents {
        std::int32_t left = 0, right = 0, top = 0, bottom = 0;
    };

    // A window found by title, watched for destruction, renaming and movement so that the
    // per-frame lookups cost no round trip while nothing changes.
    struct WatchedWindow {
        xcb_window_t window = XCB_WINDOW_NONE;
        std::optional<PixelRect> rect;  // none once the window moved or was never read
    };

    void drain_events();
    void forget(xcb_window_t window);
    WatchedWindow* watched(xcb_window_t window);
    std::vector<xcb_window_t> top_level_windows();
    void index_own_windows();
    bool owned_by_this_process(const xcb_get_property_reply_t* pid_reply) const;
    Result<PixelRect> read_rect(xcb_window_t window);
    FrameExtents frame_extents(xcb_window_t window);
    bool window_manager_running();
    void set_size_hints(xcb_window_t window, const PixelRect& rect);
    std::vector<xcb_atom_t> read_atoms(xcb_window_t window, xcb_atom_t property);
    void change_net_wm_state(xcb_window_t window, std::uint32_t action,
                             std::initializer_list<xcb_atom_t> states);
    void make_always_on_top(xcb_window_t window);
    bool clear_input_shape(xcb_window_t window);
    void refuse_focus(xcb_window_t window);
    Status check_overlay(xcb_window_t window);
    xcb_window_t top_level(xcb_window_t window);
    bool overlay_in_place(xcb_window_t window, const PixelRect& rect, xcb_window_t partner);
    Result<std::vector<DisplayInfo>> monitors(bool with_names);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    DesktopAtoms atoms_;
    std::map<std::string, WatchedWindow, std::less<>> windows_by_title_;
    std::set<xcb_window_t> click_through_;  // windows made click-through, until destroyed
};

}  // namespace lumivane::x11
