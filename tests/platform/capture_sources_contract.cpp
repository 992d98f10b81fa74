/*
 * Checks, for each capture back end, how CaptureService lists and judges windows that the test
 * opens through the back end's harness. Each test shows windows with distinctive titles, reads the
 * list of app windows, and filters it with listed_of down to its own windows in list order, so
 * windows of other programs on the desktop cannot change the comparison. It then checks order,
 * titles, whether windows are capturable, and that a closed window drops out.
 */
#include "capture_sources_contract.h"

#include <algorithm>
#include <vector>

namespace lumivane::testing {
namespace {

// The windows of `among` that the list holds, in the list's order (the desktop may show others).
std::vector<NativeWindow> listed_of(const std::vector<AppWindow>& listed,
                                    const std::vector<NativeWindow>& among) {
    // A test window missing from the list is simply absent here, so one expected vector checks
    // both which windows are listed and their order.
    std::vector<NativeWindow> found;
    for (const AppWindow& entry : listed) {
        if (std::find(among.begin(), among.end(), entry.window) != among.end())
            found.push_back(entry.window);
    }
    return found;
}

// Titles carry a word of their own so that windows of other tests cannot sort between them.
TEST_P(CaptureSourcesContract, OtherProgramsTitledWindowsInCaseInsensitiveTitleOrder) {
    const NativeWindow gamma = under_test->show_window("Gamma sources", false);
    const NativeWindow alpha = under_test->show_window("alpha sources", false);
    const NativeWindow beta = under_test->show_window("Beta sources", false);
    const NativeWindow blank = under_test->show_window("   ", false);
    const NativeWindow own = under_test->show_window("Own sources", true);
    CaptureService& capture = under_test->capture();

    auto listed = capture.list_app_windows();
    ASSERT_TRUE(listed) << listed.error();
    // Shown as gamma, alpha, beta, they must list as alpha, beta, gamma regardless of capitals,
    // while the whitespace-only title and the window of this process are left out.
    EXPECT_EQ(listed_of(listed.value(), {gamma, alpha, beta, blank, own}),
              (std::vector{alpha, beta, gamma}));
    const auto entry = std::find_if(listed.value().begin(), listed.value().end(),
                                    [&](const AppWindow& w) { return w.window == alpha; });
    ASSERT_NE(entry, listed.value().end());
    // The listed title keeps the window's own lower case, unchanged.
    EXPECT_EQ(entry->title, "alpha sources") << "exactly as the window reports it";

    EXPECT_TRUE(capture.is_capturable(alpha));
    EXPECT_FALSE(capture.is_capturable(own));
    EXPECT_EQ(capture.window_title(beta), "Beta sources");
}

TEST_P(CaptureSourcesContract, AClosedWindowLeavesTheListAndIsNoLongerCapturable) {
    const NativeWindow kept = under_test->show_window("Kept source", false);
    const NativeWindow closed = under_test->show_window("Closed source", false);
    CaptureService& capture = under_test->capture();
    ASSERT_TRUE(capture.is_capturable(closed));

    // close_window waits until the system no longer has the window, so the checks right after it
    // do not race the close.
    under_test->close_window(closed);
    EXPECT_FALSE(capture.is_capturable(closed));
    EXPECT_TRUE(capture.is_capturable(kept));
    auto listed = capture.list_app_windows();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed_of(listed.value(), {kept, closed}), std::vector{kept});
}

}  // namespace
}  // namespace lumivane::testing
