#pragma once
// The mouse cursor drawn into captured pictures (XFixes).

#include <xcb/xcb.h>

#include <cstdint>

namespace lumivane {

// Blends the cursor (premultiplied ARGB) over rows of B, G, R, X bytes whose top-left pixel lies
// at `origin` on the desktop.
void draw_cursor(xcb_connection_t* c, std::uint8_t* pixels, std::uint32_t width,
                 std::uint32_t height, std::int32_t origin_x, std::int32_t origin_y);

}  // namespace lumivane
