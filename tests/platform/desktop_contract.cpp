/*
 * Runs the same Desktop contract tests against each back end given as a DesktopBackend parameter,
 * reaching the back end only through the DesktopUnderTest that SetUp started. Tests create and
 * destroy windows through under_test, then read and change them through desktop(). A real system
 * may apply a change only later, so checks that depend on it catching up go through eventually,
 * which alternates the check with settle until it holds or five seconds pass. Local helpers turn a
 * failed enumeration into a test failure plus an empty list, pull the failure text out of a
 * Result, and test rectangle containment.
 */
#include "desktop_contract.h"

#include <chrono>
#include <vector>

namespace lumivane::testing {

// Polls rather than waiting on an event, so every back end is driven the same way. With the fake,
// each settle advances one frame: a window that shows up after one frame fails the first call of
// done and passes the second.
bool DesktopContract::eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        under_test->settle();
    }
    // One last check after the deadline, so a change applied during the final settle still counts.
    return done();
}

namespace {

// On failure this records a non-fatal failure carrying the back end's text and returns an empty
// list, so the callers' loops run zero times instead of reading a missing value.
std::vector<DisplayInfo> displays_of(Desktop& desktop) {
    auto displays = desktop.enumerate_displays();
    EXPECT_TRUE(displays) << displays.error();
    return displays ? displays.value() : std::vector<DisplayInfo>{};
}

// The failure text of a result, or nothing when it succeeded.
template <typename T>
std::string failure_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

// Edges are inclusive, so an area equal to its monitor's rect counts as inside. Example: inner
// {0,0,1920,1040} in outer {0,0,1920,1080} passes, since 0+1040 <= 0+1080.
bool inside(const PixelRect& inner, const PixelRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top &&
           inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

TEST_P(DesktopContract, DisplaysHaveIdsSizesAndOnePrimary) {
    const std::vector<DisplayInfo> displays = displays_of(desktop());
    // Needs at least two displays so that per-display checks cover more than one monitor, and
    // exactly one of them must be primary.
    ASSERT_GE(displays.size(), 2u);
    int primaries = 0;
    for (const DisplayInfo& display : displays) {
        SCOPED_TRACE(display.id);
        EXPECT_FALSE(display.id.empty());
        EXPECT_FALSE(display.label.empty());
        EXPECT_GT(display.width, 0);
        EXPECT_GT(display.height, 0);
        primaries += display.primary ? 1 : 0;
    }
    EXPECT_EQ(primaries, 1);
}

TEST_P(DesktopContract, FindsOnlyItsOwnWindowByTitleAndForgetsAClosedOne) {
    const std::string title = "Lumivane contract window";
    // The other process's window comes first. After settling it must still not be found despite
    // the matching title, so lookup must filter by owning process and not by title alone.
    const NativeWindow foreign = under_test->create_window(title, {10, 10, 320, 240}, false);
    under_test->settle();
    EXPECT_FALSE(desktop().find_own_window(title)) << "another process's window with our title";

    const NativeWindow own = under_test->create_window(title, {10, 10, 320, 240}, true);
    // Compares handles, so returning the foreign window with the same title would also fail here.
    EXPECT_TRUE(eventually([&] { return desktop().find_own_window(title) == own; }));
    under_test->destroy_window(own);
    EXPECT_TRUE(eventually([&] { return !desktop().find_own_window(title); }));
    under_test->destroy_window(foreign);
}

TEST_P(DesktopContract, PlacesAWindowExactlyOnEachDisplayAndNamesItsMonitor) {
    const std::vector<DisplayInfo> displays = displays_of(desktop());
    const NativeWindow window =
        under_test->create_window("Lumivane placed window", {20, 20, 320, 240}, true);
    for (const DisplayInfo& display : displays) {
        SCOPED_TRACE(display.id);
        // Setting and reading back are retried together, since a back end may apply or report new
        // geometry only after settling. The rect must match the display's exactly.
        EXPECT_TRUE(eventually([&] {
            const Status placed = desktop().set_window_rect(window, display.rect(), true);
            const auto rect = desktop().window_rect(window);
            return placed && rect && rect.value() == display.rect();
        }));
        // With the window covering the whole display, its monitor must be that display's handle.
        const auto monitor = desktop().window_monitor(window);
        ASSERT_TRUE(monitor) << monitor.error();
        EXPECT_EQ(monitor.value(), display.monitor);
    }
}

TEST_P(DesktopContract, EachWorkAreaLiesInItsMonitor) {
    for (const DisplayInfo& display : displays_of(desktop())) {
        SCOPED_TRACE(display.id);
        const auto area = desktop().work_area(display.monitor);
        ASSERT_TRUE(area) << area.error();
        EXPECT_GT(area.value().width, 0);
        EXPECT_GT(area.value().height, 0);
        EXPECT_TRUE(inside(area.value(), display.rect()));
    }
    // A handle that names no monitor must give a failure, not an empty or default area.
    EXPECT_FALSE(desktop().work_area(under_test->missing_monitor()));
}

// A system may be unable to exclude windows from capture: then the refusal is a text and the
// window still reads as visible.
TEST_P(DesktopContract, CaptureExclusionReadsBackAsSetOrIsRefusedWithAText) {
    const NativeWindow window =
        under_test->create_window("Lumivane excluded window", {30, 30, 320, 240}, true);
    // Waits until the back end knows the window before its affinity is read.
    ASSERT_TRUE(eventually([&] { return desktop().window_rect(window).ok(); }));
    EXPECT_EQ(desktop().display_affinity(window).value(), DisplayAffinity::Visible);
    const Status excluded =
        desktop().set_display_affinity(window, DisplayAffinity::ExcludedFromCapture);
    // Whatever the set returned, the read-back must agree with it: excluded when it succeeded,
    // still visible when it was refused.
    EXPECT_EQ(desktop().display_affinity(window).value(),
              excluded ? DisplayAffinity::ExcludedFromCapture : DisplayAffinity::Visible);
    if (!excluded) {
        EXPECT_FALSE(excluded.error().empty());
    }
    // Going back to Visible must work even where exclusion was refused.
    ASSERT_TRUE(desktop().set_display_affinity(window, DisplayAffinity::Visible));
    EXPECT_EQ(desktop().display_affinity(window).value(), DisplayAffinity::Visible);
}

TEST_P(DesktopContract, OwnershipCanBeSetAgain) {
    const NativeWindow owner = under_test->create_window("Lumivane owner", {0, 0, 320, 240}, true);
    const NativeWindow owned =
        under_test->create_window("Lumivane owned", {40, 40, 320, 240}, true);
    ASSERT_TRUE(eventually([&] { return desktop().window_rect(owned).ok(); }));
    // Setting the same owner a second time must succeed as well, not be rejected as a repeat.
    EXPECT_TRUE(desktop().set_owner(owned, owner));
    EXPECT_TRUE(desktop().set_owner(owned, owner));
}

TEST_P(DesktopContract, EveryOperationOnAMissingWindowFailsWithAText) {
    const NativeWindow missing = under_test->missing_window();
    // The owner is a real window, so set_owner can fail only because the owned window is missing.
    const NativeWindow owner = under_test->create_window("Lumivane owner", {0, 0, 320, 240}, true);
    const std::vector<std::pair<const char*, std::function<std::string()>>> operations = {
        {"window_rect", [&] { return failure_of(desktop().window_rect(missing)); }},
        {"set_window_rect",
         [&] {
             return failure_of(desktop().set_window_rect(missing, {0, 0, 10, 10}, true));
         }},
        {"window_monitor", [&] { return failure_of(desktop().window_monitor(missing)); }},
        {"set_click_through", [&] { return failure_of(desktop().set_click_through(missing)); }},
        {"set_owner", [&] { return failure_of(desktop().set_owner(missing, owner)); }},
        {"display_affinity", [&] { return failure_of(desktop().display_affinity(missing)); }},
        {"set_display_affinity",
         [&] {
             return failure_of(
                 desktop().set_display_affinity(missing, DisplayAffinity::ExcludedFromCapture));
         }},
    };
    // The trace names the operation so a failure shows which one; each error must be non-empty and
    // fit on one line.
    for (const auto& [name, error_of] : operations) {
        SCOPED_TRACE(name);
        const std::string error = error_of();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

}  // namespace
}  // namespace lumivane::testing
