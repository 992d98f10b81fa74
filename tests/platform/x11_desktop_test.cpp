// The X11 back end on a private multi-display test desktop (Xorg dummy outputs, openbox).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "desktop_contract.h"
#include "edid_fixture.h"
#include "test_desktop.h"
#include "app/output_windows.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_display_watch.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using testing::DesktopContract;
using testing::TestDesktop;
using testing::X11Client;

// Polls until `done` holds, as the per-frame pass would, for at most five seconds.
bool eventually(const std::function<bool()>& done) {
    // Unlike wait_until in the client, the limit is fixed and the step is 20 ms, so about 250
    // polls fit in the five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more check after the deadline: a condition that became true during the last sleep still
    // passes rather than being lost to the timing.
    return done();
}

// Keeps the list's order, so comparing with an expected vector tests the sort order as well as
// which displays are there.
std::vector<std::string> ids(const std::vector<DisplayInfo>& displays) {
    std::vector<std::string> out;
    for (const auto& d : displays)
        out.push_back(d.id);
    return out;
}

// EXPECT rather than ASSERT lets the helper return a value: the error text is printed, a null
// pointer comes back, and the caller's ASSERT_TRUE(desktop) stops the test.
std::unique_ptr<Desktop> open_or_fail() {
    auto desktop = open_x11_desktop();
    EXPECT_TRUE(desktop) << desktop.error();
    return desktop ? std::move(desktop).value() : nullptr;
}

TEST(X11Displays, OutputsAreListedSortedAndNumberedByConnector) {
    // Each string is the mode and position of DUMMY0, DUMMY1 and DUMMY2 in turn, as
    // WIDTHxHEIGHT+LEFT+TOP, and a trailing * marks the primary, as the expectations below read
    // them back.
    TestDesktop test_desktop({"1280x720+0+0", "1920x1080+1280+0*", "800x600+1280+1080"});
    ASSERT_TRUE(test_desktop.started());
    auto desktop = open_or_fail();
    ASSERT_TRUE(desktop);

    auto displays = desktop->enumerate_displays();
    ASSERT_TRUE(displays) << displays.error();
    const auto& list = displays.value();
    // The starred DUMMY1 leads as primary; the others follow by position, DUMMY0 at x 0 before
    // DUMMY2 at x 1280.
    ASSERT_EQ(ids(list), (std::vector<std::string>{"DUMMY1", "DUMMY0", "DUMMY2"}));
    EXPECT_EQ(list[0].rect(), (PixelRect{1280, 0, 1920, 1080}));
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[1].rect(), (PixelRect{0, 0, 1280, 720}));
    EXPECT_FALSE(list[1].primary);
    EXPECT_EQ(list[2].rect(), (PixelRect{1280, 1080, 800, 600}));
    // The number is the connector's, not the place in the list; without EDID every name is the
    // fallback.
    EXPECT_EQ(list[0].label, "2 \u00B7 Display");
    EXPECT_EQ(list[1].label, "1 \u00B7 Display");
    EXPECT_EQ(list[2].label, "3 \u00B7 Display");
    // Each output gets its own monitor handle, which window_monitor is later compared against.
    EXPECT_NE(list[0].monitor, list[1].monitor);
    EXPECT_NE(list[1].monitor, list[2].monitor);
}

// Each display's label by id, from a fresh enumeration.
std::map<std::string, std::string> labels_by_id(Desktop& desktop) {
    // A failed enumeration records the failure and returns an empty map, so the caller's map
    // comparison fails as well instead of reading garbage.
    std::map<std::string, std::string> labels;
    const auto displays = desktop.enumerate_displays();
    EXPECT_TRUE(displays) << displays.error();
    if (!displays)
        return labels;
    for (const DisplayInfo& display : displays.value())
        labels[display.id] = display.label;
    return labels;
}

