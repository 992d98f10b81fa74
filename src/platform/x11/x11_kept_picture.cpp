/*
 * Keeps the last captured picture in one of two shared-memory images and updates it from a
 * drawable. read takes the whole picture into the spare image and swaps only if the bytes differ.
 * Otherwise it fetches just the changed rectangles into a scratch image, copies in only rows that
 * differ, and adds rectangles with such rows to `delivered`. lift_cursor puts back the pixels
 * under the drawn cursor so the next comparison sees a picture without it. put_cursor then saves
 * what the cursor will cover and draws it.
 */
#include "platform/x11/x11_kept_picture.h"

#include <algorithm>
#include <cstring>

namespace lumivane::x11 {

KeptPicture::KeptPicture(xcb_connection_t* connection)
    : pictures_{{SharedImage(connection), SharedImage(connection)}}, scratch_(connection) {}

void KeptPicture::resize(std::int32_t width, std::int32_t height) {
    // An unchanged size keeps the picture, so a resize to the same dimensions forces no whole
    // read.
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    // With no picture, the next read goes through read_whole.
    has_picture_ = false;
    // An empty cursor rectangle makes lift_cursor return early, so it never copies a rectangle
    // saved at the old size into a picture of the new size.
    cursor_drawn_ = {};
}

Status KeptPicture::read_whole(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                               DamageRegion& delivered) {
    // The read goes into the image not shown, leaving the current one intact to compare against;
    // with current_ 0, next is 1.
    const std::size_t next = 1 - current_;
    auto pixels = pictures_[next].read(drawable, x, y, static_cast<std::uint16_t>(width_),
                                       static_cast<std::uint16_t>(height_));
    if (!pixels)
        return make_error(pixels.error());
    // For example, a width of 1920 gives 7680-byte rows, and a height of 1080 gives 8294400 bytes
    // compared.
    const std::size_t size = row_bytes() * static_cast<std::size_t>(height_);
    // An identical picture leaves current_ and `delivered` untouched, so the spare image is simply
    // overwritten by the next whole read.
    if (!has_picture_ || std::memcmp(data(), pixels.value(), size) != 0) {
        current_ = next;
        has_picture_ = true;
        delivered.mark_whole();
    }
    return ok_status();
}

// Damage may report drawing that left the pixels as they were (a desktop overlay repainting what
// a capture gave it): only rectangles whose pixels differ are handed on, so a still picture
// costs no uploads and no draws.
Status KeptPicture::read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                         const DamageRegion& changed, DamageRegion& delivered) {
    // A change over all of it (a full-screen video) is read whole, which spares a copy.
    const bool all = std::any_of(changed.rects().begin(), changed.rects().end(),
                                 [&](const DamageRect& rect) { return rect == bounds(); });
    // No kept picture means there is nothing to patch, so the whole picture is read, whatever
    // `changed` says.
    if (changed.whole() || !has_picture_ || all)
        return read_whole(drawable, x, y, delivered);
    // Every rectangle is asked for before any reply is awaited: one round trip for all.
    std::size_t offset = 0;
    // Sums 4 bytes per pixel: rectangles of 10x10 and 20x5 need 400 + 400 = 800 bytes of scratch.
    for (const DamageRect& rect : changed.rects())
        offset += std::size_t{4} * static_cast<std::size_t>(rect.area());
    if (!scratch_.reserve(offset))
        return make_error("Could not share memory with the X server.");
    offset = 0;
    std::size_t count = 0;
    for (const DamageRect& rect : changed.rects()) {
        // Rectangles are relative to the picture, so the picture's origin (x, y) on the drawable
        // is added; each lands tightly packed at its own offset.
        requests_[count++] = scratch_.request(drawable, static_cast<std::int16_t>(x + rect.x),
                                              static_cast<std::int16_t>(y + rect.y),
                                              static_cast<std::uint16_t>(rect.width),
                                              static_cast<std::uint16_t>(rect.height), offset);
        offset += std::size_t{4} * static_cast<std::size_t>(rect.area());
    }
    bool all_read = true;
    for (std::size_t i = 0; i < count; ++i)
        all_read = scratch_.wait(requests_[i]) && all_read;  // every reply is taken
    // On failure nothing has been copied yet, so the kept picture stays as it was.
    if (!all_read)
        return make_error("The X server could not read the picture.");
    // The scratch data is walked in the same order the rectangles were requested, so `pixels`
    // advances by exactly one packed rectangle row per row.
    const std::uint8_t* pixels = scratch_.data();
    for (const DamageRect& rect : changed.rects()) {
        const std::size_t rect_row = std::size_t{4} * static_cast<std::size_t>(rect.width);
        bool differs = false;
        for (std::int32_t row = 0; row < rect.height; ++row, pixels += rect_row) {
            std::uint8_t* to = at(rect.x, rect.y + row);
            // Only differing rows are copied; a rectangle is delivered if any one of its rows
            // differed.
            if (std::memcmp(to, pixels, rect_row) != 0) {
                std::memcpy(to, pixels, rect_row);
                differs = true;
            }
        }
        if (differs)
            delivered.add(rect);
    }
    return ok_status();
}

void KeptPicture::lift_cursor() {
    if (cursor_drawn_.empty() || !has_picture_)
        return;
    // under_cursor_ holds cursor_drawn_.height rows of this width, saved by put_cursor.
    const std::size_t rect_row = std::size_t{4} * static_cast<std::size_t>(cursor_drawn_.width);
    for (std::int32_t row = 0; row < cursor_drawn_.height; ++row)
        std::memcpy(at(cursor_drawn_.x, cursor_drawn_.y + row),
                    under_cursor_.data() + row * rect_row, rect_row);
}

void KeptPicture::put_cursor(const CursorImage& cursor, std::int32_t origin_x,
                             std::int32_t origin_y, DamageRegion& delivered) {
    if (!has_picture_)
        return;
    // The cursor rectangle is clipped to the picture; with no cursor it is empty.
    const DamageRect place =
        cursor ? intersection(cursor_rect(*cursor, origin_x, origin_y), bounds()) : DamageRect{};
    const std::uint32_t serial = cursor ? cursor->cursor_serial : 0;
    // If freshly read pixels touch the cursor's place, they came without the cursor, so it must be
    // drawn again and its area delivered.
    const bool read_under =
        delivered.whole() ||
        std::any_of(delivered.rects().begin(), delivered.rects().end(),
                    [&](const DamageRect& rect) { return touches(rect, place); });
    if (place != cursor_drawn_ || serial != cursor_serial_ || read_under) {
        // The old place is delivered so its bare pixels show again, and the new place so the
        // cursor shows there.
        delivered.add(cursor_drawn_);
        delivered.add(place);
    }
    // Stored even when empty, so the next lift_cursor does nothing.
    cursor_drawn_ = place;
    cursor_serial_ = serial;
    if (place.empty())
        return;
    const std::size_t rect_row = std::size_t{4} * static_cast<std::size_t>(place.width);
    // What lies under the cursor is saved before drawing so that lift_cursor can restore it.
    under_cursor_.resize(rect_row * static_cast<std::size_t>(place.height));
    for (std::int32_t row = 0; row < place.height; ++row)
        std::memcpy(under_cursor_.data() + row * rect_row, at(place.x, place.y + row), rect_row);
    draw_cursor(*cursor, data(), static_cast<std::uint32_t>(width_),
                static_cast<std::uint32_t>(height_), origin_x, origin_y);
}

}  // namespace lumivane::x11
