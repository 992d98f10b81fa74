// The simulated camera as a camera service over a platform: it joins the system's camera list,
// films the world's displays through their captures on its own thread, and reports what is wrong
// with its world in one line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera/simulated_camera.h"
#include "camera/simulated_camera_renderer.h"
#include "platform/fake/fake_camera.h"
#include "platform/fake/fake_platform.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

// A display capture that always has the same picture ready, and can end.
class StillDisplay final : public CaptureSession {
  public:
    // Each call hands out a fresh frame from the same picture, so a capture never runs dry;
    // finished reads the shared flag, which the test sets from outside.
    StillDisplay(std::vector<std::uint8_t> picture, std::uint32_t width, std::uint32_t height,
                 std::shared_ptr<std::atomic<bool>> ended)
        : picture_(std::move(picture)), width_(width), height_(height), ended_(std::move(ended)) {}
    std::optional<CapturedFrame> take_latest_frame() override {
        return CapturedFrame{picture_, width_, height_, width_ * 4};
    }
    // Returned buffers are dropped, since every frame is built from picture_.
    void return_buffer(std::vector<std::uint8_t>) override {}
    bool finished() const override { return *ended_; }
    std::optional<std::string> end_error() override { return std::string("display lost"); }
    void stop() override {}

  private:
    std::vector<std::uint8_t> picture_;
    std::uint32_t width_, height_;
    // Shared with StillCapture, so setting capture.ended ends every session it has started.
    std::shared_ptr<std::atomic<bool>> ended_;
};

// A capture service whose display sessions all show one 16 × 12 picture, matching the fake
// displays' size, and which records the id of each display it was asked for.
class StillCapture final : public CaptureService {
  public:
    std::vector<std::uint8_t> picture;
    std::vector<std::string> started;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    Result<std::vector<AppWindow>> list_app_windows() override { return std::vector<AppWindow>{}; }
    bool is_capturable(NativeWindow) override { return false; }
    std::optional<std::string> window_title(NativeWindow) override { return std::nullopt; }
    bool can_hide_capture_border() override { return true; }
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings&,
                                                                  Waker) override {
        // The recorded id shows which display the world's projector name resolved to.
        started.push_back(display.id);
        return std::unique_ptr<CaptureSession>(
            std::make_unique<StillDisplay>(picture, 16, 12, ended));
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow,
                                                                 const CaptureSettings&,
                                                                 Waker) override {
        // Window capture is always refused.
        return make_error("no windows here");
    }
};

constexpr const char* WORLD = R"({
    "surface": {"reflectance": 0.9},
    "projectors": [{"display": "2 · Right", "homography": [0.1,0,0, 0,0.1,0, 0,0,1]}],
    "camera": {"width": 20, "height": 15, "homography": [0.08,0,0, 0,0.08,0, 0,0,1], "frame_rate": 200,
               "latency_frames": 2, "gamma": 1.8, "vignetting": 0.2}})";

class SimulatedCameraService : public testing::Test {
  protected:
    // Both fake displays are 16 × 12 like the still picture; the system camera list holds one YUYV
    // device, and the platform is wrapped by add_simulated_camera after its services and the world
    // file are in place.
    SimulatedCameraService() {
        auto platform = std::make_unique<FakePlatform>();
        platform->fake_desktop.add_display({"left-id", "1 · Left", {}, 0, 0, 16, 12, true});
        platform->fake_desktop.add_display({"right-id", "2 · Right", {}, 16, 0, 16, 12, false});
        real_cameras.devices = {
            {"usb-1", "Desk Camera", {{640, 480, 30, 1, CameraPixelFormat::Yuyv}}}};
        platform->camera_service = &real_cameras;
        // Blue counts up with the pixel index, green counts down and red stays at 90, so
        // neighbouring pixels differ and a misplaced sample shows.
        for (std::uint32_t i = 0; i < 16 * 12; ++i) {
            const std::uint8_t shade = static_cast<std::uint8_t>(i);
            capture.picture.insert(capture.picture.end(),
                                   {shade, static_cast<std::uint8_t>(255 - shade), 90, 255});
        }
        platform->capture_service = &capture;
        world_file = std::filesystem::path(testing::TempDir()) / "simulated-camera-world.json";
        write_world(WORLD);
        platform_ = add_simulated_camera(std::move(platform), world_file);
    }
    // Tests rewrite the file after construction, and the next list or open sees the new text.
    void write_world(const std::string& text) { std::ofstream(world_file) << text; }
    CameraService& cameras() { return *platform_->cameras(); }

    ScriptedCameras real_cameras;
    StillCapture capture;
    std::filesystem::path world_file;
    // Declared last, so it is destroyed before the camera and capture members that its services
    // point at.
    std::unique_ptr<Platform> platform_;
};

