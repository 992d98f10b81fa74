// The whole program on a private desktop of four displays with the simulated camera: two displays,
// painted by a client of our own, are the world's projectors side by side; the video input films
// them and the program projects what it films through the warp of an output on the fourth display.
// That display's screenshot is compared with the same world computed here, pixel by pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "../platform/test_desktop.h"
#include "../platform/x11_client.h"
#include "camera/simulated_camera.h"
#include "console/create_app.h"
#include "project/project_file.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

using testing_app::Screenshot;

// Each projector display is 320 × 240 and lights 6.4 × 4.8 m of the wall (2 cm a pixel), the
// second right of the first. The camera's 64 × 48 pixels see the whole 12.8 × 4.8 m.
constexpr int PROJECTOR_WIDTH = 320, PROJECTOR_HEIGHT = 240;
constexpr double PROJECTOR_METRES_PER_PIXEL = 0.02;
constexpr int CAMERA_WIDTH = 64, CAMERA_HEIGHT = 48;
constexpr double CAMERA_METRES_X = 0.2, CAMERA_METRES_Y = 0.1;  // a camera pixel on the wall
// The output's warp puts the camera's picture into the middle 80 % of its display.
constexpr float WARP_INSET = 0.1f;

// What the client paints: each quarter of each projector in a colour of its own (full channels
// only, so that linear light and the display's encoding agree), by projector, row, column.
constexpr std::uint32_t PAINT[2][2][2]{{{0xff0000, 0x00ff00}, {0xff00ff, 0x00ffff}},
                                       {{0x0000ff, 0xffff00}, {0xffffff, 0x000000}}};

std::array<int, 3> rgb_of(std::uint32_t rgb) {
    return {int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff)};
}

// Where a colour changes in the computed picture, as a distance from the nearest change in
// display pixels: samples near one are skipped, since filtering blends across it.
struct Expected {
    std::array<int, 3> rgb;
    double margin;  // display pixels to the nearest colour change
};

// The independent computation: display pixel → the camera's picture through the output's warp →
// the wall → the projector lighting it → what the client painted there.
Expected expected_at(int x, int y, int width, int height) {
    const double u = ((x + 0.5) / width - WARP_INSET) / (1.0 - 2.0 * WARP_INSET);
    const double v = ((y + 0.5) / height - WARP_INSET) / (1.0 - 2.0 * WARP_INSET);
    const double pixels_per_u = width * (1.0 - 2.0 * WARP_INSET);
    const double pixels_per_v = height * (1.0 - 2.0 * WARP_INSET);
    const double edge = std::min({u, 1.0 - u}) * pixels_per_u;
    const double edge_v = std::min({v, 1.0 - v}) * pixels_per_v;
    if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0)
        return {{0, 0, 0}, std::min(std::abs(edge), std::abs(edge_v))};
    const double wall_x = u * CAMERA_WIDTH * CAMERA_METRES_X;
    const double projector_width_m = PROJECTOR_WIDTH * PROJECTOR_METRES_PER_PIXEL;
    const int projector = wall_x < projector_width_m ? 0 : 1;
    const double projector_x =
        (wall_x - projector * projector_width_m) / PROJECTOR_METRES_PER_PIXEL;
    const double projector_y = v * CAMERA_HEIGHT * CAMERA_METRES_Y / PROJECTOR_METRES_PER_PIXEL;
    const int column = projector_x < PROJECTOR_WIDTH / 2.0 ? 0 : 1;
    const int row = projector_y < PROJECTOR_HEIGHT / 2.0 ? 0 : 1;
    // Colour changes every half projector: every quarter of the picture across, half down.
    const double quarter = u * 4.0;
    const double to_change = std::abs(quarter - std::round(quarter)) / 4.0 * pixels_per_u;
    const double to_middle = std::abs(v - 0.5) * pixels_per_v;
    return {rgb_of(PAINT[projector][row][column]), std::min({to_change, to_middle, edge, edge_v})};
}

Output warped_output(const std::string& display_id) {
    Output output = new_output(1);
    output.display = display_id;
    for (auto& point : output.mesh.points)
        point.position = {WARP_INSET + (1.0f - 2.0f * WARP_INSET) * point.uv.x,
                          WARP_INSET + (1.0f - 2.0f * WARP_INSET) * point.uv.y};
    return output;
}

std::string world_json(const std::string& left, const std::string& right) {
    const auto m = std::to_string(PROJECTOR_METRES_PER_PIXEL);
    return R"({"surface": {"reflectance": 1}, "projectors": [
        {"display": ")" +
           left + R"(", "homography": [)" + m + ",0,0, 0," + m + R"(,0, 0,0,1]},
        {"display": ")" +
           right + R"(", "homography": [)" + m + ",0,6.4, 0," + m + R"(,0, 0,0,1]}],
        "camera": {"width": 64, "height": 48, "homography": [0.2,0,0, 0,0.1,0, 0,0,1],
                   "gamma": 1, "noise": 0, "frame_rate": 30, "latency_frames": 1}})";
}

struct Seen {
    std::optional<DisplayInfo> third;
    std::string open_status;
    std::string start_status;
    std::string last_status;  // status and live-source lines when the screenshot was taken
    bool camera_chosen = false;
    bool outputs_started = false;
    std::optional<FrameSize> preview;
    std::optional<Screenshot> shot;
    bool finished = false;
};

