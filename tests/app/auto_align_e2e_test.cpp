// The whole program on a private desktop with the simulated camera: two projector displays light a
// simulated wall (keystone, rotation, overlap; the camera at an angle with noise, ambient light and
// 100 ms latency). The program measures and applies as an operator would from the panel; the result
// is then measured in the world itself, not through the camera.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../platform/test_desktop.h"
#include "camera/simulated_camera.h"
#include "console/create_app.h"
#include "project/project_file.h"
#include "screen_grab.h"
#include "scripted_run.h"
#include "support/calibration_world.h"

namespace lumivane {
namespace {

constexpr int PROJECTOR_WIDTH = 1280, PROJECTOR_HEIGHT = 800;
constexpr std::uint32_t LATENCY_FRAMES = 3;  // 100 ms at 30 frames per second

std::string numbers(const Eigen::Matrix3d& m) {
    std::ostringstream text;
    text.precision(12);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            text << (r || c ? ", " : "") << m(r, c);
    return text.str();
}

// The world file of `world`, its projectors named by the displays they are assigned to.
std::string world_json(const SimulatedWorld& world, const std::vector<std::string>& displays) {
    std::ostringstream text;
    text.precision(12);
    text << R"({"surface": {"shape": "flat", "reflectance": )" << world.surface.reflectance
         << R"(}, "projectors": [)";
    for (std::size_t i = 0; i < world.projectors.size(); ++i)
        text << (i ? ", " : "") << R"({"display": ")" << displays[i] << R"(", "homography": [)"
             << numbers(world.projectors[i].to_plane) << "]}";
    const SimulatedCameraModel& c = world.camera;
    text << R"(], "camera": {"width": )" << c.width << R"(, "height": )" << c.height
         << R"(, "homography": [)" << numbers(c.to_plane) << R"(], "k1": )" << c.k1
         << R"(, "ambient": )" << c.ambient << R"(, "noise": )" << c.noise << R"(, "seed": )"
         << c.seed << R"(, "gamma": )" << c.gamma << R"(, "frame_rate": 30, "latency_frames": )"
         << LATENCY_FRAMES << "}}";
    return text.str();
}

// The applied outputs as the engine's solution, for the world's yardstick.
calibration::Solution applied_solution(const App& app) {
    calibration::Solution solution;
    solution.content = app.auto_align.result->content;
    for (const Output& output : app.project.outputs) {
        calibration::ProjectorSolution& p = solution.projectors.emplace_back();
        p.solved = output.blend_map.has_value();
        p.mesh = output.mesh;
        p.crop = output.crop;
        if (!p.solved)
            continue;
        p.blend.width = output.blend_map->width;
        p.blend.height = output.blend_map->height;
        for (const std::uint16_t value : *output.blend_map->values)
            p.blend.weights.push_back(static_cast<float>(value) / 65535.0f);
    }
    return solution;
}

void save_png(const std::filesystem::path& path, const PixelRect& r) {
    if (const auto shot = testing_app::grab_screen(r.left, r.top, r.width, r.height))
        testing_app::save_png(*shot, path.parent_path(), path.stem().string());
}

// The camera's newest picture as the panel received it.
void save_camera_png(const std::filesystem::path& path, const App& app) {
    if (!app.auto_align.latest)
        return;
    const calibration::GreyImage& grey = *app.auto_align.latest;
    testing_app::Screenshot shot{
        0, 0, static_cast<int>(grey.width), static_cast<int>(grey.height), {}};
    for (const std::uint8_t level : grey.pixels)
        shot.rgb.insert(shot.rgb.end(), 3, level);
    testing_app::save_png(shot, path.parent_path(), path.stem().string());
}

struct Seen {
    std::vector<std::string> displays;
    bool measuring = false;
    std::chrono::steady_clock::time_point started;
    double measure_seconds = 0.0;
    std::optional<std::string> error;
    std::vector<std::string> report;
    std::optional<testing::WorldErrors> errors;
    bool finished = false;
};

// On a loaded machine the simulated camera's captures of the displays fall behind by a second and
// more: the measurement takes only frames that show their pictures, whatever the delay.
TEST(AutoAlignEndToEnd, TwoProjectorsMeasuredAppliedAndMeasuredInTheWorld) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer slows the simulated camera's captures past the measurement's "
                    "patience; the App-level auto-align tests run the same flow under it";
#endif
    testing::TestDesktop desktop({"1280x720+0+0*", "1280x800+1280+0", "1280x800+2560+0"});
    LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop.started(), "test desktop");
    const auto folder = std::filesystem::path(::testing::TempDir());
    const auto world_file = folder / "auto_align_e2e_world.json";
    const auto project_file = folder / "auto_align_e2e.lumivane";
    std::filesystem::remove(world_file);
    ASSERT_EQ(setenv(SIMULATED_CAMERA_VARIABLE, world_file.c_str(), 1), 0);

