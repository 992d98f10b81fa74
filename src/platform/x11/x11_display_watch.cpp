// RandR notifications read on a thread kept by the platform. The thread sleeps in poll() on the X
// connection and on an eventfd that stopping signals, so stopping never waits for an event from
// the server.

#include "platform/x11/x11_display_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/x11/x11_xcb_reply.h"

namespace lumivane::x11 {
namespace {

// Screen size, CRTC and output changes: enough to see any display plugged, unplugged, switched
// on or off, moved or made primary.
constexpr std::uint16_t WATCHED_EVENTS = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

// What the watching thread reads; shared with it, since a thread that misses the platform's
// shutdown limit is let go rather than destroyed.
class WatchState {
  public:
    WatchState(xcb_connection_t* connection, std::uint8_t first_randr_event, int stop_fd,
               Waker wake)
        : connection_(connection),
          first_randr_event_(first_randr_event),
          stop_fd_(stop_fd),
          signal_(std::move(wake)) {}
    ~WatchState() {
        close(stop_fd_);
        xcb_disconnect(connection_);
    }
    WatchState(const WatchState&) = delete;
    WatchState& operator=(const WatchState&) = delete;

    DisplayChangeSignal& signal() { return signal_; }

    // Any thread: makes `watch` return.
    void stop() {
        const std::uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
    }

    void watch() {
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection_), POLLIN, 0},
                                  pollfd{stop_fd_, POLLIN, 0}};
        while (!xcb_connection_has_error(connection_)) {
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;  // interrupted by a signal
            if (fds[1].revents)
                return;
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const std::uint8_t type = event->response_type & 0x7F;
                changed = changed || type == first_randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                          type == first_randr_event_ + XCB_RANDR_NOTIFY;
                std::free(event);
            }
            if (changed)
                signal_.report();
        }
    }

  private:
    xcb_connection_t* connection_;
    std::uint8_t first_randr_event_;
    int stop_fd_;
    DisplayChangeSignal signal_;
};

class X11DisplayWatch final : public DisplayWatch {
  public:
    X11DisplayWatch(std::shared_ptr<WatchState> state, std::shared_ptr<ThreadKeeper> threads)
        : state_(std::move(state)),
          threads_(std::move(threads)),
          thread_(threads_->start([state = state_] { state->watch(); },
                                  [state = state_] { state->stop(); })) {}

    ~X11DisplayWatch() override { threads_->stop_and_wait(thread_, PLATFORM_THREAD_LIMIT); }
    X11DisplayWatch(const X11DisplayWatch&) = delete;
    X11DisplayWatch& operator=(const X11DisplayWatch&) = delete;

    bool take_change() override { return state_->signal().take(); }

  private:
    std::shared_ptr<WatchState> state_;
    std::shared_ptr<ThreadKeeper> threads_;
    ThreadKeeper::Id thread_;
};

}  // namespace

std::unique_ptr<DisplayWatch> watch_x11_displays(Waker wake,
                                                 std::shared_ptr<ThreadKeeper> threads) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    Reply<xcb_randr_query_version_reply_t> version;
    if (randr && randr->present)
        version = own(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 2), nullptr));
    const int stop_fd = eventfd(0, EFD_CLOEXEC);
    if (!screens.rem || !version || stop_fd < 0) {
        if (stop_fd >= 0)
            close(stop_fd);
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_randr_select_input(connection, screens.data->root, WATCHED_EVENTS);
    xcb_flush(connection);
    return std::make_unique<X11DisplayWatch>(
        std::make_shared<WatchState>(connection, randr->first_event, stop_fd, std::move(wake)),
        std::move(threads));
}

}  // namespace lumivane::x11