TEST(X11Displays, NumbersStayWithTheirConnectorWhateverIsPrimaryMovedOrSwitchedOff) {
    TestDesktop test_desktop({"1920x1080+0+0*", "1280x720+1920+0", "1024x768+3200+0"});
    ASSERT_TRUE(test_desktop.started());
    auto desktop = open_or_fail();
    ASSERT_TRUE(desktop);
    // Connector number plus one: DUMMY0 is 1, DUMMY1 is 2, DUMMY2 is 3, whatever the list order.
    const std::map<std::string, std::string> numbered{{"DUMMY0", "1 \u00B7 Display"},
                                                      {"DUMMY1", "2 \u00B7 Display"},
                                                      {"DUMMY2", "3 \u00B7 Display"}};
    EXPECT_EQ(labels_by_id(*desktop), numbered);

    // Another primary: the list order changes, the numbers do not.
    ASSERT_TRUE(test_desktop.configure({"1920x1080+0+0", "1280x720+1920+0*", "1024x768+3200+0"}));
    auto displays = desktop->enumerate_displays().value();
    // DUMMY1 is now primary and leads; DUMMY0 and DUMMY2 keep their left-to-right order behind it.
    EXPECT_EQ(ids(displays), (std::vector<std::string>{"DUMMY1", "DUMMY0", "DUMMY2"}));
    EXPECT_EQ(labels_by_id(*desktop), numbered);

    // Re-arranged: DUMMY2 now lies left of everything.
    ASSERT_TRUE(test_desktop.configure({"1920x1080+1024+0*", "1280x720+2944+0", "1024x768+0+0"}));
    displays = desktop->enumerate_displays().value();
    // DUMMY0 stays first as primary; DUMMY2 at x 0 now comes before DUMMY1 at x 2944, so the
    // non-primary outputs follow their left edges.
    EXPECT_EQ(ids(displays), (std::vector<std::string>{"DUMMY0", "DUMMY2", "DUMMY1"}));
    EXPECT_EQ(labels_by_id(*desktop), numbered);

    // A display in the middle switched off leaves the others' numbers alone.
    const std::string off = "xrandr -display " + test_desktop.display() + " --output DUMMY1 --off";
    // Runs xrandr against the test display directly; a non-zero exit status stops the test before
    // the labels are read.
    ASSERT_EQ(std::system(off.c_str()), 0);
    // DUMMY1 drops out and DUMMY2 keeps 3 rather than moving up to 2.
    EXPECT_EQ(labels_by_id(*desktop),
              (std::map<std::string, std::string>{{"DUMMY0", "1 \u00B7 Display"},
                                                  {"DUMMY2", "3 \u00B7 Display"}}));
}

TEST(X11Displays, AddedAndRemovedOutputsShowOnTheNextRefresh) {
    TestDesktop test_desktop;
    ASSERT_TRUE(test_desktop.started());
    auto desktop = open_or_fail();
    ASSERT_TRUE(desktop);
    DisplayList list;
    // One time point is passed to all three refreshes; the new outputs must still show each time,
    // without time moving on.
    const auto now = std::chrono::steady_clock::now();

    ASSERT_TRUE(refresh_displays(*desktop, list, now));
    // The default test desktop has two outputs, DUMMY0 and DUMMY1.
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"DUMMY0", "DUMMY1"}));

    ASSERT_TRUE(test_desktop.configure({"1920x1080+0+0*"}));
    ASSERT_TRUE(refresh_displays(*desktop, list, now));
    // Shrinking to one output removes DUMMY1 from the refreshed list.
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"DUMMY0"}));

    ASSERT_TRUE(test_desktop.configure({"1920x1080+0+0*", "1280x720+1920+0", "1024x768+3200+0"}));
    ASSERT_TRUE(refresh_displays(*desktop, list, now));
    EXPECT_EQ(ids(list.displays), (std::vector<std::string>{"DUMMY0", "DUMMY1", "DUMMY2"}));
    // The third output's rectangle comes from its 1024x768 mode at +3200+0.
    EXPECT_EQ(list.displays[2].rect(), (PixelRect{3200, 0, 1024, 768}));
}