std::optional<DisplayInfo> display_at(const App& app, int left) {
    for (const DisplayInfo& d : app.displays.displays)
        if (d.left == left)
            return d;
    return std::nullopt;
}

TEST(VideoInputEndToEnd, ProjectsTheSimulatedCameraThroughAnOutputsWarp) {
    testing::TestDesktop desktop(
        {"1280x720+0+0*", "320x240+1280+0", "320x240+1600+0", "320x240+1920+0"});
    LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop.started(), "test desktop");
    const auto folder = std::filesystem::path(::testing::TempDir());
    const auto world_file = folder / "video_input_e2e_world.json";
    const auto project_file = folder / "video_input_e2e.lumivane";
    std::filesystem::remove(world_file);
    ASSERT_EQ(setenv(SIMULATED_CAMERA_VARIABLE, world_file.c_str(), 1), 0);

    testing::X11Client client;
    ASSERT_TRUE(client.connected());
    for (int p = 0; p < 2; ++p) {
        const PixelRect rect{1280 + p * PROJECTOR_WIDTH, 0, PROJECTOR_WIDTH, PROJECTOR_HEIGHT};
        const xcb_window_t window = client.create_window("projector " + std::to_string(p), 1, rect);
        for (int i = 0; i < 500 && !(client.viewable(window) && client.rect(window) == rect); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                client.fill(window,
                            {column * PROJECTOR_WIDTH / 2, row * PROJECTOR_HEIGHT / 2,
                             PROJECTOR_WIDTH / 2, PROJECTOR_HEIGHT / 2},
                            PAINT[p][row][column]);
    }

    Seen seen;
    std::vector<testing_app::Step> steps{
        {0.3, nullptr,
         [&](App& app) {
             const auto left = display_at(app, 1280), right = display_at(app, 1600);
             seen.third = display_at(app, 1920);
             if (!left || !right || !seen.third)
                 return;
             std::ofstream(world_file) << world_json(left->id, right->id);
             Project project = new_project();
             project.outputs = {warped_output(seen.third->id)};
             std::ofstream(project_file, std::ios::binary) << format_project(project);
             app.open_project_file(project_file);
             seen.open_status = app.console.status.value_or("");
             app.show_console_tab(ConsoleTab::Settings);
             app.set_source_kind(SourceKind::VideoInput);
             app.choose_camera(SIMULATED_CAMERA_ID);
             seen.camera_chosen = app.sources.camera_mode.has_value();
             app.start_live_capture();
             app.toggle_outputs();
             seen.outputs_started = app.run.outputs_active;
             seen.start_status = app.console.status.value_or("");
         }},
        // Two seconds of frames after the first, for the output window to show the camera.
        {2.0, [](App& app) { return app.video_preview().has_value(); }, [&](App&) {}},
        {2.0, nullptr,
         [&](App& app) {
             seen.preview = app.video_preview();
             seen.last_status = app.console.status.value_or("") + " / " + app.live_source_line();
             if (seen.third)
                 seen.shot = testing_app::grab_screen(seen.third->left, seen.third->top,
                                                      seen.third->width, seen.third->height);
             // The console with the preview, for a person to look at.
             if (const auto shot = testing_app::grab_window(app.console_window().value))
                 testing_app::save_png(*shot, folder, "video_input_console");
             seen.finished = true;
         }},
    };
    std::size_t step = 0;
    std::uint64_t frames = 0;
    const Status ran = testing_app::run_steps(steps, step, seen.finished, frames);
    unsetenv(SIMULATED_CAMERA_VARIABLE);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(seen.finished) << "the script stopped at step " << step << ": "
                               << seen.start_status;
    EXPECT_EQ(seen.open_status, "Project opened");
    EXPECT_TRUE(seen.camera_chosen);
    EXPECT_TRUE(seen.outputs_started) << seen.start_status;
    EXPECT_EQ(seen.last_status, " / Live \xc2\xb7 Simulated camera \xc2\xb7 64 \xc3\x97 48");
    ASSERT_TRUE(seen.preview);
    EXPECT_EQ(seen.preview->width, std::uint32_t(CAMERA_WIDTH));
    EXPECT_EQ(seen.preview->height, std::uint32_t(CAMERA_HEIGHT));

    // Every fourth display pixel at least 6 display pixels (1.5 camera pixels) from a colour
    // change is the computed colour within 8 levels a channel.
    ASSERT_TRUE(seen.shot);
    const Screenshot& shot = *seen.shot;
    testing_app::save_png(shot, folder, "video_input_output");
    int compared = 0, wrong = 0;
    for (int y = 0; y < shot.height; y += 4)
        for (int x = 0; x < shot.width; x += 4) {
            const Expected expected = expected_at(x, y, shot.width, shot.height);
            if (expected.margin < 6.0)
                continue;
            ++compared;
            const auto actual = shot.at(x, y);
            bool near = true;
            for (int c = 0; c < 3; ++c)
                near = near && std::abs(actual[c] - expected.rgb[c]) <= 8;
            if (!near && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << "," << y << ": (" << actual[0] << ", " << actual[1]
                              << ", " << actual[2] << ") instead of (" << expected.rgb[0] << ", "
                              << expected.rgb[1] << ", " << expected.rgb[2] << ")";
        }
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(wrong, 0) << "of " << compared;
    std::filesystem::remove(world_file);
    std::filesystem::remove(project_file);
}

}  // namespace
}  // namespace lumivane
