/*
 * Copies a rectangle of an X drawable into a System V shared-memory segment that the X server
 * writes to through MIT-SHM, so the pixels do not travel over the socket. `reserve` makes room by
 * replacing the segment with a bigger one. `request` sends one get-image per rectangle at a byte
 * offset, and `wait` collects each reply. `read` chains the three steps for a single rectangle at
 * offset zero.
 */
#include "platform/x11/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "platform/x11/x11_xcb.h"

namespace lumivane::x11 {

Result<const std::uint8_t*> SharedImage::read(xcb_drawable_t drawable, std::int16_t x,
                                              std::int16_t y, std::uint16_t width,
                                              std::uint16_t height) {
    // At four bytes a pixel, a 640 × 480 rectangle needs 1,228,800 bytes, so any smaller segment
    // is replaced first.
    if (!reserve(static_cast<std::size_t>(width) * height * 4))
        return make_error("Could not share memory with the X server.");
    if (!wait(request(drawable, x, y, width, height, 0)))
        return make_error("The X server could not read the picture.");
    return static_cast<const std::uint8_t*>(data_);
}

xcb_shm_get_image_cookie_t SharedImage::request(xcb_drawable_t drawable, std::int16_t x,
                                                std::int16_t y, std::uint16_t width,
                                                std::uint16_t height, std::size_t offset) {
    // The all-ones plane mask asks for every plane, and the server writes the pixels straight into
    // the segment starting at `offset`.
    return xcb_shm_get_image(connection_, drawable, x, y, width, height, ~0u,
                             XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                             static_cast<std::uint32_t>(offset));
}

bool SharedImage::wait(xcb_shm_get_image_cookie_t request) {
    xcb_generic_error_t* error = nullptr;
    auto reply = own(xcb_shm_get_image_reply(connection_, request, &error));
    std::free(error);
    return reply != nullptr;
}

bool SharedImage::grow(std::size_t size) {
    // The old segment is dropped before the new one is made, so after a failure the object holds
    // none and `size_` is zero.
    release();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* data = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    const bool attached =
        data != reinterpret_cast<void*>(-1) &&
        succeeded(connection_,
                  xcb_shm_attach_checked(connection_, segment, static_cast<std::uint32_t>(id), 0));
    shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
    if (!attached) {
        if (data != reinterpret_cast<void*>(-1))
            shmdt(data);
        return false;
    }
    data_ = data;
    segment_ = segment;
    size_ = size;
    return true;
}

void SharedImage::release() {
    if (!data_)
        return;
    xcb_shm_detach(connection_, segment_);
    shmdt(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace lumivane::x11
