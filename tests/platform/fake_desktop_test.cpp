/*
 * Checks FakeDesktop's scripting features directly and runs the shared Desktop contract on it
 * through FakeDesktopUnderTest, which owns one FakeDesktop with two side-by-side displays. The
 * fake hands out displays sorted and makes a new window findable only after advance_frame. It
 * marks a foreign window by giving it an owner process id other than its own. settle maps to one
 * frame, so the contract's eventually loop drives the fake frame by frame.
 */
#include <gtest/gtest.h>

#include "desktop_contract.h"
#include "platform/fake/fake_desktop.h"

namespace lumivane {
namespace {

using testing::DesktopContract;

// Every display gets the same label; the tests tell them apart by id and monitor handle.
DisplayInfo display(std::string id, std::int32_t left, bool primary, std::uintptr_t monitor) {
    DisplayInfo d;
    d.id = std::move(id);
    d.label = "1 \u00B7 Display";
    d.monitor = MonitorHandle{monitor};
    d.left = left;
    d.width = 1920;
    d.height = 1080;
    d.primary = primary;
    return d;
}

TEST(FakeDesktop, ScriptedDisplayChangesShowInTheNextEnumeration) {
    FakeDesktop desktop;
    desktop.add_display(display("side", 1920, false, 2));
    desktop.add_display(display("main", 0, true, 1));
    auto first = desktop.enumerate_displays();
    ASSERT_TRUE(first);
    ASSERT_EQ(first.value().size(), 2u);
    EXPECT_EQ(first.value()[0].id, "main") << "handed out sorted";

    // Each change returns false for an unknown id or a repeated removal, and it shows in the next
    // enumeration.
    EXPECT_TRUE(desktop.move_display("side", -1920, 0));
    EXPECT_TRUE(desktop.resize_display("side", 1280, 720));
    EXPECT_TRUE(desktop.remove_display("main"));
    EXPECT_FALSE(desktop.remove_display("main"));
    EXPECT_FALSE(desktop.move_display("gone", 0, 0));
    const auto second = desktop.enumerate_displays().value();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].rect(), (PixelRect{-1920, 0, 1280, 720}));
}

TEST(FakeDesktop, WindowsAppearAfterFramesAndRecordWhatWasDone) {
    FakeDesktop desktop;
    desktop.add_display(display("main", 0, true, 1));
    desktop.add_display(display("side", 1920, false, 2));
    const NativeWindow window = desktop.add_window("w", {0, 0, 10, 10}, 1);
    // The window is not findable until a frame has passed.
    EXPECT_FALSE(desktop.find_own_window("w"));
    desktop.advance_frame();
    ASSERT_EQ(desktop.find_own_window("w"), window);

    EXPECT_EQ(desktop.window_monitor(window).value(), MonitorHandle{1});
    // Moving the window onto the side display's rect changes its monitor to that display's handle,
    // 2.
    ASSERT_TRUE(desktop.set_window_rect(window, {1920, 0, 1920, 1080}, false));
    EXPECT_EQ(desktop.window_monitor(window).value(), MonitorHandle{2});
    ASSERT_TRUE(desktop.set_click_through(window));
    EXPECT_TRUE(desktop.window(window)->click_through);
}

class FakeDesktopUnderTest final : public testing::DesktopUnderTest {
  public:
    FakeDesktopUnderTest() {
        desktop_.add_display(display("side", 1920, false, 2));
        desktop_.add_display(display("main", 0, true, 1));
    }
    bool ready() const override { return true; }
    Desktop& desktop() override { return desktop_; }
    NativeWindow create_window(const std::string& title, const PixelRect& rect, bool own) override {
        // A foreign window gets the fake's own process id plus one, so find_own_window must skip
        // it.
        const std::optional<std::uint32_t> owner =
            own ? std::nullopt : std::optional(desktop_.process_id() + 1);
        return desktop_.add_window(title, rect, 1, owner);
    }
    void destroy_window(NativeWindow window) override { desktop_.close_window(window); }
    // One frame per settle, which is what makes added windows findable in the contract's
    // eventually loop.
    void settle() override { desktop_.advance_frame(); }
    NativeWindow missing_window() const override { return NativeWindow{0xDEAD}; }
    MonitorHandle missing_monitor() const override { return MonitorHandle{0xDEAD}; }

  private:
    FakeDesktop desktop_;
};

// Each test gets a new FakeDesktopUnderTest, so windows and displays never carry over between
// contract tests.
INSTANTIATE_TEST_SUITE_P(Fake, DesktopContract,
                         ::testing::Values(testing::DesktopBackend{
                             "fake", [] {
                                 return std::unique_ptr<testing::DesktopUnderTest>(
                                     std::make_unique<FakeDesktopUnderTest>());
                             }}));

// With exclusion unsupported, asking for Visible still succeeds, and a refused exclusion leaves
// the affinity Visible. This is the refused branch the contract test accepts.
TEST(FakeDesktop, CaptureExclusionCanBeUnavailable) {
    FakeDesktop desktop;
    const NativeWindow window = desktop.add_window("console");
    desktop.set_capture_exclusion_supported(false);
    ASSERT_TRUE(desktop.set_display_affinity(window, DisplayAffinity::Visible));
    EXPECT_FALSE(desktop.set_display_affinity(window, DisplayAffinity::ExcludedFromCapture));
    EXPECT_EQ(desktop.display_affinity(window).value(), DisplayAffinity::Visible);
}

}  // namespace
}  // namespace lumivane
