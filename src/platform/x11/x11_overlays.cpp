// Overlays on X11: click-through (an empty input shape), never focused, out of the window
// manager's hands, and stacked exactly as asked.

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_xcb.h"

namespace lumivane::x11 {

namespace {

// WM_HINTS layout (ICCCM 4.1.2.4): flags then 8 CARD32 fields, the first being `input`.
constexpr std::uint32_t WM_HINT_INPUT = 1;
constexpr std::size_t WM_HINT_FIELDS = 9;

}  // namespace

// An empty input region: the window still draws, but every pointer event goes below it.
bool X11Desktop::clear_input_shape(xcb_window_t window) {
    auto cookie =
        xcb_shape_rectangles_checked(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                     XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    return error == nullptr;
}

// The window is watched from now on, so that the shape is set again whenever a window manager
// frames it (see drain_events).
Status X11Desktop::set_click_through(NativeWindow window) {
    const auto id = static_cast<xcb_window_t>(window.value);
    xcb_change_window_attributes(connection_, id, XCB_CW_EVENT_MASK, &WATCH_EVENTS);
    if (!clear_input_shape(id))
        return make_error("Could not make the window pass the mouse through.");
    click_through_.insert(id);
    return ok_status();
}

// ICCCM: a window that does not want the keyboard says so in WM_HINTS and does not offer
// WM_TAKE_FOCUS; a user time of 0 (EWMH) asks the window manager not to activate it on map.
void X11Desktop::refuse_focus(xcb_window_t window) {
    std::array<std::uint32_t, WM_HINT_FIELDS> hints{};
    auto reply =
        own(xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, XCB_ATOM_WM_HINTS,
                                                    XCB_ATOM_WM_HINTS, 0, WM_HINT_FIELDS),
                                   nullptr));
    if (reply && reply->format == 32) {
        const auto count =
            std::min<std::size_t>(WM_HINT_FIELDS, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), count * 4);
    }
    hints[0] |= WM_HINT_INPUT;
    hints[1] = 0;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, WM_HINT_FIELDS, hints.data());

    std::vector<xcb_atom_t> protocols = read_atoms(window, atoms_.wm_protocols);
    if (std::erase(protocols, atoms_.wm_take_focus) > 0) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.wm_protocols,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(protocols.size()),
                            protocols.data());
    }
    const std::uint32_t never = 0;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.net_wm_user_time,
                        XCB_ATOM_CARDINAL, 32, 1, &never);
}

// Reads back everything make_overlay set; the task-bar states only while the window is
// unmapped, since a managed window's state is the window manager's to write.
Status X11Desktop::check_overlay(xcb_window_t window) {
    auto shape_cookie = xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT);
    auto hints_cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_HINTS,
                                         XCB_ATOM_WM_HINTS, 0, WM_HINT_FIELDS);
    auto time_cookie =
        xcb_get_property(connection_, 0, window, atoms_.net_wm_user_time, XCB_ATOM_CARDINAL, 0, 1);
    auto attributes_cookie = xcb_get_window_attributes(connection_, window);
    auto shape = own(xcb_shape_get_rectangles_reply(connection_, shape_cookie, nullptr));
    auto hints = own(xcb_get_property_reply(connection_, hints_cookie, nullptr));
    auto time = own(xcb_get_property_reply(connection_, time_cookie, nullptr));
    auto attributes = own(xcb_get_window_attributes_reply(connection_, attributes_cookie, nullptr));
    if (!shape || !hints || !time || !attributes)
        return make_error("The window no longer exists.");
    if (xcb_shape_get_rectangles_rectangles_length(shape.get()) != 0 ||
        !attributes->override_redirect)
        return make_error("The window kept taking the mouse.");
    const auto* hint_values =
        static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
    const bool refuses_input = hints->format == 32 &&
                               xcb_get_property_value_length(hints.get()) >= 8 &&
                               (hint_values[0] & WM_HINT_INPUT) != 0 && hint_values[1] == 0;
    const std::vector<xcb_atom_t> protocols = read_atoms(window, atoms_.wm_protocols);
    const bool offers_focus =
        std::find(protocols.begin(), protocols.end(), atoms_.wm_take_focus) != protocols.end();
    const bool never_active =
        time->format == 32 && xcb_get_property_value_length(time.get()) == 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(time.get())) == 0;
    if (!refuses_input || offers_focus || !never_active)
        return make_error("The window kept accepting the keyboard focus.");
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        const std::vector<xcb_atom_t> states = read_atoms(window, atoms_.net_wm_state);
        for (xcb_atom_t skip : {atoms_.net_wm_state_skip_taskbar, atoms_.net_wm_state_skip_pager}) {
            if (std::find(states.begin(), states.end(), skip) == states.end())
                return make_error("The window kept its task bar entry.");
        }
    }
    return ok_status();
}

