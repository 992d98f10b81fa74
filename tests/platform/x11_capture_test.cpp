// X11 live capture on a private multi-display desktop with openbox, against windows painted by a
// client of our own: exact pixels, covered windows, resizing, closing, display composition,
// capture exclusion and the app window list.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "capture_sources_contract.h"
#include "test_desktop.h"
#include "platform/platform.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_desktop.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using testing::CaptureSourcesContract;
using testing::TestDesktop;
using testing::wait_until;
using testing::X11Client;

constexpr std::uint32_t OTHER_PROCESS = 1;
const PixelRect SECOND_DISPLAY{1280, 0, 640, 480};

DisplayInfo second_display() {
    DisplayInfo display;
    display.left = SECOND_DISPLAY.left;
    display.top = SECOND_DISPLAY.top;
    display.width = SECOND_DISPLAY.width;
    display.height = SECOND_DISPLAY.height;
    return display;
}

// B, G, R of the pixel at (x, y) of a frame.
std::uint32_t rgb_at(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.pixels.data() + y * frame.row_pitch + x * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

class X11Capture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new TestDesktop({"1280x720+0+0*", "640x480+1280+0"});
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop_->started(), "no test desktop");
        auto capture = open_x11_capture(std::make_shared<ThreadKeeper>());
        ASSERT_TRUE(capture) << capture.error();
        capture_ = std::move(capture).value();
        ASSERT_TRUE(client_.connected());
    }

    // A window of another process, shown and painted in one colour once the window manager has
    // placed it.
    xcb_window_t show(const std::string& title, PixelRect rect, std::uint32_t rgb) {
        const xcb_window_t window = client_.create_window(title, OTHER_PROCESS, rect);
        wait_until([&] { return client_.viewable(window) && client_.rect(window) == rect; });
        client_.fill(window, {0, 0, rect.width, rect.height}, rgb);
        return window;
    }

    // The first frame that satisfies `wanted`, within five seconds; earlier frames are dropped.
    static std::optional<CapturedFrame> await_frame(
        CaptureSession& session, const std::function<bool(const CapturedFrame&)>& wanted) {
        std::optional<CapturedFrame> found;
        wait_until([&] {
            auto frame = session.take_latest_frame();
            if (!frame)
                return false;
            if (wanted(*frame)) {
                found = std::move(frame);
                return true;
            }
            session.return_buffer(std::move(frame->pixels));
            return false;
        });
        return found;
    }

    static TestDesktop* desktop_;
    std::unique_ptr<CaptureService> capture_;
    X11Client client_;
};

TestDesktop* X11Capture::desktop_ = nullptr;

