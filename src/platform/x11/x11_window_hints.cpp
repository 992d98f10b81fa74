// What the window manager is told of the program's windows: ICCCM size hints and EWMH states.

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

// WM_NORMAL_HINTS layout (ICCCM 4.1.2.3): flags then 17 CARD32 fields.
constexpr std::uint32_t HINT_US_POSITION = 1;
constexpr std::uint32_t HINT_US_SIZE = 2;
constexpr std::uint32_t HINT_P_MIN_SIZE = 16;
constexpr std::uint32_t HINT_P_MAX_SIZE = 32;
constexpr std::size_t SIZE_HINT_FIELDS = 18;
constexpr std::uint32_t EWMH_SOURCE_APPLICATION = 1;
// Upper bound on a window's list of atoms (states, protocols) read in one request.
constexpr std::uint32_t MAX_ATOM_LIST = 64;

}  // namespace

bool X11Desktop::window_manager_running() {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atoms_.net_supporting_wm_check, XCB_ATOM_WINDOW, 0,
                         1),
        nullptr));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

// A window that may not be resized carries its size as both minimum and maximum; those move
// with it, and the position is marked as the program's own so the window manager keeps it.
void X11Desktop::set_size_hints(xcb_window_t window, const PixelRect& rect) {
    std::array<std::uint32_t, SIZE_HINT_FIELDS> hints{};
    auto reply = own(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                                XCB_ATOM_WM_SIZE_HINTS, 0, SIZE_HINT_FIELDS),
                               nullptr));
    if (reply && reply->format == 32) {
        const auto count =
            std::min<std::size_t>(SIZE_HINT_FIELDS, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), count * 4);
    }
    hints[0] |= HINT_US_POSITION | HINT_US_SIZE;
    hints[1] = static_cast<std::uint32_t>(rect.left);
    hints[2] = static_cast<std::uint32_t>(rect.top);
    hints[3] = static_cast<std::uint32_t>(rect.width);
    hints[4] = static_cast<std::uint32_t>(rect.height);
    if (hints[0] & HINT_P_MIN_SIZE) {
        hints[5] = static_cast<std::uint32_t>(rect.width);
        hints[6] = static_cast<std::uint32_t>(rect.height);
    }
    if (hints[0] & HINT_P_MAX_SIZE) {
        hints[7] = static_cast<std::uint32_t>(rect.width);
        hints[8] = static_cast<std::uint32_t>(rect.height);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, SIZE_HINT_FIELDS, hints.data());
}

std::vector<xcb_atom_t> X11Desktop::read_atoms(xcb_window_t window, xcb_atom_t property) {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_ATOM_ATOM, 0, MAX_ATOM_LIST),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// Adds or removes up to two _NET_WM_STATE atoms.
void X11Desktop::change_net_wm_state(xcb_window_t window, std::uint32_t action,
                                     std::initializer_list<xcb_atom_t> states) {
    auto attributes = own(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        // EWMH: a window not yet managed states its wishes in the property, which the window
        // manager reads when it takes the window on. It may be taking it on right now, having
        // read the property already, so the message below is sent as well: a window manager
        // ignores it for a window it does not manage and applies it to one it has just managed.
        std::vector<xcb_atom_t> atoms = read_atoms(window, atoms_.net_wm_state);
        for (xcb_atom_t state : states) {
            std::erase(atoms, state);
            if (action == NET_WM_STATE_ADD)
                atoms.push_back(state);
        }
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.net_wm_state,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                            atoms.data());
    }
    // A managed window's state belongs to the window manager, so the change is asked of it.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_.net_wm_state;
    message.data.data32[0] = action;
    std::size_t field = 1;
    for (xcb_atom_t state : states)
        message.data.data32[field++] = state;
    message.data.data32[3] = EWMH_SOURCE_APPLICATION;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void X11Desktop::make_always_on_top(xcb_window_t window) {
    if (!window_manager_running()) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        return;
    }
    change_net_wm_state(window, NET_WM_STATE_ADD, {atoms_.net_wm_state_above});
}

}  // namespace lumivane::x11