// The system's camera comes first and the simulated one is appended after it.
TEST_F(SimulatedCameraService, JoinsTheListAndFilmsTheWorldsDisplays) {
    const auto listed = cameras().list_cameras();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0].name, "Desk Camera");
    const CameraDevice& simulated = listed.value()[1];
    EXPECT_EQ(simulated.name, "Simulated camera");
    ASSERT_EQ(simulated.modes.size(), 1u);
    EXPECT_EQ(camera_mode_label(simulated.modes[0]), "20 × 15 · 200 fps · BGRA");

    // Uses the listed device's only mode.
    auto session = cameras().open_camera(simulated.id, simulated.modes[0], {}, Waker());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(capture.started, std::vector<std::string>{"right-id"});  // found by its label
    std::optional<CapturedFrame> frame;
    // Polls for up to 500 rounds of 2 ms, which is about one second, for the first frame.
    for (int i = 0; i < 500 && !frame; ++i, std::this_thread::sleep_for(2ms))
        frame = session.value()->take_latest_frame();
    ASSERT_TRUE(frame);

    // What the renderer makes of the same picture.
    SimulatedCameraRenderer renderer(parse_simulated_world(WORLD).value());
    // Renders the same picture with a renderer of its own, and the service's frame must match it
    // byte for byte.
    std::vector<std::uint8_t> expected(20 * 15 * 4);
    const ProjectorPicture picture{capture.picture.data(), 16, 12, 64};
    renderer.render(std::span(&picture, 1), {expected.data(), 20, 15, 80});
    EXPECT_EQ(frame->width, 20u);
    // 20 pixels × 4 bytes is 80, so frames carry no row padding.
    EXPECT_EQ(frame->row_pitch, 80u);
    EXPECT_EQ(frame->pixels, expected);

    // A display capture that ends ends the camera with its reason.
    *capture.ended = true;
    // Waits up to about a second for the camera thread to notice that the display ended.
    for (int i = 0; i < 500 && !session.value()->finished(); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(session.value()->finished());
    EXPECT_EQ(session.value()->end_error(), "display lost");
}

TEST_F(SimulatedCameraService, ManualExposureAndGainChangeWhileItFilms) {
    // An empty mode is passed here, and the session still opens.
    auto session = cameras().open_camera(SIMULATED_CAMERA_ID, {}, {}, Waker());
    ASSERT_TRUE(session) << session.error();
    // 5 ms against 10 ms as 1, and the lowest gain: half the world's light.
    SimulatedWorld darker = parse_simulated_world(WORLD).value();
    // Mirrors the controls set below: exposure 0.5 for 5 ms, gain 1.0 for the lowest gain.
    darker.camera.exposure = 0.5;
    darker.camera.gain = 1.0;
    SimulatedCameraRenderer renderer(darker);
    std::vector<std::uint8_t> expected(20 * 15 * 4);
    const ProjectorPicture picture{capture.picture.data(), 16, 12, 64};
    renderer.render(std::span(&picture, 1), {expected.data(), 20, 15, 80});

    // The third control is left unset.
    ASSERT_TRUE(session.value()->set_controls({5.0, 0.0, std::nullopt}));
    bool changed = false;
    // Frames already rendered with the old controls may arrive first, so it keeps taking frames
    // until one matches the darker rendering exactly, or 1000 rounds pass.
    for (int i = 0; i < 1000 && !changed; ++i, std::this_thread::sleep_for(2ms))
        if (const auto frame = session.value()->take_latest_frame())
            changed = frame->pixels == expected;
    EXPECT_TRUE(changed);
    session.value()->stop();
}

TEST_F(SimulatedCameraService, AWorldThatCannotBeFilmedSaysWhy) {
    // The fake desktop has no display labelled 3 · Gone, so opening fails with a message that
    // names it.
    write_world(R"({"surface": {}, "projectors": [{"display": "3 · Gone"}], "camera": {}})");
    auto opened = cameras().open_camera(SIMULATED_CAMERA_ID, {}, {}, Waker());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "The simulated camera's projector display 3 · Gone is not connected.");

    // Broken JSON still leaves the simulated camera in the list, only without modes, and opening
    // it reports the parse error.
    write_world("{");
    const auto listed = cameras().list_cameras();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed.value().back().modes.empty());  // listed, without modes
    opened = cameras().open_camera(SIMULATED_CAMERA_ID, {}, {}, Waker());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "The simulated camera's world is not valid JSON.");

    // Other ids go to the system's cameras.
    EXPECT_TRUE(cameras().open_camera("usb-1", real_cameras.devices[0].modes[0], {}, Waker()));
    // The scripted service records which id it was asked to open.
    EXPECT_EQ(real_cameras.opened_id, "usb-1");
}

}  // namespace
}  // namespace lumivane