TEST(X11Displays, EdidGivesAStableIdAndTheMonitorName) {
    TestDesktop test_desktop;
    ASSERT_TRUE(test_desktop.started());
    // Connected before the back end opens, so the EDID is already on DUMMY1 at the first
    // enumeration.
    X11Client client;
    // The id checked below is built from ACR, the code 0x0007 written as 0007 and the serial
    // LX1234; the name Projector X1 becomes the label.
    const auto projector = testing::edid_block("ACR", 0x0007, 0, "Projector X1", "LX1234");
    ASSERT_TRUE(client.set_edid("DUMMY1", projector));
    auto desktop = open_or_fail();
    ASSERT_TRUE(desktop);

    auto displays = desktop->enumerate_displays().value();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, "DUMMY0") << "no EDID: the connector name";
    EXPECT_EQ(displays[1].id, "ACR-0007-LX1234");
    // The label keeps number 2 from the connector DUMMY1 and takes its name from the EDID.
    EXPECT_EQ(displays[1].label, "2 \u00B7 Projector X1");

    // The same projector re-plugged into another connector keeps its id.
    ASSERT_TRUE(test_desktop.configure({"1920x1080+0+0*", "1280x720+1920+0", "1280x720+3200+0"}));
    ASSERT_TRUE(client.set_edid("DUMMY1", testing::edid_block("DEL", 1, 5, "Monitor")));
    ASSERT_TRUE(client.set_edid("DUMMY2", projector));
    displays = desktop->enumerate_displays().value();
    ASSERT_EQ(displays.size(), 3u);
    // Same id, now at index 2, and the left edge confirms it is the output at x 3200.
    EXPECT_EQ(displays[2].id, "ACR-0007-LX1234");
    EXPECT_EQ(displays[2].rect().left, 3200);

    // Two identical monitors without a unique serial are told apart by connector.
    const auto twin = testing::edid_block("BNQ", 0x7F01, 0, "Twin");
    ASSERT_TRUE(client.set_edid("DUMMY1", twin));
    ASSERT_TRUE(client.set_edid("DUMMY2", twin));
    displays = desktop->enumerate_displays().value();
    EXPECT_EQ(ids(displays),
              (std::vector<std::string>{"DUMMY0", "BNQ-7F01-@DUMMY1", "BNQ-7F01-@DUMMY2"}));
}

