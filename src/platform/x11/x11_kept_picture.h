#pragma once
// The last picture a capture handed on, cursor included, kept up to date from a drawable by
// reading only what changed (MIT-SHM).

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/damage.h"
#include "base/result.h"
#include "platform/x11/x11_cursor.h"
#include "platform/x11/x11_shm_image.h"

namespace lumivane::x11 {

class KeptPicture {
  public:
    explicit KeptPicture(xcb_connection_t* connection);

    // A new size forgets the picture: the next read takes it whole.
    void resize(std::int32_t width, std::int32_t height);
    bool empty() const { return !has_picture_; }
    std::uint8_t* data() { return pictures_[current_].data(); }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    DamageRect bounds() const { return {0, 0, width_, height_}; }

    // Reads the `changed` rectangles (everything while empty) of `drawable`, whose pixel (x, y)
    // is the picture's top-left, and adds those whose pixels differ to `delivered`.
    Status read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                const DamageRegion& changed, DamageRegion& delivered);

    // Puts back what the cursor covered, so that the picture compares with the drawable's.
    void lift_cursor();
    // Draws the cursor (none: nothing) over the picture, whose top-left lies at `origin` on the
    // desktop, keeping what it covers; its old and new places join `delivered` when it moved,
    // changed shape or had its pixels read anew.
    void put_cursor(const CursorImage& cursor, std::int32_t origin_x, std::int32_t origin_y,
                    DamageRegion& delivered);

  private:
    Status read_whole(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                      DamageRegion& delivered);
    std::size_t row_bytes() const { return std::size_t{4} * static_cast<std::size_t>(width_); }
    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return data() + static_cast<std::size_t>(y) * row_bytes() +
               std::size_t{4} * static_cast<std::size_t>(x);
    }

    // A whole picture is read into the second of two shared-memory pictures and the two swap,
    // so it is never copied on this side; rectangles go through the scratch image.
    std::array<SharedImage, 2> pictures_;
    SharedImage scratch_;
    std::array<xcb_shm_get_image_cookie_t, DamageRegion::MAX_RECTS> requests_{};
    std::size_t current_ = 0;
    bool has_picture_ = false;
    std::int32_t width_ = 0, height_ = 0;
    DamageRect cursor_drawn_{};
    std::uint32_t cursor_serial_ = 0;
    std::vector<std::uint8_t> under_cursor_;
};

}  // namespace lumivane::x11