    testing::WorldShape shape;  // two projectors, 20 % overlap, 6° turns, keystone, noise, ambient
    testing::CalibrationWorld world = testing::make_world(shape);

    Seen seen;
    std::vector<testing_app::Step> steps{
        {0.3, nullptr,
         [&](App& app) {
             for (const DisplayInfo& d : app.displays.displays)
                 if (!d.primary)
                     seen.displays.push_back(d.id);
             if (seen.displays.size() != 2)
                 return;
             std::ofstream(world_file) << world_json(world.world, seen.displays);
             Project project = new_project();
             project.outputs = {new_output(1), new_output(2)};
             project.outputs[0].display = seen.displays[0];
             project.outputs[1].display = seen.displays[1];
             std::ofstream(project_file, std::ios::binary) << format_project(project);
             app.open_project_file(project_file);
             app.open_auto_align();
             app.choose_auto_align_camera(SIMULATED_CAMERA_ID);
         }},
        {1.0, [](App& app) { return app.auto_align.preview.has_value(); },
         [&](App& app) {
             seen.started = std::chrono::steady_clock::now();
             app.start_auto_align_measure();
             seen.measuring = app.auto_align.measuring.has_value();
         }},
        {0.0, [](App& app) { return !app.auto_align.measuring; },
         [&](App& app) {
             seen.measure_seconds =
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - seen.started)
                     .count();
             seen.error = app.auto_align.error;
             seen.report = app.auto_align.report;
         }},
        // A second for the preview to show the footprints, then the panel's picture; the outputs
        // then show the calibration image as they were.
        {1.0, nullptr,
         [&](App& app) {
             if (const auto rect = app.desktop().window_rect(app.console_window()))
                 save_png(folder / "auto_align_panel.png", rect.value());
             if (app.auto_align.result)
                 app.toggle_outputs();
         }},
        {2.0, nullptr,
         [&](App& app) {
             save_camera_png(folder / "auto_align_before.png", app);
             app.apply_auto_align();
         }},
        {2.0, nullptr,
         [&](App& app) {
             save_camera_png(folder / "auto_align_after.png", app);
             seen.errors = testing::world_errors(world, applied_solution(app));
             seen.finished = true;
         }},
    };
    std::size_t step = 0;
    std::uint64_t frames = 0;
    const Status ran = testing_app::run_steps(steps, step, seen.finished, frames, nullptr,
                                              std::chrono::seconds(240));
    unsetenv(SIMULATED_CAMERA_VARIABLE);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(seen.measuring);
    ASSERT_FALSE(seen.error) << *seen.error;
    ASSERT_TRUE(seen.finished) << "the script stopped at step " << step;
    for (const std::string& line : seen.report)
        std::fprintf(stderr, "%s\n", line.c_str());
    const testing::WorldErrors& e = *seen.errors;
    std::fprintf(stderr,
                 "measured in %.1f s; misregistration %.3f px RMS, %.3f worst; placement %.3f px "
                 "RMS; overlap light within %.1f %%\n",
                 seen.measure_seconds, e.misregistration_rms, e.misregistration_worst,
                 e.placement_rms, e.overlap_light_worst * 100.0);
    EXPECT_GT(e.overlap_points, 0u);
    EXPECT_LE(e.misregistration_rms, 0.3);
    EXPECT_LE(e.misregistration_worst, 1.0);
    EXPECT_LE(e.placement_rms, 0.5);
    EXPECT_LE(e.overlap_light_worst, 0.03);
}

}  // namespace
}  // namespace lumivane