TEST(X11DisplayWatch, SwitchingOffAndMovingDisplaysWakesAndIsReportedOnce) {
    TestDesktop test_desktop;
    ASSERT_TRUE(test_desktop.started());
    // The waker can be called outside the test's thread, so the count is atomic.
    std::atomic<int> wakes{0};
    auto watch = watch_x11_displays(Waker([&wakes] { ++wakes; }), std::make_shared<ThreadKeeper>());
    ASSERT_TRUE(watch);
    // Nothing has changed since the watch started, so the first take reports no change.
    EXPECT_FALSE(watch->take_change());

    const auto change_reported = [&](const std::string& xrandr_arguments) {
        // Snapshot taken before the command, so only wakes caused by this change count.
        const int before = wakes;
        const std::string command =
            "xrandr -display " + test_desktop.display() + " " + xrandr_arguments;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(eventually([&] { return wakes > before; })) << xrandr_arguments;
        // Once the notifications of the one change stop coming, they are taken together.
        for (int seen = -1; seen != wakes;) {
            seen = wakes;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // take_change reports the gathered change once and clears it, so the call right after
        // returns false.
        EXPECT_TRUE(watch->take_change()) << xrandr_arguments;
        EXPECT_FALSE(watch->take_change()) << xrandr_arguments;
    };
    change_reported("--output DUMMY1 --off");
    // Turns DUMMY1 back on with a mode and position, the reverse of the previous step.
    change_reported("--output DUMMY1 --mode lv_1280x720 --pos 1920x0");
    // A pure move, with the output staying on, must be reported too.
    change_reported("--output DUMMY1 --pos 0x1080");
}

class X11DesktopUnderTest final : public testing::DesktopUnderTest {
  public:
    // If the test desktop or the client connection fails, desktop_ stays null and ready() reports
    // false, so the contract suite never reaches desktop().
    X11DesktopUnderTest() {
        if (test_desktop_.started() && client_.connected()) {
            auto desktop = open_x11_desktop();
            if (desktop)
                desktop_ = std::move(desktop).value();
        }
    }
    bool ready() const override { return desktop_ != nullptr; }
    // Valid only after ready() returned true.
    Desktop& desktop() override { return *desktop_; }
    NativeWindow create_window(const std::string& title, const PixelRect& rect, bool own) override {
        // Both kinds of window come from the same client; only the process id differs, the back
        // end's own for ours and one more for another program's.
        const std::uint32_t pid = desktop_->process_id() + (own ? 0 : 1);
        const xcb_window_t window = client_.create_window(title, pid, rect);
        (void)client_.rect(window);  // the round trip makes sure the server has the window
        return NativeWindow{window};
    }
    void destroy_window(NativeWindow window) override {
        client_.destroy(static_cast<xcb_window_t>(window.value));
    }
    // A fixed 20 ms pause for the server and window manager to act on what was sent.
    void settle() override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
    // The id the contract tests use for a window that does not exist; the same number is used for
    // a missing monitor.
    NativeWindow missing_window() const override { return NativeWindow{0x7FFFFFF}; }
    MonitorHandle missing_monitor() const override { return MonitorHandle{0x7FFFFFF}; }

  private:
    // Members are built in declaration order, so the test desktop is started before client_
    // connects and before the constructor body opens the back end.
    TestDesktop test_desktop_{{"1280x720+0+0", "1920x1080+1280+0*"}};
    X11Client client_;
    std::unique_ptr<Desktop> desktop_;
};

// Runs the shared DesktopContract tests against X11; the lambda builds an X11DesktopUnderTest
// whenever the suite asks for one.
INSTANTIATE_TEST_SUITE_P(X11, DesktopContract,
                         ::testing::Values(testing::DesktopBackend{
                             "X11", [] {
                                 return std::unique_ptr<testing::DesktopUnderTest>(
                                     std::make_unique<X11DesktopUnderTest>());
                             }}));

class X11OutputWindows : public ::testing::Test {
  protected:
    // A projector to the left of the primary monitor and one below it.
    TestDesktop test_desktop{{"1280x720+0+0", "1920x1080+1280+0*", "800x600+1280+1080"}};
    X11Client client;
    std::unique_ptr<Desktop> desktop;
    std::vector<DisplayInfo> displays;

    // A fatal failure in SetUp skips the test body, so every test here may index displays[0] to
    // displays[2] without checking.
    void SetUp() override {
        ASSERT_TRUE(test_desktop.started());
        ASSERT_TRUE(client.connected());
        desktop = open_or_fail();
        ASSERT_TRUE(desktop);
        // Enumeration order: [0] the 1920x1080 primary at x 1280, [1] the 1280x720 at x 0, [2] the
        // 800x600 below the primary.
        displays = desktop->enumerate_displays().value();
        ASSERT_EQ(displays.size(), 3u);
    }

    // The back end finds the window again by this title, as find_own_window(t) does in the tests.
    std::string title(std::uint64_t output_id) const {
        return output_window_title(OutputWindowKind::Output, output_id, desktop->process_id());
    }

    // Runs the per-frame correction until the window reads back exactly on the display.
    bool placed_on(xcb_window_t window, const std::string& window_title, const DisplayInfo& display,
                   bool topmost) {
        // place_output_window is repeated each poll, as the per-frame pass would, because the
        // window manager may move the window after one request; success needs an ok status and a
        // read-back rect that matches exactly.
        return eventually([&] {
            const Status placed = place_output_window(*desktop, window_title, display, topmost);
            return placed && client.rect(window) == display.rect();
        });
    }
};

TEST_F(X11OutputWindows, EachWindowCoversItsDisplayExactly) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
        // Output ids start at 1, so displays[i] gets output id i + 1.
        const std::string t = title(i + 1);
        const xcb_window_t window = client.create_window(t, desktop->process_id());
        EXPECT_TRUE(placed_on(window, t, displays[i], true)) << displays[i].id;
        // Topmost placement ends in _NET_WM_STATE_ABOVE, which the window manager sets a little
        // later, hence the polling.
        EXPECT_TRUE(eventually([&] { return client.always_on_top(window); })) << displays[i].id;
        const auto native = desktop->find_own_window(t);
        ASSERT_TRUE(native);
        // The monitor the back end reports for the placed window must be the handle enumeration
        // gave this display.
        EXPECT_EQ(desktop->window_monitor(*native).value(), displays[i].monitor);
    }
}

TEST_F(X11OutputWindows, WindowFollowsARequestForAnotherDisplay) {
    const std::string t = title(1);
    const xcb_window_t window = client.create_window(t, desktop->process_id());
    // From the 1280x720 display to the one below the primary and then to the primary, each
    // placement starting from where the last one left the window.
    ASSERT_TRUE(placed_on(window, t, displays[1], true));
    EXPECT_TRUE(placed_on(window, t, displays[2], true));
    EXPECT_TRUE(placed_on(window, t, displays[0], true)) << "and back onto the primary";
}

