/*
 * Small XCB helpers: interning atoms in one batch, waiting on a checked request, reading 32-bit
 * and 8-bit property values, and testing whether two rectangles overlap. Every reply is held
 * through own, so it is freed when it goes out of scope.
 */
#include "platform/x11/x11_xcb.h"

#include <cstdlib>
#include <cstring>

namespace lumivane::x11 {

void intern_atoms(xcb_connection_t* connection,
                  std::span<const std::pair<xcb_atom_t*, const char*>> names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const auto& [atom, name] : names)
        cookies.push_back(
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    // Replies are collected in request order only after all the requests have been sent.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto reply = own(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
}

// xcb_request_check waits until the server has handled the request, so this call blocks for one
// round trip.
bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The value length is counted in bytes; dividing by 4 turns 12 bytes into 3 values.
    return {values, values + xcb_get_property_value_length(reply) / 4};
}

// True for any format, as long as the property holds at least one byte.
bool has_value(const xcb_get_property_reply_t* reply) {
    return reply && xcb_get_property_value_length(reply) > 0;
}

std::string property_text(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

// Rectangles are half-open, so edges that only touch do not overlap: a.left 0, width 10 against
// b.left 10 gives 10 < 10, which is false.
bool overlaps(const PixelRect& a, const PixelRect& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

}  // namespace lumivane::x11
