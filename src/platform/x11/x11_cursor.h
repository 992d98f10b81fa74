#pragma once
// The mouse cursor drawn into captured pictures (XFixes).

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>

#include "base/damage.h"
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane::x11 {

using CursorImage = Reply<xcb_xfixes_get_cursor_image_reply_t>;

// The cursor's current picture and place; null when the server does not say.
CursorImage fetch_cursor(xcb_connection_t* c);

// Where `cursor` lies in a picture whose top-left pixel lies at `origin` on the desktop.
DamageRect cursor_rect(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::int32_t origin_x,
                       std::int32_t origin_y);

// Blends `cursor` (premultiplied ARGB) over rows of B, G, R, X bytes whose top-left pixel lies
// at `origin` on the desktop.
void draw_cursor(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::uint8_t* pixels,
                 std::uint32_t width, std::uint32_t height, std::int32_t origin_x,
                 std::int32_t origin_y);

// The same with the current cursor.
void draw_cursor(xcb_connection_t* c, std::uint8_t* pixels, std::uint32_t width,
                 std::uint32_t height, std::int32_t origin_x, std::int32_t origin_y);

}  // namespace lumivane::x11
