/*
 * Checks the helpers that decide an output window's kind, title, identity, stacking level and
 * requested size. It then drives `place_output_window` against a fake desktop: the window is found
 * by its title and the test process, placement reports "waiting" until the window exists, the
 * window is moved over the display once, and refusals name the display. `placement_follow_up` then
 * turns such a status into either a quiet retry or stopping the outputs.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/fake/fake_desktop.h"
#include "app/output_windows.h"

namespace lumivane {
namespace {

// A display left of the origin at 1280 x 720, used for the size tests and as the placement target.
DisplayInfo projector() {
    DisplayInfo d;
    d.id = "ACR-0007-LX1";
    d.label = "2 \u00B7 Projector";
    d.monitor = MonitorHandle{2};
    d.left = -1280;
    d.top = 0;
    d.width = 1280;
    d.height = 720;
    return d;
}

// Desktop warping wins whenever the first argument is true. Otherwise a window whose second
// monitor equals the third becomes a window warp, and any other monitor or none becomes a plain
// output.
TEST(OutputWindowKind, DesktopWarpingThenCapturedWindowThenOutput) {
    const MonitorHandle here{7};
    const MonitorHandle elsewhere{8};
    EXPECT_EQ(output_window_kind(true, here, here), OutputWindowKind::DesktopWarp);
    EXPECT_EQ(output_window_kind(false, here, here), OutputWindowKind::WindowWarp);
    EXPECT_EQ(output_window_kind(false, elsewhere, here), OutputWindowKind::Output);
    EXPECT_EQ(output_window_kind(false, std::nullopt, here), OutputWindowKind::Output);
}

TEST(OutputWindowTitle, NamesKindOutputAndProcess) {
    // The title reads "Lumivane <kind> <output number> (<process id>)", with no padding even for
    // large numbers.
    EXPECT_EQ(output_window_title(OutputWindowKind::Output, 3, 4242), "Lumivane Output 3 (4242)");
    EXPECT_EQ(output_window_title(OutputWindowKind::WindowWarp, 1000000, 7),
              "Lumivane Window Warp 1000000 (7)");
    EXPECT_EQ(output_window_title(OutputWindowKind::DesktopWarp, 1, 1),
              "Lumivane Desktop Warp 1 (1)");
}

// Four ids times two times two flags give 16 combinations; 16 distinct values means no two
// collide.
TEST(OutputWindowIdentity, DiffersForEveryOutputAndKind) {
    std::set<std::uint64_t> seen;
    for (std::uint64_t id : {1ull, 2ull, 3ull, 1000000ull}) {
        for (bool warping : {false, true}) {
            for (bool overlay : {false, true})
                seen.insert(output_window_identity(id, warping, overlay));
        }
    }
    EXPECT_EQ(seen.size(), 16u);
}

// The output stays topmost only when neither the second monitor nor the optional third one is the
// output's own monitor.
TEST(OutputWindowTopmost, NormalLevelWhereTheConsoleOrAlignmentWindowIs) {
    const MonitorHandle output{1}, other{2};
    EXPECT_TRUE(output_window_topmost(output, other, std::nullopt));
    EXPECT_FALSE(output_window_topmost(output, output, std::nullopt));
    EXPECT_FALSE(output_window_topmost(output, other, output));
    EXPECT_TRUE(output_window_topmost(output, other, other));
}

TEST(OutputWindowRequestRect, DisplayPixelsDividedByTheFactor) {
    // Each display pixel value is divided by the factor: -1280 / 2 = -640, 1280 / 2 = 640 and 720
    // / 2 = 360.
    const auto scaled = output_window_request_rect(projector().rect(), 2.0f);
    EXPECT_FLOAT_EQ(scaled.x, -640.0f);
    EXPECT_FLOAT_EQ(scaled.width, 640.0f);
    EXPECT_FLOAT_EQ(scaled.height, 360.0f);
    EXPECT_FLOAT_EQ(output_window_request_rect(projector().rect(), 0.0f).width, 1280.0f)
        << "unknown factor counts as 1";
}

// The title is built with the fake desktop's own process id, so windows added without a process
// match it.
class PlaceOutputWindow : public ::testing::Test {
  protected:
    FakeDesktop desktop;
    const DisplayInfo display = projector();
    const std::string title =
        output_window_title(OutputWindowKind::Output, 1, desktop.process_id());
};

TEST_F(PlaceOutputWindow, WaitsForTheWindowThenCoversTheDisplayExactly) {
    // The window is added with 2 and is only found after two `advance_frame` calls. Until then
    // placement reports that it is waiting.
    const NativeWindow window = desktop.add_window(title, {100, 100, 640, 480}, 2);
    const Status waiting = place_output_window(desktop, title, display, true);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), "Waiting for the output window");

    desktop.advance_frame();
    desktop.advance_frame();
    ASSERT_TRUE(place_output_window(desktop, title, display, true));
    // The window is moved to exactly the display's rectangle and raised to the top.
    EXPECT_EQ(desktop.window(window)->rect, display.rect());
    EXPECT_TRUE(desktop.window(window)->topmost);

    ASSERT_TRUE(place_output_window(desktop, title, display, true));
    // The second call finds the window already covering the display and does not move it again, so
    // the placement count stays 1.
    EXPECT_EQ(desktop.window(window)->placements, 1) << "a window already in place is left alone";
}

TEST_F(PlaceOutputWindow, NotTopmostLeavesStackingAlone) {
    const NativeWindow window = desktop.add_window(title);
    ASSERT_TRUE(place_output_window(desktop, title, display, false));
    EXPECT_EQ(desktop.window(window)->rect, display.rect());
    EXPECT_FALSE(desktop.window(window)->topmost);
}

TEST_F(PlaceOutputWindow, AnotherProcessWithTheSameTitleIsNeverTaken) {
    // Same title but the next process id: the window is never matched and never moved.
    const NativeWindow foreign = desktop.add_window(title, {}, 0, desktop.process_id() + 1);
    EXPECT_EQ(place_output_window(desktop, title, display, true).error(),
              "Waiting for the output window");
    EXPECT_EQ(desktop.window(foreign)->placements, 0);
}

TEST_F(PlaceOutputWindow, RefusedMoveNamesTheDisplay) {
    const NativeWindow window = desktop.add_window(title);
    // With the fake refusing the move, the error names the display by its label.
    desktop.window(window)->fail_placement = true;
    EXPECT_EQ(place_output_window(desktop, title, display, true).error(),
              "Could not place the output on 2 \u00B7 Projector");
}

// The second argument says whether this is a refresh tick. Success asks for nothing, and a failure
// between ticks retries soon without stopping. On a tick the same failure stops the outputs with
// its message and does not retry.
TEST(PlacementFollowUp, RetriesQuietlyAndStopsOnlyOnARefreshTick) {
    EXPECT_FALSE(placement_follow_up(ok_status(), true).retry_soon);
    EXPECT_FALSE(placement_follow_up(ok_status(), true).stop_outputs);

    const Status missing = make_error("Waiting for the output window");
    const auto between_ticks = placement_follow_up(missing, false);
    EXPECT_TRUE(between_ticks.retry_soon);
    EXPECT_FALSE(between_ticks.stop_outputs);

    const auto on_tick = placement_follow_up(missing, true);
    EXPECT_FALSE(on_tick.retry_soon);
    EXPECT_EQ(on_tick.stop_outputs, "Waiting for the output window");
}

}  // namespace
}  // namespace lumivane