TEST_F(X11Capture, WindowCaptureDeliversTheWindowsOwnPixelsCoveredResizedChangedAndUntilItCloses) {
    const PixelRect rect{200, 150, 240, 160};
    const xcb_window_t window = show("Painted", rect, 0x204080);
    auto started = capture_->start_window_capture(NativeWindow{window}, {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    client_.fill(window, {120, 80, 120, 80}, 0xC01020);  // the bottom-right quarter
    auto frame = await_frame(
        session, [](const CapturedFrame& f) { return rgb_at(f, 239, 159) == 0xC01020; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 240u);
    EXPECT_EQ(frame->height, 160u);
    EXPECT_GE(frame->row_pitch, 240u * 4);
    EXPECT_EQ(rgb_at(*frame, 0, 0), 0x204080u);
    EXPECT_EQ(rgb_at(*frame, 119, 79), 0x204080u);
    EXPECT_EQ(rgb_at(*frame, 120, 80), 0xC01020u);

    // Covered entirely by another window, it still shows its own content, also new content.
    const xcb_window_t cover = show("Cover", rect, 0xFFFFFF);
    // Drawing in the instant openbox maps the cover can go unreported by XDamage; real windows draw
    // again, this one only once.
    std::this_thread::sleep_for(100ms);
    client_.fill(window, {0, 0, 240, 160}, 0x10E010);
    EXPECT_TRUE(await_frame(session, [](const CapturedFrame& f) {
        return rgb_at(f, 0, 0) == 0x10E010 && rgb_at(f, 239, 159) == 0x10E010;
    }));
    client_.destroy(cover);

    // A new size: frames of that size follow.
    client_.resize(window, 320, 200);
    ASSERT_TRUE(wait_until([&] { return client_.rect(window) == PixelRect{200, 150, 320, 200}; }));
    client_.fill(window, {0, 0, 320, 200}, 0x808000);
    frame = await_frame(session, [](const CapturedFrame& f) {
        return f.width == 320 && f.height == 200 && rgb_at(f, 319, 199) == 0x808000;
    });
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->row_pitch, 320u * 4);
    session.return_buffer(std::move(frame->pixels));

    // A small change then arrives as its rectangle, in a picture that kept the rest.
    client_.fill(window, {10, 20, 30, 16}, 0x0040C0);
    frame =
        await_frame(session, [](const CapturedFrame& f) { return rgb_at(f, 39, 35) == 0x0040C0; });
    ASSERT_TRUE(frame);
    ASSERT_FALSE(frame->changed.whole());
    for (const DamageRect& changed : frame->changed.rects())
        EXPECT_LE(changed.area(), 30 * 16);
    EXPECT_EQ(rgb_at(*frame, 40, 36), 0x808000u);
    EXPECT_EQ(rgb_at(*frame, 319, 199), 0x808000u);

    // Closing the window ends the capture as closed, not failed.
    client_.destroy(window);
    EXPECT_TRUE(wait_until([&] { return session.finished(); }));
    EXPECT_EQ(session.end_error(), std::nullopt);
}

TEST_F(X11Capture, DisplayCaptureMatchesTheScreenAndLeavesOutExcludedWindows) {
    // A window filling the second display, partly covered by a window marked excluded.
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    client_.fill(backdrop, {0, 0, 320, 240}, 0xF0D000);
    const PixelRect console_rect{SECOND_DISPLAY.left + 100, 100, 300, 200};
    const xcb_window_t console = show("Console", console_rect, 0xFF00FF);
    // A shaped window: only its left half is on screen, and in the capture.
    const xcb_window_t shaped =
        show("Shaped", {SECOND_DISPLAY.left + 450, 300, 120, 100}, 0x00FF00);
    client_.shape_bounding(shaped, {0, 0, 60, 100});
    // openbox shapes its frame to match a moment later.
    ASSERT_TRUE(wait_until([&] {
        const auto pixel = client_.screenshot({SECOND_DISPLAY.left + 540, 350, 1, 1});
        return pixel.size() == 4 && pixel[0] == 0xA0 && pixel[1] == 0x60 && pixel[2] == 0x30;
    }));
    auto desktop = open_x11_desktop();
    ASSERT_TRUE(desktop) << desktop.error();

    const DisplayInfo display = second_display();
    auto started = capture_->start_display_capture(display, {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    auto frame = await_frame(
        *started.value(), [](const CapturedFrame& f) { return rgb_at(f, 150, 150) == 0xFF00FF; });
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 640u);
    ASSERT_EQ(frame->height, 480u);
    const std::vector<std::uint8_t> screen = client_.screenshot(SECOND_DISPLAY);
    ASSERT_EQ(screen.size(), frame->pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < screen.size(); i += 4)
        differing += screen[i] != frame->pixels[i] || screen[i + 1] != frame->pixels[i + 1] ||
                     screen[i + 2] != frame->pixels[i + 2];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(rgb_at(*frame, 480, 350), 0x00FF00u);  // inside the shape
    EXPECT_EQ(rgb_at(*frame, 540, 350), 0x3060A0u);  // cut away: the backdrop shows
    started.value()->stop();

    // Excluded, the console leaves what lies under it in the picture.
    ASSERT_TRUE(desktop.value()->set_display_affinity(NativeWindow{console},
                                                      DisplayAffinity::ExcludedFromCapture));
    EXPECT_EQ(desktop.value()->display_affinity(NativeWindow{console}).value(),
              DisplayAffinity::ExcludedFromCapture);
    started = capture_->start_display_capture(display, {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    frame = await_frame(*started.value(), [](const CapturedFrame&) { return true; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(rgb_at(*frame, 150, 150), 0xF0D000u);  // the backdrop's painted corner
    EXPECT_EQ(rgb_at(*frame, 350, 250), 0x3060A0u);
    EXPECT_EQ(client_.screenshot({console_rect.left + 50, 150, 1, 1})[0], 0xFF);  // still on screen
    started.value()->stop();
    client_.destroy(shaped);
    client_.destroy(console);
    client_.destroy(backdrop);
}

// Ending the program with a capture and a display watch still held: the platform's destruction
// stops and joins their threads at once, and the handles can go after it.
TEST_F(X11Capture, DestroyingThePlatformEndsItsRunningCaptureAndDisplayWatchPromptly) {
    auto platform = open_platform();
    ASSERT_TRUE(platform) << platform.error();
    ASSERT_TRUE(platform.value()->capture());
    const std::shared_ptr<ThreadKeeper> threads = platform.value()->threads();
    auto watch = platform.value()->watch_displays(Waker{});
    ASSERT_TRUE(watch);
    auto started = platform.value()->capture()->start_display_capture(second_display(),
                                                                      {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(await_frame(*started.value(), [](const CapturedFrame&) { return true; }));
    EXPECT_EQ(threads->kept(), 2u);

    const auto before = std::chrono::steady_clock::now();
    platform.value().reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(threads->kept(), 0u);
    EXPECT_TRUE(started.value()->finished());
    EXPECT_EQ(started.value()->end_error(), std::nullopt);
    EXPECT_FALSE(watch->take_change());
    started.value().reset();
    watch.reset();
}

// As a desktop overlay lies over its display: drawing underneath reaches no part of the screen.
TEST_F(X11Capture, DisplayCaptureSeesDrawingUnderAnExcludedWindowCoveringTheDisplay) {
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    // Made, excluded and shown as the program's overlays are.
    const xcb_window_t overlay =
        client_.create_window("Overlay", OTHER_PROCESS, SECOND_DISPLAY, false);
    auto desktop = open_x11_desktop();
    ASSERT_TRUE(desktop) << desktop.error();
    ASSERT_TRUE(desktop.value()->make_overlay(NativeWindow{overlay}));
    ASSERT_TRUE(desktop.value()->set_display_affinity(NativeWindow{overlay},
                                                      DisplayAffinity::ExcludedFromCapture));
    ASSERT_TRUE(desktop.value()->show_overlay(NativeWindow{overlay}, SECOND_DISPLAY, std::nullopt));
    ASSERT_TRUE(wait_until([&] { return client_.viewable(overlay); }));
    client_.fill(overlay, {0, 0, SECOND_DISPLAY.width, SECOND_DISPLAY.height}, 0x000000);
    auto started = capture_->start_display_capture(second_display(), {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    ASSERT_TRUE(
        await_frame(session, [](const CapturedFrame& f) { return rgb_at(f, 10, 10) == 0x3060A0; }));

    client_.fill(backdrop, {0, 0, 64, 64}, 0xE04010);
    EXPECT_TRUE(
        await_frame(session, [](const CapturedFrame& f) { return rgb_at(f, 10, 10) == 0xE04010; }));
    session.stop();
    client_.destroy(overlay);
    client_.destroy(backdrop);
}

// The window list is read again only when the windows change: a running capture follows a window
// that appears, one that grows, and one marked excluded from inside its window manager's frame.
TEST_F(X11Capture, RunningDisplayCaptureFollowsWindowsAppearingResizedAndExcluded) {
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    auto started = capture_->start_display_capture(second_display(), {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    ASSERT_TRUE(await_frame(
        session, [](const CapturedFrame& f) { return rgb_at(f, 150, 150) == 0x3060A0; }));

    const PixelRect rect{SECOND_DISPLAY.left + 100, 100, 100, 80};
    const xcb_window_t window = show("Appearing", rect, 0xC02080);
    EXPECT_TRUE(await_frame(
        session, [](const CapturedFrame& f) { return rgb_at(f, 150, 150) == 0xC02080; }));

    client_.resize(window, 300, 200);
    ASSERT_TRUE(wait_until([&] { return client_.rect(window)->width == 300; }));
    client_.fill(window, {0, 0, 300, 200}, 0x40C020);
    EXPECT_TRUE(await_frame(session, [](const CapturedFrame& f) {
        return rgb_at(f, 150, 150) == 0x40C020 && rgb_at(f, 350, 250) == 0x40C020;
    }));

    auto desktop = open_x11_desktop();
    ASSERT_TRUE(desktop) << desktop.error();
    std::this_thread::sleep_for(300ms);  // the window manager's own events settle first
    ASSERT_TRUE(desktop.value()->set_display_affinity(NativeWindow{window},
                                                      DisplayAffinity::ExcludedFromCapture));
    EXPECT_TRUE(await_frame(session, [](const CapturedFrame& f) {
        return rgb_at(f, 150, 150) == 0x3060A0 && rgb_at(f, 350, 250) == 0x3060A0;
    }));
    session.stop();
    client_.destroy(window);
    client_.destroy(backdrop);
}

// Small changes arrive as the rectangles that changed: a consumer that keeps its picture and
// copies only those ends up with exactly the screen, and no frame after the first is whole.
TEST_F(X11Capture, DisplayCaptureHandsOnOnlyTheChangedRectangles) {
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    auto started = capture_->start_display_capture(second_display(), {60, false, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    auto first = await_frame(session, [](const CapturedFrame& f) {
        return rgb_at(f, 10, 10) == 0x3060A0 && rgb_at(f, 630, 470) == 0x3060A0;
    });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed.whole());
    std::vector<std::uint8_t> kept = first->pixels;
    session.return_buffer(std::move(first->pixels));

    const auto same_colours = [](const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); i += 4)
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
                return false;
        return true;
    };
    std::int64_t largest_change = 0;
    // Copies a frame's changed rectangles into the kept picture; true once it shows `screen`.
    const auto apply = [&](const std::vector<std::uint8_t>& screen) {
        auto frame = session.take_latest_frame();
        if (!frame)
            return false;
        EXPECT_FALSE(frame->changed.whole());
        for (const DamageRect& rect : frame->changed.rects()) {
            largest_change = std::max(largest_change, rect.area());
            for (std::int32_t row = rect.y; row < rect.bottom(); ++row) {
                const std::size_t at = row * std::size_t{frame->row_pitch} + rect.x * 4u;
                std::copy_n(frame->pixels.begin() + at, rect.width * 4, kept.begin() + at);
            }
        }
        session.return_buffer(std::move(frame->pixels));
        return same_colours(kept, screen);
    };
    // Whatever the window manager still drew after the first frame settles first.
    const std::vector<std::uint8_t> settled = client_.screenshot(SECOND_DISPLAY);
    std::this_thread::sleep_for(300ms);
    apply(settled);
    largest_change = 0;

    std::mt19937 random(5);
    for (int change = 0; change < 12; ++change) {
        // Two rectangles apart from each other in one frame, read back together.
        for (const std::int32_t left : {0, 320}) {
            const std::int32_t x =
                left + std::uniform_int_distribution<std::int32_t>(0, 260)(random);
            const std::int32_t y = std::uniform_int_distribution<std::int32_t>(0, 450)(random);
            client_.fill(backdrop, {x, y, 40, 30},
                         std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(random));
        }
        const std::vector<std::uint8_t> screen = client_.screenshot(SECOND_DISPLAY);
        ASSERT_TRUE(wait_until([&] { return apply(screen); })) << "change " << change;
    }
    EXPECT_GT(largest_change, 0);
    EXPECT_LE(largest_change, 2 * 40 * 30);  // rectangles, not the whole display
    session.stop();
    client_.destroy(backdrop);
}

// With the cursor drawn in, moving it hands on its old and new places: the kept picture shows
// the screen everywhere but under the cursor, so it leaves no trail.
TEST_F(X11Capture, DisplayCaptureMovesTheCursorWithoutATrail) {
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    auto started = capture_->start_display_capture(second_display(), {60, true, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    auto first = await_frame(
        session, [](const CapturedFrame& f) { return rgb_at(f, 630, 470) == 0x3060A0; });
    ASSERT_TRUE(first);
    std::vector<std::uint8_t> kept = first->pixels;
    session.return_buffer(std::move(first->pixels));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Differences between the kept picture and the screen, outside a box around (x, y).
    const auto trail = [&](const std::vector<std::uint8_t>& screen, int x, int y) {
        int found = 0;
        for (int row = 0; row < SECOND_DISPLAY.height; ++row)
            for (int column = 0; column < SECOND_DISPLAY.width; ++column) {
                if (std::abs(column - x) < 64 && std::abs(row - y) < 64)
                    continue;
                const std::size_t at = (row * std::size_t{640} + column) * 4;
                found += kept[at] != screen[at] || kept[at + 1] != screen[at + 1] ||
                         kept[at + 2] != screen[at + 2];
            }
        return found;
    };
    const std::vector<std::uint8_t> screen = client_.screenshot(SECOND_DISPLAY);
    for (const auto& [x, y] :
         std::vector<std::pair<int, int>>{{100, 100}, {110, 104}, {400, 300}}) {
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0,
                         static_cast<std::int16_t>(SECOND_DISPLAY.left + x),
                         static_cast<std::int16_t>(y));
        xcb_flush(c);
        const bool shown = wait_until([&] {
            auto frame = session.take_latest_frame();
            if (!frame)
                return false;
            for (const DamageRect& rect : frame->changed.rects())
                for (std::int32_t row = rect.y; row < rect.bottom(); ++row) {
                    const std::size_t at = row * std::size_t{frame->row_pitch} + rect.x * 4u;
                    std::copy_n(frame->pixels.begin() + at, rect.width * 4, kept.begin() + at);
                }
            session.return_buffer(std::move(frame->pixels));
            return trail(screen, x, y) == 0 &&
                   rgb_at(CapturedFrame{kept, 640, 480, 2560}, x + 1, y + 1) != 0x3060A0;
        });
        EXPECT_TRUE(shown) << x << "," << y << ": " << trail(screen, x, y) << " pixels differ";
    }
    xcb_disconnect(c);
    session.stop();
    client_.destroy(backdrop);
}

// A cursor that changes its shape where it stands (a busy pointer) reaches the capture, though
// nothing moved or was drawn.
TEST_F(X11Capture, DisplayCaptureFollowsTheCursorChangingShapeInPlace) {
    const xcb_window_t backdrop = show("Backdrop", SECOND_DISPLAY, 0x3060A0);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0,
                     static_cast<std::int16_t>(SECOND_DISPLAY.left + 200), 200);
    xcb_flush(c);
    auto started = capture_->start_display_capture(second_display(), {60, true, true}, Waker{});
    ASSERT_TRUE(started) << started.error();
    CaptureSession& session = *started.value();
    // The pixels of a box around the pointer, once the cursor is drawn there.
    const auto around_pointer = [](const CapturedFrame& frame) {
        std::vector<std::uint32_t> box;
        for (std::uint32_t y = 170; y < 230; ++y)
            for (std::uint32_t x = 170; x < 230; ++x)
                box.push_back(rgb_at(frame, x, y));
        return box;
    };
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(await_frame(session, [&](const CapturedFrame& f) {
        before = around_pointer(f);
        return rgb_at(f, 630, 470) == 0x3060A0 &&
               std::any_of(before.begin(), before.end(),
                           [](std::uint32_t rgb) { return rgb != 0x3060A0; });
    }));
    std::this_thread::sleep_for(300ms);  // frames of the window manager settling are dropped
    while (auto frame = session.take_latest_frame()) {
        before = around_pointer(*frame);
        session.return_buffer(std::move(frame->pixels));
    }

    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t busy = xcb_generate_id(c);
    constexpr std::uint16_t WATCH_GLYPH = 150;
    xcb_create_glyph_cursor(c, busy, font, font, WATCH_GLYPH, WATCH_GLYPH + 1, 0, 0, 0, 0xFFFF,
                            0xFFFF, 0xFFFF);
    xcb_change_window_attributes(c, backdrop, XCB_CW_CURSOR, &busy);
    xcb_flush(c);
    EXPECT_TRUE(await_frame(session, [&](const CapturedFrame& f) {
        return around_pointer(f) != before;
    })) << "the new cursor never reached the capture";
    xcb_free_cursor(c, busy);
    xcb_close_font(c, font);
    xcb_disconnect(c);
    session.stop();
    client_.destroy(backdrop);
}

// Beyond the contract: windows of equal title keep their z-order, the top one first, and on the
// private desktop the list holds nothing else.
TEST_F(X11Capture, AppWindowListKeepsTheZOrderOfEqualTitles) {
    const xcb_window_t lower = show("beta", {50, 50, 100, 100}, 0);
    const xcb_window_t alpha = show("Alpha", {200, 50, 100, 100}, 0);
    const xcb_window_t upper = show("beta", {350, 50, 100, 100}, 0);  // mapped last: on top

    auto listed = capture_->list_app_windows();
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::pair<xcb_window_t, std::string>> seen;
    for (const AppWindow& w : listed.value())
        seen.emplace_back(static_cast<xcb_window_t>(w.window.value), w.title);
    const std::vector<std::pair<xcb_window_t, std::string>> expected{
        {alpha, "Alpha"}, {upper, "beta"}, {lower, "beta"}};
    EXPECT_EQ(seen, expected);
    for (xcb_window_t w : {lower, alpha, upper})
        client_.destroy(w);
}

// X11 capture's sources on a test desktop of its own, with windows of a client of the test's own
// that claims to be another process (or this one).
class X11Sources final : public testing::CaptureSourcesUnderTest {
  public:
    bool ready() const override { return desktop_.started() && capture_ && client_.connected(); }
    CaptureService& capture() override { return *capture_; }
    NativeWindow show_window(const std::string& title, bool own) override {
        const PixelRect rect{50 + 110 * shown_++, 50, 100, 100};
        const std::uint32_t process = own ? static_cast<std::uint32_t>(getpid()) : OTHER_PROCESS;
        const xcb_window_t window = client_.create_window(title, process, rect);
        // The window manager lists it once it has placed it.
        wait_until([&] {
            const auto stack = client_.client_stack();
            return client_.viewable(window) &&
                   std::find(stack.begin(), stack.end(), window) != stack.end();
        });
        return NativeWindow{window};
    }
    void close_window(NativeWindow window) override {
        client_.destroy(static_cast<xcb_window_t>(window.value));
        wait_until([&] { return !client_.rect(static_cast<xcb_window_t>(window.value)); });
    }

  private:
    TestDesktop desktop_{{"1280x720+0+0*", "640x480+1280+0"}};
    std::unique_ptr<CaptureService> capture_ =
        opened(open_x11_capture(std::make_shared<ThreadKeeper>()));
    X11Client client_;
    int shown_ = 0;

    static std::unique_ptr<CaptureService> opened(Result<std::unique_ptr<CaptureService>> capture) {
        return capture ? std::move(capture).value() : nullptr;
    }
};

INSTANTIATE_TEST_SUITE_P(X11, CaptureSourcesContract,
                         ::testing::Values(testing::CaptureSourcesBackend{
                             "X11", [] {
                                 return std::unique_ptr<testing::CaptureSourcesUnderTest>(
                                     std::make_unique<X11Sources>());
                             }}));

// An Xvfb started with some extensions switched off, stopped with the test.
class BareXServer {
  public:
    explicit BareXServer(const std::vector<std::string>& disabled) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::vector<std::string> arguments{"Xvfb",     "-displayfd", std::to_string(fds[1]),
                                               "-noreset", "-nolisten",  "tcp",
                                               "-screen",  "0",          "640x480x24"};
            for (const std::string& extension : disabled)
                arguments.insert(arguments.end(), {"-extension", extension});
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts clients.
        char number[16] = {};
        if (pid_ > 0 && read(fds[0], number, sizeof number - 1) > 0)
            display_ = ":" + std::string(number, std::strcspn(number, "\n"));
        close(fds[0]);
    }
    ~BareXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    BareXServer(const BareXServer&) = delete;
    BareXServer& operator=(const BareXServer&) = delete;

    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(X11CaptureExtensions, AMissingExtensionIsNamed) {
    const char* before = std::getenv("DISPLAY");
    const std::string previous = before ? before : "";
    for (const char* extension : {"DAMAGE", "Composite", "MIT-SHM"}) {
        SCOPED_TRACE(extension);
        // Servers started at the same moment by other tests may race this one for a display
        // number, and the loser ends after announcing it: such a start is tried again.
        std::string error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            BareXServer server({extension});
            LUMIVANE_SKIP_WITHOUT_DESKTOP(!server.display().empty(), "Xvfb did not start");
            setenv("DISPLAY", server.display().c_str(), 1);
            auto capture = open_x11_capture(std::make_shared<ThreadKeeper>());
            ASSERT_FALSE(capture);
            error = capture.error();
            if (error != "Could not connect to the X display.")
                break;
        }
        EXPECT_EQ(error,
                  std::string("Live capture needs the X server's ") + extension + " extension.");
    }
    if (before)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
}  // namespace lumivane::x11
