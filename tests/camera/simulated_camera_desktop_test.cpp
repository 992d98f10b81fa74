// The simulated camera end to end on a private desktop of three displays: two of them, painted by
// a client of our own, are the world's projectors side by side; what the camera films is their
// content mapped through the world, captured from the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera/simulated_camera.h"
#include "test_desktop.h"
#include "x11_client.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
        if (condition())
            return true;
    return false;
}

std::uint32_t rgb_at(const CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.pixels.data() + y * frame.row_pitch + x * 4;
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

TEST(SimulatedCameraOnTheDesktop, FilmsTwoProjectorDisplaysThroughTheWorld) {
    testing::TestDesktop desktop({"1280x720+0+0*", "640x480+1280+0", "640x480+1920+0"});
    LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop.started(), "no test desktop");
    auto opened = open_platform();
    ASSERT_TRUE(opened) << opened.error();
    const auto displays = opened.value()->desktop().enumerate_displays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays.value().size(), 3u);

    // Each projector lights a 6.4 × 4.8 m area, the second one right of the first; the camera's 64
    // × 24 pixels see both.
    const auto world_file = std::filesystem::path(::testing::TempDir()) / "two-projectors.json";
    std::ofstream(world_file) << R"({"surface": {"reflectance": 1},
        "projectors": [{"display": ")"
                              << displays.value()[1].id
                              << R"(", "homography": [0.01,0,0, 0,0.01,0, 0,0,1]},
                       {"display": ")"
                              << displays.value()[2].label
                              << R"(", "homography": [0.01,0,6.4, 0,0.01,0, 0,0,1]}],
        "camera": {"width": 64, "height": 24, "homography": [0.2,0,0, 0,0.2,0, 0,0,1], "gamma": 1,
                   "frame_rate": 60, "latency_frames": 1}})";
    auto platform = add_simulated_camera(std::move(opened).value(), world_file);

    testing::X11Client client;
    ASSERT_TRUE(client.connected());
    const auto show = [&](const char* title, PixelRect rect, std::uint32_t rgb) {
        const xcb_window_t window = client.create_window(title, 1, rect);
        ASSERT_TRUE(
            eventually([&] { return client.viewable(window) && client.rect(window) == rect; }));
        client.fill(window, {0, 0, rect.width, rect.height}, rgb);
    };
    show("left projector", {1280, 0, 640, 480}, 0xff0000);
    show("right projector", {1920, 0, 640, 480}, 0x0000ff);

    const auto listed = platform->cameras()->list_cameras();
    ASSERT_TRUE(listed);
    const CameraDevice& camera = listed.value().back();
    ASSERT_EQ(camera.name, "Simulated camera");
    auto session = platform->cameras()->open_camera(camera.id, camera.modes.at(0), {}, Waker());
    ASSERT_TRUE(session) << session.error();
    std::optional<CapturedFrame> frame;
    const auto filmed = [&] {
        if (auto next = session.value()->take_latest_frame())
            frame = std::move(next);
        return frame && rgb_at(*frame, 8, 12) == 0xff0000 && rgb_at(*frame, 56, 12) == 0x0000ff;
    };
    ASSERT_TRUE(eventually(filmed)) << (frame ? rgb_at(*frame, 8, 12) : 0u);
    // Full red and blue light, seen one to one: the camera's halves are the two displays.
    for (std::uint32_t y = 2; y < 22; y += 4) {
        for (std::uint32_t x = 2; x < 62; x += 4) {
            if (x > 29 && x < 35)
                continue;  // the seam, where the two pictures blend
            EXPECT_EQ(rgb_at(*frame, x, y), x < 32 ? 0xff0000u : 0x0000ffu) << x << "," << y;
        }
    }
    session.value()->stop();
}

}  // namespace
}  // namespace lumivane
