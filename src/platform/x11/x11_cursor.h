#pragma once
// The mouse cursor drawn into captured pictures (XFixes).

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <optional>

#include "base/damage.h"
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane::x11 {

using CursorImage = Reply<xcb_xfixes_get_cursor_image_reply_t>;

// The cursor for each grab at the cost of one pointer query sent beside the grab's other
// requests: its picture is asked for again only after the server said that it changed (XFixes
// cursor notify), its place comes from the pointer.
class CursorTracker {
  public:
    CursorTracker(xcb_connection_t* c, xcb_window_t root);
    CursorTracker(const CursorTracker&) = delete;
    CursorTracker& operator=(const CursorTracker&) = delete;

    // Sees one event; true when it says that the cursor's picture changed.
    bool take_event(const xcb_generic_event_t& event);
    // Sends the requests of one grab; an answer not collected since is dropped.
    void request();
    // The cursor as of the last `request`, at the pointer's place; none when the server does not
    // say.
    const CursorImage& collect();

  private:
    void drop_requests();

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::uint8_t notify_event_;
    CursorImage image_;
    bool image_stale_ = true;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> image_request_;
    std::optional<xcb_query_pointer_cookie_t> pointer_request_;
};

// Where `cursor` lies in a picture whose top-left pixel lies at `origin` on the desktop.
DamageRect cursor_rect(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::int32_t origin_x,
                       std::int32_t origin_y);

// Blends `cursor` (premultiplied ARGB) over rows of B, G, R, X bytes whose top-left pixel lies
// at `origin` on the desktop.
void draw_cursor(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::uint8_t* pixels,
                 std::uint32_t width, std::uint32_t height, std::int32_t origin_x,
                 std::int32_t origin_y);

}  // namespace lumivane::x11
