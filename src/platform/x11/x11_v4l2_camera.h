#pragma once
// Cameras on Linux through Video4Linux2: memory-mapped streaming on the capture thread. (The
// Linux build's back end lives in this folder whether or not a part of it speaks X11.) The system
// calls go through `V4l2System`, so tests can play a scripted device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/thread_keeper.h"

namespace lumivane::x11 {

// The system calls the V4L2 back end makes. Errors come back as errno values.
class V4l2System {
  public:
    virtual ~V4l2System() = default;

    // The device nodes to look at (/dev/video*), in a stable order.
    virtual std::vector<std::string> device_paths() = 0;
    // A file descriptor, or minus the errno value.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    // 0, or the errno value.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // The mapped buffer, or nothing.
    virtual void* map(int fd, std::size_t length, std::uint32_t offset) = 0;
    virtual void unmap(void* address, std::size_t length) = 0;
    // 1 when a frame can be dequeued, 0 after `timeout_ms` without one, minus the errno value
    // when the device failed (ENODEV when it went away).
    virtual int wait_for_frame(int fd, int timeout_ms) = 0;
};

// The real system calls.
std::shared_ptr<V4l2System> linux_v4l2_system();

// The cameras over `system`; their capture threads are kept by `threads`.
std::unique_ptr<CameraService> open_v4l2_cameras(std::shared_ptr<V4l2System> system,
                                                 std::shared_ptr<ThreadKeeper> threads);

}  // namespace lumivane::x11
