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