TEST_F(X11OutputWindows, HiddenWindowIsShownOnTopOverItsDisplayByOneCorrection) {
    const std::string t = title(1);
    const xcb_window_t window =
        client.create_window(t, desktop->process_id(), {100, 100, 640, 480}, false);
    ASSERT_TRUE(client.rect(window)) << "the round trip makes sure the server has the window";
    ASSERT_FALSE(client.viewable(window));
    // One call, not the repeating placed_on: a single correction must map, place and raise the
    // window, and the polling only waits for the server and window manager to catch up.
    ASSERT_TRUE(place_output_window(*desktop, t, displays[1], true));
    EXPECT_TRUE(eventually([&] {
        return client.viewable(window) && client.rect(window) == displays[1].rect() &&
               client.always_on_top(window);
    }));
}

TEST_F(X11OutputWindows, OutputOnTheConsoleDisplayStaysAtNormalLevel) {
    const std::string t = title(1);
    const xcb_window_t window = client.create_window(t, desktop->process_id());
    ASSERT_TRUE(placed_on(window, t, displays[0], false));
    // A fixed wait, since the check is that the above state never appears, which polling cannot
    // prove.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(client.always_on_top(window));
}

// A window's rectangle is its outer one, as on Windows: placing a framed window on a display puts
// its title bar there too, and the client area gets what the frame leaves.
TEST_F(X11OutputWindows, ADecoratedWindowIsPlacedFrameAndAllOnTheDisplay) {
    const std::string t = title(1);
    const xcb_window_t window =
        client.create_window(t, desktop->process_id(), {100, 100, 640, 480}, true, true);
    const DisplayInfo& projector = displays[0];
    // 40 px in from the display's left edge, 800 wide and its full height; on the primary at
    // 1280,0 that is 1320,0,800,1080.
    const PixelRect wanted{projector.left + 40, projector.top, 800, projector.height};
    // set_window_rect is repeated each poll with its status ignored until window_rect reads back
    // exactly wanted; the window may not be findable at once.
    ASSERT_TRUE(eventually([&] {
        const auto native = desktop->find_own_window(t);
        if (!native)
            return false;
        (void)desktop->set_window_rect(*native, wanted, true);
        const auto rect = desktop->window_rect(*native);
        return rect && rect.value() == wanted;
    }));
    // client.rect is the inner window's own geometry translated to root coordinates, so under a
    // frame it starts lower and is shorter than wanted.
    const auto inner = client.rect(window);
    ASSERT_TRUE(inner);
    EXPECT_LT(inner->height, wanted.height) << "the window manager frames it with a title bar";
    EXPECT_TRUE(inner->top > wanted.top && inner->left >= wanted.left &&
                inner->top + inner->height <= wanted.top + wanted.height &&
                inner->left + inner->width <= wanted.left + wanted.width);
}

TEST_F(X11OutputWindows, FindsARecreatedWindowAgainByTitleAndNotARenamedOne) {
    const std::string t = title(9);
    const xcb_window_t first = client.create_window(t, desktop->process_id());
    // The found window must be this very one, compared by its raw id.
    ASSERT_TRUE(eventually([&] { return desktop->find_own_window(t) == NativeWindow{first}; }));

    // destroy only flushes and does not wait, so the old window may still be found for a moment;
    // the check below polls.
    client.destroy(first);
    const xcb_window_t second = client.create_window(t, desktop->process_id());
    EXPECT_TRUE(eventually([&] { return desktop->find_own_window(t) == NativeWindow{second}; }))
        << "a recreated window is found again by its title";

    // set_title replaces both _NET_WM_NAME and WM_NAME, so no property keeps the old title to
    // match.
    client.set_title(second, title(10));
    EXPECT_TRUE(eventually([&] { return !desktop->find_own_window(t); }))
        << "a renamed window no longer matches";
    EXPECT_TRUE(
        eventually([&] { return desktop->find_own_window(title(10)) == NativeWindow{second}; }));
}

TEST_F(X11OutputWindows, ClickThroughLeavesNoInputRegion) {
    const std::string t = title(1);
    const xcb_window_t window = client.create_window(t, desktop->process_id());
    // Before styling the input shape query returns rectangles, or -1 if it fails; click-through
    // must leave exactly 0.
    ASSERT_NE(client.input_rectangles(window), 0);
    ASSERT_TRUE(desktop->set_click_through(NativeWindow{window}));
    EXPECT_EQ(client.input_rectangles(window), 0);
}

