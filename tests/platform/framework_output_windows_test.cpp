// Output windows made by the application framework on a private multi-display test desktop,
// corrected every frame by the native layer as the output pass does.

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/framework.h"
#include "test_desktop.h"
#include "app/output_windows.h"
#include "platform/x11/x11_desktop.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the output pass asks of the framework for one output.
framework::ViewportOptions output_window_options(const std::string& title,
                                                 const DisplayInfo& display, bool topmost,
                                                 float pixels_per_point) {
    // The display's pixel rectangle is turned into the logical rectangle the framework positions
    // by, using the root's pixels per point.
    const LogicalRect rect = output_window_request_rect(display.rect(), pixels_per_point);
    framework::ViewportOptions options;
    options.title = title;
    options.position = ImVec2(rect.x, rect.y);
    options.inner_size = ImVec2(rect.width, rect.height);
    // Undecorated, fixed in size, not activated and kept off the taskbar, so the window only
    // covers its display.
    options.decorations = false;
    options.resizable = false;
    options.activate = false;
    options.taskbar = false;
    options.visible = true;
    options.level = topmost ? framework::WindowLevel::AlwaysOnTop : framework::WindowLevel::Normal;
    return options;
}

void black_output(framework::Context& context) {
    framework::begin_full_window("output", IM_COL32(0, 0, 0, 255), ImVec2(0, 0));
    framework::end_full_window();
    // The cursor is hidden in every frame this output draws.
    context.hide_cursor();
}

// Runs `frame` every ~10 ms until it returns false; a watchdog quits a loop that hangs.
class PassApp final : public framework::Application {
  public:
    explicit PassApp(std::function<bool(framework::Context&)> frame) : frame_(std::move(frame)) {}
    void update(framework::Context& context) override {
        // Returning false from `frame` closes the application, which ends `framework::run`.
        if (frame_(context)) {
            context.request_repaint_after(10ms);
        } else {
            context.send_close();
        }
    }

  private:
    std::function<bool(framework::Context&)> frame_;
};

