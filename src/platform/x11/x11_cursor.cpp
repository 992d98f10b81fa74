#include "platform/x11/x11_cursor.h"

namespace lumivane::x11 {

CursorImage fetch_cursor(xcb_connection_t* c) {
    return own(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
}

DamageRect cursor_rect(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::int32_t origin_x,
                       std::int32_t origin_y) {
    return {cursor.x - cursor.xhot - origin_x, cursor.y - cursor.yhot - origin_y, cursor.width,
            cursor.height};
}

void draw_cursor(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::uint8_t* pixels,
                 std::uint32_t width, std::uint32_t height, std::int32_t origin_x,
                 std::int32_t origin_y) {
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
    const DamageRect place = cursor_rect(cursor, origin_x, origin_y);
    for (std::int32_t row = 0; row < cursor.height; ++row) {
        const std::int32_t y = place.y + row;
        if (y < 0 || y >= static_cast<std::int32_t>(height))
            continue;
        for (std::int32_t column = 0; column < cursor.width; ++column) {
            const std::int32_t x = place.x + column;
            if (x < 0 || x >= static_cast<std::int32_t>(width))
                continue;
            const std::uint32_t argb = image[row * cursor.width + column];
            const std::uint32_t alpha = argb >> 24;
            std::uint8_t* pixel = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
                pixel[channel] =
                    static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
            }
        }
    }
}

void draw_cursor(xcb_connection_t* c, std::uint8_t* pixels, std::uint32_t width,
                 std::uint32_t height, std::int32_t origin_x, std::int32_t origin_y) {
    if (const CursorImage cursor = fetch_cursor(c))
        draw_cursor(*cursor, pixels, width, height, origin_x, origin_y);
}

}  // namespace lumivane::x11