TEST_F(X11OutputWindows, OwnershipIsTheTransientHint) {
    const xcb_window_t console = client.create_window(title(1), desktop->process_id());
    const xcb_window_t floating = client.create_window(title(2), desktop->process_id());
    EXPECT_FALSE(client.transient_for(floating));
    ASSERT_TRUE(desktop->set_owner(NativeWindow{floating}, NativeWindow{console}));
    // set_owner must show up as WM_TRANSIENT_FOR naming the console window.
    EXPECT_EQ(client.transient_for(floating), console);
}

// An overlay window of ours for the primary display, created hidden and offering the focus as
// the toolkit makes every window, and the console window of ours that decides its stacking.
class X11Overlays : public X11OutputWindows {
  protected:
    // A second connection standing for another program: its windows use process id 1 and its
    // button events arrive only here.
    X11Client other_program;
    DisplayInfo primary;
    std::string overlay_title;
    // None until SetUp creates the overlay.
    xcb_window_t overlay = XCB_WINDOW_NONE;

    void SetUp() override {
        X11OutputWindows::SetUp();
        ASSERT_TRUE(other_program.connected());
        primary = displays[0];
        // The DesktopWarp kind with id 1 gives the overlay the title the back end looks it up by.
        overlay_title =
            output_window_title(OutputWindowKind::DesktopWarp, 1, desktop->process_id());
        // Unmapped at 0,0 and 320x200; showing and placing it is left to the back end.
        overlay =
            client.create_window(overlay_title, desktop->process_id(), {0, 0, 320, 200}, false);
        // Focus is offered before any mapping, so the tests below check that the overlay still
        // never takes it.
        client.accept_focus(overlay);
    }

    // A focusable window, once the window manager has taken it on.
    xcb_window_t ordinary_window(X11Client& owner, const std::string& title, std::uint32_t pid,
                                 PixelRect rect) {
        // Created unmapped so the focus hints are set before the window manager first sees the
        // window on map.
        const xcb_window_t window = owner.create_window(title, pid, rect, false);
        owner.accept_focus(window);
        owner.map(window);
        // Waits until the window is in the manager's stacking list and sits where asked; these
        // windows are undecorated, so their own rect equals the requested one.
        EXPECT_TRUE(eventually([&] { return managed(window) && owner.rect(window) == rect; }));
        return window;
    }

    // Overlays made by the back end must stay out of this list, since a managed window would get a
    // frame.
    bool managed(xcb_window_t window) {
        const auto stack = client.client_stack();
        return std::find(stack.begin(), stack.end(), window) != stack.end();
    }

    // Runs the per-frame overlay step until the overlay lies exactly on the primary display.
    bool overlay_shown_by_pass(xcb_window_t console) {
        // style_overlay is repeated with the console as the stacking reference; success needs the
        // Shown result, a mapped overlay and an exact fit on the primary, and an error result is
        // reported, not just retried.
        return eventually([&] {
            const auto styled =
                style_overlay(*desktop, overlay_title, primary, NativeWindow{console}, true, false);
            EXPECT_TRUE(styled) << styled.error();
            return styled && styled.value() == OverlayStyled::Shown && client.viewable(overlay) &&
                   client.rect(overlay) == primary.rect();
        });
    }

    std::optional<std::size_t> stacked_at(xcb_window_t window) {
        return client.stacking_position(window);
    }

    // Leaves the window manager time to act on whatever it was sent; a focus change or
    // activation it would make follows the map at once.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)desktop->window_shown(NativeWindow{overlay});
    }
};

