/*
 * Keeps the mouse cursor for each grabbed frame and paints it in. `request` sends one query: the
 * XFixes cursor image when none is held or a notify marked it stale, and the pointer's place
 * otherwise. `collect` then awaits that reply, and cursor notify events reach `take_event` in
 * between. `cursor_rect` and `draw_cursor` then place the held picture in a frame.
 */
#include "platform/x11/x11_cursor.h"

namespace lumivane::x11 {

CursorTracker::CursorTracker(xcb_connection_t* c, xcb_window_t root)
    : c_(c),
      root_(root),
      notify_event_(static_cast<std::uint8_t>(
          xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY)) {
    xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
}

bool CursorTracker::take_event(const xcb_generic_event_t& event) {
    // The top bit only marks events sent by another client, so it is masked off.
    if ((event.response_type & 0x7F) != notify_event_)
        return false;
    const auto& notify = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t&>(event);
    // A notify naming the serial already held says nothing new; with no image held, any notify
    // counts.
    if (image_ && notify.cursor_serial == image_->cursor_serial)
        return false;
    image_stale_ = true;
    return true;
}

void CursorTracker::drop_requests() {
    if (image_request_)
        xcb_discard_reply(c_, image_request_->sequence);
    if (pointer_request_)
        xcb_discard_reply(c_, pointer_request_->sequence);
    image_request_.reset();
    pointer_request_.reset();
}

void CursorTracker::request() {
    // At most one request stays outstanding; an uncollected reply is discarded rather than left
    // queued.
    drop_requests();
    if (image_stale_ || !image_)
        image_request_ = xcb_xfixes_get_cursor_image(c_);
    else
        pointer_request_ = xcb_query_pointer(c_, root_);
}

const CursorImage& CursorTracker::collect() {
    if (image_request_) {
        // A failed reply leaves `image_` empty, and `request` asks for the picture again while
        // none is held.
        image_ = own(xcb_xfixes_get_cursor_image_reply(c_, *image_request_, nullptr));
        image_stale_ = false;
    } else if (pointer_request_) {
        auto pointer = own(xcb_query_pointer_reply(c_, *pointer_request_, nullptr));
        if (pointer && image_) {
            image_->x = pointer->root_x;
            image_->y = pointer->root_y;
        }
    }
    image_request_.reset();
    pointer_request_.reset();
    return image_;
}

DamageRect cursor_rect(const xcb_xfixes_get_cursor_image_reply_t& cursor, std::int32_t origin_x,
                       std::int32_t origin_y) {
    // Example: pointer at (500, 300), hotspot (4, 2), origin (100, 0) gives a rectangle at (396,
    // 298).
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
                // Premultiplied source plus the destination scaled by what alpha leaves: alpha 128
                // and source 100 over 200 gives 100 + 200·127/255 = 199. Channel 0 is the low
                // byte, blue, and byte 3 is untouched.
                pixel[channel] =
                    static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
            }
        }
    }
}

}  // namespace lumivane::x11
