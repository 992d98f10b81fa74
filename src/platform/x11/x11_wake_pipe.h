#pragma once
// Wakes a thread that waits in poll() on its X connection: another thread writes a byte to the
// pipe, so the wait ends without a time limit of its own.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>

namespace lumivane::x11 {

class WakePipe {
  public:
    WakePipe() {
        if (pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            fds_ = {-1, -1};
    }
    ~WakePipe() {
        for (int fd : fds_) {
            if (fd >= 0)
                close(fd);
        }
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool valid() const { return fds_[0] >= 0; }

    // Any thread: ends the current or next `wait`.
    void poke() const {
        const char byte = 1;
        (void)!write(fds_[1], &byte, 1);
    }

    // Waits until the connection has something to read, the pipe is poked or `timeout_ms` passed
    // (-1: no limit), then empties the pipe.
    void wait(xcb_connection_t* connection, int timeout_ms) const {
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection), POLLIN, 0},
                                  pollfd{fds_[0], POLLIN, 0}};
        poll(fds.data(), fds.size(), timeout_ms);
        char bytes[64];
        while (read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

  private:
    std::array<int, 2> fds_{-1, -1};
};

}  // namespace lumivane::x11
