#pragma once
// Reading pixels from the X server through a shared-memory segment (MIT-SHM).

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace lumivane::x11 {

// A shared-memory segment attached to one connection, grown on demand.
class SharedImage {
  public:
    explicit SharedImage(xcb_connection_t* connection) : connection_(connection) {}
    ~SharedImage() { release(); }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Reads a rectangle of a 24- or 32-bit drawable as rows of width × 4 bytes.
    Result<const std::uint8_t*> read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                     std::uint16_t width, std::uint16_t height);

    // Several rectangles read in one round trip: room for `size` bytes first (false when memory
    // cannot be shared), then a request per rectangle written at `offset`, then a wait for each.
    bool reserve(std::size_t size) { return size <= size_ || grow(size); }
    xcb_shm_get_image_cookie_t request(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                       std::uint16_t width, std::uint16_t height,
                                       std::size_t offset);
    // False when the server could not read the rectangle.
    bool wait(xcb_shm_get_image_cookie_t request);

    std::uint8_t* data() { return static_cast<std::uint8_t*>(data_); }

  private:
    bool grow(std::size_t size);
    void release();

    xcb_connection_t* connection_;
    void* data_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    std::size_t size_ = 0;
};

}  // namespace lumivane::x11
