// Live capture on X11: the service that lists app windows and starts the capture sources, on a
// connection of its own; each capture runs on its own thread and connection.

#include "platform/x11/x11_capture.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

#include "platform/x11/x11_capture_sources.h"
#include "platform/x11/x11_window_list.h"
#include "platform/x11/x11_xcb.h"

namespace lumivane::x11 {

namespace {

// The long-lived service object: one connection that stays open for listing and redirecting
// windows. Each capture instead gets a fresh connection from open_capture_connection and runs on a
// thread kept by threads_.
class X11Capture final : public CaptureService {
  public:
    X11Capture(Connection connection, xcb_screen_t screen, std::shared_ptr<ThreadKeeper> threads)
        : connection_(std::move(connection)),
          screen_(screen),
          windows_(connection_.get(), screen_.root),
          threads_(std::move(threads)) {}

    Result<std::vector<AppWindow>> list_app_windows() override {
        return windows_.list_app_windows();
    }
    bool is_capturable(NativeWindow window) override { return windows_.is_capturable(window); }
    std::optional<std::string> window_title(NativeWindow window) override {
        return windows_.window_title(window);
    }
    bool can_hide_capture_border() override { return true; }  // X11 draws no capture border
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& settings,
                                                                  Waker wake) override;
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow window,
                                                                 const CaptureSettings& settings,
                                                                 Waker wake) override;

  private:
    xcb_connection_t* c() const { return connection_.get(); }

    Connection connection_;
    xcb_screen_t screen_;
    // Built from connection_ and screen_.root, so it must stay declared after both; members are
    // initialised in declaration order, and an earlier place would read them before they are set.
    X11WindowList windows_;
    std::shared_ptr<ThreadKeeper> threads_;
};

Result<std::unique_ptr<CaptureSession>> X11Capture::start_display_capture(
    const DisplayInfo& display, const CaptureSettings& settings, Waker wake) {
    // X11 requests carry sizes and positions as 16-bit values, and 32767 is the largest signed
    // 16-bit number, so a larger display cannot be described to the server.
    if (display.width <= 0 || display.height <= 0 || display.width > 32767 ||
        display.height > 32767)
        return make_error("The display has no usable size.");
    auto connection = open_capture_connection();
    if (!connection)
        return make_error(connection.error());
    return capture_display(std::move(connection).value(), screen_, display.rect(), settings,
                           std::move(wake), threads_);
}

Result<std::unique_ptr<CaptureSession>> X11Capture::start_window_capture(
    NativeWindow window, const CaptureSettings& settings, Waker wake) {
    const auto id = static_cast<xcb_window_t>(window.value);
    // Redirecting gives the window a pixmap of its own that the capture thread reads. It is asked
    // for on the service's connection, which stays open while the capture runs.
    if (!succeeded(c(), xcb_composite_redirect_window_checked(c(), id,
                                                              XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
        // Already redirected by this program is fine; a missing window is not.
        auto attributes =
            own(xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), id), nullptr));
        if (!attributes)
            return make_error("The window no longer exists.");
    }
    auto connection = open_capture_connection();
    if (!connection)
        return make_error(connection.error());
    return capture_window(std::move(connection).value(), screen_.root, id, settings,
                          std::move(wake), threads_);
}

}  // namespace

Result<std::unique_ptr<CaptureService>> open_x11_capture(std::shared_ptr<ThreadKeeper> threads) {
    int screen_number = 0;
    // With a null display name, xcb_connect reads DISPLAY and stores the screen it names, for
    // example 1 for ":0.1".
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()))
        return make_error("Could not connect to the X display.");
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps through the setup's roots to that screen; if rem reaches 0 first, the display lacks
    // the named screen.
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return make_error("The X display has no screen.");
    const xcb_screen_t screen = *screens.data;
    // A trial capture connection checks every needed extension now, so that a missing one is
    // reported when the service opens rather than at the first capture; the connection is then
    // dropped.
    if (auto probe = open_capture_connection(); !probe)
        return make_error(probe.error());
    xcb_connection_t* c = connection.get();
    // Announces the Composite version before this connection's redirect request; the reply holds
    // nothing needed and is freed unread.
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    // Every top-level window gets a pixmap of its own for the whole run (nothing changes on
    // screen). Done once at start-up: right after a redirection a window's pixmap holds whatever
    // covered it until the window next draws.
    if (!succeeded(c, xcb_composite_redirect_subwindows_checked(c, screen.root,
                                                                XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        return make_error("The X server refused to redirect the desktop's windows.");
    // Converted to the base-class pointer that the Result holds.
    return std::unique_ptr<CaptureService>(
        std::make_unique<X11Capture>(std::move(connection), screen, std::move(threads)));
}

}  // namespace lumivane::x11