Status X11Desktop::make_overlay(NativeWindow window) {
    const auto id = static_cast<xcb_window_t>(window.value);
    // Out of the window manager's hands: a managed window would sit in a frame of the manager's,
    // which takes the clicks the overlay lets through. Takes effect at the next map.
    const std::uint32_t override_redirect = 1;
    xcb_change_window_attributes(connection_, id, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    if (Status click_through = set_click_through(window); !click_through)
        return click_through;
    refuse_focus(id);
    change_net_wm_state(id, NET_WM_STATE_ADD,
                        {atoms_.net_wm_state_skip_taskbar, atoms_.net_wm_state_skip_pager});
    return check_overlay(id);
}

// The root's child that holds the window: the window manager's frame of a managed window.
xcb_window_t X11Desktop::top_level(xcb_window_t window) {
    for (;;) {
        auto tree =
            own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
}

// Whether the overlay is shown on `rect` and stacked as asked: directly below `partner` (a
// top-level window), or, without one, under no shown window that overlaps it.
bool X11Desktop::overlay_in_place(xcb_window_t window, const PixelRect& rect,
                                  xcb_window_t partner) {
    auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::size_t count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    const std::size_t at =
        static_cast<std::size_t>(std::find(children, children + count, window) - children);
    if (at == count)
        return false;
    if (partner != XCB_WINDOW_NONE && (at + 1 == count || children[at + 1] != partner))
        return false;
    // The overlay itself, then (without a partner) every window above it, bottom to top.
    const std::size_t last = partner != XCB_WINDOW_NONE ? at : count - 1;
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    for (std::size_t i = at; i <= last; ++i)
        cookies.emplace_back(xcb_get_window_attributes(connection_, children[i]),
                             xcb_get_geometry(connection_, children[i]));
    bool in_place = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        auto attributes =
            own(xcb_get_window_attributes_reply(connection_, cookies[i].first, nullptr));
        auto geometry = own(xcb_get_geometry_reply(connection_, cookies[i].second, nullptr));
        const bool shown =
            attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (i == 0) {
            in_place = shown && PixelRect{geometry->x, geometry->y, geometry->width,
                                          geometry->height} == rect;
        } else if (shown) {
            const std::int32_t border = geometry->border_width;
            const PixelRect outer{geometry->x, geometry->y, geometry->width + 2 * border,
                                  geometry->height + 2 * border};
            in_place = in_place && !overlaps(outer, rect);
        }
    }
    return in_place;
}

Status X11Desktop::show_overlay(NativeWindow window, const PixelRect& rect,
                                std::optional<NativeWindow> below) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    if (rect.width <= 0 || rect.height <= 0)
        return make_error("A window needs a positive size.");
    const xcb_window_t partner =
        below ? top_level(static_cast<xcb_window_t>(below->value)) : xcb_window_t{XCB_WINDOW_NONE};
    // Placing it again would change nothing on screen, yet a restack (two topmost overlays
    // trading places) makes the server report damage, and every display capture would compose
    // and read its picture again, once per refresh tick.
    if (overlay_in_place(id, rect, partner))
        return ok_status();
    // The overlay is override-redirect: the server stacks it as asked, directly below the
    // partner's frame or above every other window.
    std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                         XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE;
    std::vector<std::uint32_t> values = {
        static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
        static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)};
    if (below) {
        mask |= XCB_CONFIG_WINDOW_SIBLING;
        values.push_back(partner);
        values.push_back(XCB_STACK_MODE_BELOW);
    } else {
        values.push_back(XCB_STACK_MODE_ABOVE);
    }
    auto cookie = xcb_configure_window_checked(connection_, id, mask, values.data());
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (auto* entry = watched(id))
        entry->rect.reset();
    if (error) {
        std::free(error);
        return make_error("The window no longer exists.");
    }
    xcb_map_window(connection_, id);
    xcb_flush(connection_);
    return ok_status();
}

}  // namespace lumivane::x11