Status run_pass(std::function<bool(framework::Context&)> frame) {
    std::atomic<bool> finished{false};
    // The watchdog polls every 20 ms for up to 40 s; if the pass has not finished by then, it
    // pushes SDL_QUIT so the framework loop ends and `run` returns.
    std::thread watchdog([&] {
        const auto end = Clock::now() + 40s;
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
        if (finished)
            return;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    framework::RunOptions options;
    options.app_name = "Lumivane console test";
    options.inner_size = ImVec2(400, 300);
    // The factory moves `frame` into the PassApp, so it can build only one.
    const Status status = framework::run(options, [&](framework::CreationContext&) {
        return Result<std::unique_ptr<framework::Application>>(
            std::make_unique<PassApp>(std::move(frame)));
    });
    // `finished` is set before the join, so the watchdog leaves within about 20 ms instead of
    // sleeping out the 40 s.
    finished = true;
    watchdog.join();
    return status;
}

TEST(FrameworkOutputWindows, CoverTheirDisplaysFollowRequestsAndCloseWhenNotRequested) {
    // There are three displays side by side: the primary is at 0, the second at 1920 and the third
    // at 3200, where 1920 + 1280 = 3200.
    testing::TestDesktop test_desktop({"1920x1080+0+0*", "1280x720+1920+0", "800x600+3200+0"});
    ASSERT_TRUE(test_desktop.started());
    auto opened = open_x11_desktop();
    ASSERT_TRUE(opened) << opened.error();
    Desktop& desktop = *opened.value();
    const std::vector<DisplayInfo> displays = desktop.enumerate_displays().value();
    ASSERT_EQ(displays.size(), 3u);
    testing::X11Client client;

    const std::string first =
        output_window_title(OutputWindowKind::Output, 1, desktop.process_id());
    const std::string second =
        output_window_title(OutputWindowKind::Output, 2, desktop.process_id());
    // The phases advance Place, Move, Close, Done, and `phase_start` is reset at each step so
    // every phase gets its own 8 s.
    enum class Phase { Place, Move, Close, Done } phase = Phase::Place;
    auto phase_start = Clock::now();
    std::vector<std::string> failures;
    std::optional<MonitorHandle> console_monitor;
    std::size_t console_display = 0, projector = 0, other_projector = 0;

    // This gives XCB_WINDOW_NONE when no own window has the title, so `covers` is false for a
    // missing window.
    auto xid = [&](const std::string& title) -> xcb_window_t {
        const auto window = desktop.find_own_window(title);
        return window ? static_cast<xcb_window_t>(window->value) : xcb_window_t{XCB_WINDOW_NONE};
    };
    auto covers = [&](const std::string& title, const DisplayInfo& display) {
        const xcb_window_t window = xid(title);
        // The window's rectangle on the X server must equal the display's pixel rectangle exactly.
        return window != XCB_WINDOW_NONE && client.rect(window) == display.rect();
    };

    const Status run = run_pass([&](framework::Context& context) {
        if (!console_monitor) {
            // The console's display decides which output stays at normal level.
            const auto monitor = desktop.window_monitor(context.root().native);
            // The pass keeps waiting for the console's monitor for up to 5 s; ending earlier
            // leaves the phase at Place, which fails the final check.
            if (!monitor)
                return Clock::now() - phase_start < 5s;
            console_monitor = monitor.value();
            for (std::size_t i = 0; i < displays.size(); ++i) {
                if (displays[i].monitor == *console_monitor)
                    console_display = i;
            }
            // These are the two displays other than the console's: a console on display 0 gives 1
            // and 2, and one on display 2 gives 0 and 1.
            projector = (console_display + 1) % 3;
            other_projector = (console_display + 2) % 3;
        }
        const float factor = context.root().pixels_per_point;
        // In Place the first output asks for the projector, and from Move on it asks for the other
        // projector, which is the move request.
        const DisplayInfo& first_display =
            displays[phase == Phase::Place ? projector : other_projector];
        struct Request {
            const std::string& title;
            const DisplayInfo& display;
        };
        std::vector<Request> requests = {{first, first_display}};
        // From Close on, the second output is no longer requested, and its window is then expected
        // to disappear.
        if (phase != Phase::Close && phase != Phase::Done)
            requests.push_back({second, displays[console_display]});

        for (const Request& request : requests) {
            // Topmost is decided for each request against the console's monitor; the output on the
            // console's own display must stay at normal level.
            const bool topmost =
                output_window_topmost(request.display.monitor, *console_monitor, std::nullopt);
            // Every output is requested again in each frame, as the output pass does, and its
            // native placement is corrected right after.
            context.show_viewport(
                framework::viewport_id_from(request.title),
                output_window_options(request.title, request.display, topmost, factor),
                black_output);
            (void)place_output_window(desktop, request.title, request.display, topmost);
        }

        // A phase is late once more than 8 s have passed since it began.
        const bool late = Clock::now() - phase_start > 8s;
        switch (phase) {
            case Phase::Place:
                if (covers(first, displays[projector]) &&
                    covers(second, displays[console_display])) {
                    // The topmost levels are checked once, in the frame where both windows first
                    // cover their displays.
                    if (!client.always_on_top(xid(first)))
                        failures.push_back("the projector's output is not on top");
                    if (client.always_on_top(xid(second)))
                        failures.push_back("the output on the console's display is on top");
                    phase = Phase::Move;
                    phase_start = Clock::now();
                } else if (late) {
                    failures.push_back("the windows never covered their displays");
                    return false;
                }
                return true;
            case Phase::Move:
                if (covers(first, displays[other_projector])) {
                    phase = Phase::Close;
                    phase_start = Clock::now();
                } else if (late) {
                    failures.push_back("the window did not move to the newly requested display");
                    return false;
                }
                return true;
            case Phase::Close:
                if (!desktop.find_own_window(second)) {
                    phase = Phase::Done;
                } else if (late) {
                    failures.push_back("the window no longer requested is still there");
                    return false;
                }
                return true;
            case Phase::Done:
                // Done runs one frame more, to check that closing the second window left the first
                // in place, and then ends the pass.
                if (!covers(first, displays[other_projector]))
                    failures.push_back("the remaining output lost its place");
                return false;
        }
        // This is reached only if `phase` holds a value outside the enum.
        return false;
    });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(phase, Phase::Done);
    // Failures recorded during the pass are reported here, each as a separate non-fatal failure.
    for (const auto& failure : failures)
        ADD_FAILURE() << failure;
}

bool near(std::uint8_t value, std::uint8_t wanted) {
    // A channel may differ by up to 2: 198 and 202 pass for 200, while 197 does not.
    return std::abs(int(value) - int(wanted)) <= 2;
}

// The framework creates an overlay hidden; the native layer styles and shows it. Once shown it
// must stay shown (the framework neither hides nor re-shows it) and show what is drawn into it.
TEST(FrameworkOutputWindows, OverlayShownNativelyStaysShownAndShowsItsPicture) {
    // The projector is the second of the two displays.
    testing::TestDesktop test_desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(test_desktop.started());
    auto opened = open_x11_desktop();
    ASSERT_TRUE(opened) << opened.error();
    Desktop& desktop = *opened.value();
    const std::vector<DisplayInfo> displays = desktop.enumerate_displays().value();
    ASSERT_EQ(displays.size(), 2u);
    const DisplayInfo& projector = displays[1];
    testing::X11Client client;
    const std::string title =
        output_window_title(OutputWindowKind::DesktopWarp, 1, desktop.process_id());
    constexpr std::uint8_t RED = 200, GREEN = 40, BLUE = 120;
    // This is a 1x1 rectangle at the projector's middle; for a 1280x720 display at +1920+0 it is
    // the pixel at (2560, 360).
    const PixelRect centre{projector.left + projector.width / 2,
                           projector.top + projector.height / 2, 1, 1};

    std::optional<Clock::time_point> shown_at;
    bool picture_seen = false;
    std::string failure;
    const auto start = Clock::now();
    const Status run = run_pass([&](framework::Context& context) {
        framework::ViewportOptions options =
            output_window_options(title, projector, false, context.root().pixels_per_point);
        // The framework creates the overlay hidden, and `style_overlay` is what shows it.
        options.visible = false;
        context.show_viewport(framework::viewport_id_from(title), options,
                              [&](framework::Context&) {
                                  framework::begin_full_window(
                                      "overlay", IM_COL32(RED, GREEN, BLUE, 255), ImVec2(0, 0));
                                  framework::end_full_window();
                              });
        // The overlay is styled again in every frame, and the first error it returns ends the
        // pass.
        const auto styled =
            style_overlay(desktop, title, projector, context.root().native, true, false);
        if (!styled) {
            failure = styled.error();
            return false;
        }
        const auto window = desktop.find_own_window(title);
        // An id of 0 for a missing window makes the `viewable` check fail.
        const xcb_window_t xid = window ? static_cast<xcb_window_t>(window->value) : 0;
        if (!shown_at) {
            // The overlay must be viewable and cover the projector within 10 s of the start.
            if (client.viewable(xid) && client.rect(xid) == projector.rect())
                shown_at = Clock::now();
            else if (Clock::now() - start > 10s)
                failure = "the overlay never covered its display";
            return failure.empty();
        }
        // Once the overlay has been seen shown, any frame that finds it not viewable is a failure.
        if (!client.viewable(xid)) {
            failure = "the framework hid the overlay again";
            return false;
        }
        const std::vector<std::uint8_t> pixel = client.screenshot(centre);
        // The screenshot's bytes are compared as blue, green and red, and once the picture has
        // been seen the flag stays set.
        picture_seen = picture_seen || (pixel.size() == 4 && near(pixel[0], BLUE) &&
                                        near(pixel[1], GREEN) && near(pixel[2], RED));
        // It keeps being requested for a while after its picture showed, to see it stay shown.
        return Clock::now() - *shown_at < 2s;
    });
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(shown_at);
    EXPECT_TRUE(picture_seen) << "what is drawn into the overlay shows on its display";
}

}  // namespace
}  // namespace lumivane::x11
