#pragma once
// XCB helpers shared by the X11 desktop and capture: connections, atoms, window properties and
// rectangles.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/displays.h"
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane::x11 {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// Interns every named atom, sending all requests before awaiting the first reply; an atom the
// server cannot intern stays XCB_ATOM_NONE.
void intern_atoms(xcb_connection_t* connection,
                  std::span<const std::pair<xcb_atom_t*, const char*>> names);

// Whether a checked request succeeded; its error is freed.
bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie);

// A 32-bit property's values; nothing for another format or no reply.
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply);

bool has_value(const xcb_get_property_reply_t* reply);

// An 8-bit property's bytes; empty for another format or no reply.
std::string property_text(const xcb_get_property_reply_t* reply);

bool overlaps(const PixelRect& a, const PixelRect& b);

}  // namespace lumivane::x11