TEST_F(X11Overlays, ClickReachesTheProgramBelowAndTheOverlayNeverTakesTheFocus) {
    // The console lies on displays[1], the 1280x720 display at x 0, away from the primary.
    const xcb_window_t console =
        ordinary_window(client, "Console", desktop->process_id(), {displays[1].left, 0, 400, 300});
    // Inside the primary: 200,150 in from its corner, so 1480,150 to 2280,750 on the primary at
    // 1280,0.
    const PixelRect area{primary.left + 200, primary.top + 150, 800, 600};
    const xcb_window_t below = ordinary_window(other_program, "Other program", 1, area);
    other_program.watch_buttons(below);
    ASSERT_TRUE(eventually([&] { return client.input_focus() == below; }))
        << "the window manager focuses a newly mapped window";

    // The overlay starts hidden, and window_shown must say so before the pass runs.
    EXPECT_FALSE(desktop->window_shown(NativeWindow{overlay}).value());
    ASSERT_TRUE(overlay_shown_by_pass(console));
    EXPECT_TRUE(desktop->window_shown(NativeWindow{overlay}).value());
    EXPECT_EQ(desktop->display_affinity(NativeWindow{overlay}).value(),
              DisplayAffinity::ExcludedFromCapture);
    EXPECT_TRUE(client.skips_task_bar(overlay));
    EXPECT_FALSE(managed(overlay)) << "no window manager's frame takes the clicks";
    // An empty optional sorts below any value, so the check fails if the overlay has no position.
    EXPECT_GT(stacked_at(overlay), stacked_at(below)) << "the console lies on another display";
    EXPECT_GT(stacked_at(overlay), stacked_at(console));
    settle();
    EXPECT_EQ(client.input_focus(), below) << "showing the overlay left the focus alone";
    EXPECT_NE(client.active_window(), overlay);

    // Clicks at 30,40 inside the other program's window, given in root coordinates.
    client.click(static_cast<std::int16_t>(area.left + 30),
                 static_cast<std::int16_t>(area.top + 40));
    // Read on other_program's connection, which watch_buttons subscribed; the press comes in
    // window coordinates, so 30,40 is expected back.
    const auto press = other_program.next_press();
    ASSERT_TRUE(press) << "the click passed through the overlay";
    EXPECT_EQ(press->window, below);
    EXPECT_EQ(press->x, 30);
    EXPECT_EQ(press->y, 40);
    settle();
    EXPECT_EQ(client.input_focus(), below) << "after the click";
    EXPECT_NE(client.active_window(), overlay);
}

TEST_F(X11Overlays, OverlayGoesDirectlyBelowTheConsoleOnItsDisplay) {
    // The other program's window first, then the console over it, both on the primary and
    // overlapping.
    const xcb_window_t other = ordinary_window(other_program, "Other program", 1,
                                               {primary.left + 150, primary.top + 150, 640, 480});
    const xcb_window_t console = ordinary_window(client, "Console", desktop->process_id(),
                                                 {primary.left + 100, primary.top + 100, 640, 480});
    // Directly below means the overlay's position among mapped top-level windows is exactly one
    // less than the console's.
    const auto directly_below_console = [&] {
        const auto overlay_at = stacked_at(overlay);
        const auto console_at = stacked_at(console);
        return overlay_at && console_at && *overlay_at + 1 == *console_at;
    };
    // The window manager restacks its windows while it takes a new one on; only an overlay placed
    // after that stays where it was put.
    ASSERT_TRUE(eventually([&] {
        // Waits until the console has the focus and lies above the other window, so the window
        // manager has finished restacking before the overlay goes in.
        return client.input_focus() == console && stacked_at(console) > stacked_at(other);
    }));
    settle();

    ASSERT_TRUE(overlay_shown_by_pass(console));
    EXPECT_TRUE(eventually(directly_below_console));
    EXPECT_GT(stacked_at(overlay), stacked_at(other)) << "above what lay below the console";
    settle();
    EXPECT_NE(client.input_focus(), overlay);

    // On top first (the console was elsewhere), then below the console again.
    ASSERT_TRUE(desktop->show_overlay(NativeWindow{overlay}, primary.rect(), std::nullopt));
    ASSERT_TRUE(eventually([&] { return stacked_at(overlay) > stacked_at(console); }));
    // With the console given again it must return to just below it.
    ASSERT_TRUE(
        desktop->show_overlay(NativeWindow{overlay}, primary.rect(), NativeWindow{console}));
    EXPECT_TRUE(eventually(directly_below_console));
}

TEST_F(X11Overlays, StylingTakesBeforeTheOverlayIsShownAndFailsForAWindowThatIsGone) {
    // make_overlay alone styles the window without mapping it: an empty input shape, skipped by
    // task bar and pager, still not viewable.
    ASSERT_TRUE(desktop->make_overlay(NativeWindow{overlay}));
    EXPECT_EQ(client.input_rectangles(overlay), 0);
    EXPECT_TRUE(client.skips_task_bar(overlay));
    EXPECT_FALSE(client.viewable(overlay));

    // The id used here for a window that no longer exists; each of the three calls below must
    // report failure.
    const NativeWindow gone{0x7FFFFFF};
    EXPECT_FALSE(desktop->make_overlay(gone));
    EXPECT_FALSE(desktop->window_shown(gone));
    EXPECT_FALSE(desktop->show_overlay(gone, primary.rect(), std::nullopt));
}

}  // namespace
}  // namespace lumivane::x11
