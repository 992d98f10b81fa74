#pragma once
// The app windows a capture can choose from: the window manager's clients, read through EWMH.

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/capture.h"

namespace lumivane::x11 {

class X11WindowList {
  public:
    X11WindowList(xcb_connection_t* connection, xcb_window_t root);

    Result<std::vector<AppWindow>> list_app_windows();
    bool is_capturable(NativeWindow window);
    std::optional<std::string> window_title(NativeWindow window);

  private:
    struct Atoms {
        xcb_atom_t net_wm_name, utf8_string, net_wm_pid, net_client_list_stacking, net_client_list,
            net_wm_window_type, net_wm_state, net_wm_state_hidden;
        std::vector<xcb_atom_t>
            unlisted_types;  // docks, toolbars, menus, utility and splash windows
    };
    struct Candidate {
        xcb_window_t window;
        std::optional<std::string> title;  // nothing when not valid UTF-8
        bool listable;
    };
    std::vector<Candidate> inspect(const std::vector<xcb_window_t>& windows);
    xcb_connection_t* c() const { return connection_; }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    Atoms atoms_;
};

}  // namespace lumivane::x11
