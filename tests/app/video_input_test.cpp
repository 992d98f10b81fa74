// The "Video input" source on the fake platform with scripted cameras: listing and choosing a
// device and mode, projecting its frames, a device that goes away, and the refusals.

#include <gtest/gtest.h>

#include "app_test_rig.h"
#include "platform/fake/fake_camera.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using testing_app::Rig;

// Modes compare by value with what the scripted cameras record on open; HD comes first for the
// desk camera, so it is the mode picked before any choice.
const CameraMode HD{1280, 720, 30, 1, CameraPixelFormat::Mjpeg};
const CameraMode VGA{640, 480, 30, 1, CameraPixelFormat::Yuyv};

// The device order and each device's mode order fix the defaults: usb-1 with HD until chosen, and
// usb-2 with VGA, its only mode.
ScriptedCameras two_cameras() {
    ScriptedCameras cameras;
    cameras.devices = {{"usb-1", "Desk Camera", {HD, VGA}}, {"usb-2", "HDMI Capture", {VGA}}};
    return cameras;
}

// Zeroed pixels at four bytes each, with a row stride of width × 4: for example, 64 × 48 gives
// 12288 bytes and a stride of 256. Only the frame's size is checked, never its content.
CapturedFrame frame_of(std::uint32_t width, std::uint32_t height) {
    return {std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4), width, height,
            width * 4};
}

// The device and mode chosen in the console must be the ones passed to the camera on open, and the
// camera's frames must reach the outputs through the capture slot.
TEST(AppVideoInput, ProjectsTheChosenDeviceInTheChosenMode) {
    ScriptedCameras cameras = two_cameras();
    Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::VideoInput);
    ASSERT_EQ(app.sources.cameras.size(), 2u);
    EXPECT_EQ(app.sources.camera_source,
              "usb-1");  // the first device with its first mode until chosen
    EXPECT_EQ(app.sources.camera_mode, HD);

    // Choosing usb-2 takes its only mode, VGA. Going back to usb-1 then needs an explicit VGA
    // choice, because the checks that follow expect VGA rather than usb-1's first mode.
    app.choose_camera("usb-2");
    EXPECT_EQ(app.sources.camera_mode, VGA);
    app.choose_camera("usb-1");
    app.choose_camera_mode(VGA);
    app.start_live_capture();
    ASSERT_TRUE(app.sources.live_capture);
    EXPECT_EQ(cameras.opened_id, "usb-1");
    EXPECT_EQ(cameras.opened_mode, VGA);
    // The session is open but has delivered nothing yet, so the line names no device or size.
    EXPECT_EQ(app.live_source_line(), "Waiting for frames");

    app.toggle_outputs();
    EXPECT_TRUE(app.run.outputs_active);
    // One scripted frame and one frame of the app: its buffer goes back to the session once, its
    // pixels are uploaded to the capture slot, and the single draw reads from that slot.
    cameras.session->frame = frame_of(64, 48);
    rig.run_frame();
    EXPECT_EQ(cameras.session->returned_buffers, 1);
    EXPECT_EQ(rig.renderer.uploads.back().slot, SourceSlot::capture());
    EXPECT_EQ(app.live_source_line(), "Live \xc2\xb7 Desk Camera \xc2\xb7 64 \xc3\x97 48");
    ASSERT_EQ(rig.frame.requests.size(), 1u);
    EXPECT_EQ(rig.frame.requests.front().draw->params.source, SourceSlot::capture());

    // Another source kind stops the camera.
    app.set_source_kind(SourceKind::CalibrationImage);
    // Leaving the video source ends the session and drops the live capture.
    EXPECT_TRUE(*cameras.session_stopped);
    EXPECT_FALSE(app.sources.live_capture);
}

// A session whose device reports the end must close the source and also stop outputs that were
// running, with a status that is not an error.
TEST(AppVideoInput, ADeviceThatGoesAwayClosesTheSourceAndStopsTheOutputs) {
    ScriptedCameras cameras = two_cameras();
    Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::VideoInput);
    app.start_live_capture();
    cameras.session->frame = frame_of(8, 8);
    app.toggle_outputs();
    rig.run_frame();
    ASSERT_TRUE(app.run.outputs_active);
    // Setting the session's end flag lets the next frame of the app find the device gone.
    cameras.session->ended = true;
    rig.run_frame();
    EXPECT_FALSE(app.sources.live_capture);
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status,
              "Outputs stopped. The capture source closed. Select a source to reconnect.");
    EXPECT_FALSE(app.console.status_is_error);
    EXPECT_EQ(app.live_source_line(), "Capture stopped");
}

// Each case scripts one failure: no camera service (a null pointer to the rig), no devices, a
// listing error or an open error. Every case must leave an error status and no capture.
TEST(AppVideoInput, RefusalsAreReportedAndStartNothing) {
    struct Case {
        const char* name;
        bool service = true;
        std::vector<CameraDevice> devices;
        std::optional<std::string> list_error;
        std::optional<std::string> open_error;
        std::string status;
    };
    const std::vector<CameraDevice> one{{"usb-1", "Desk Camera", {HD}}};
    for (const Case& c : {
             Case{"no device",
                  true,
                  {},
                  std::nullopt,
                  std::nullopt,
                  "Choose an available video input."},
             Case{"list fails", true, one, std::string("Permission denied"), std::nullopt,
                  "Could not list video inputs. Permission denied"},
             Case{"mode refused", true, one, std::nullopt,
                  std::string("The camera refused the mode 1280 \xc3\x97 720 \xc2\xb7 30 fps "
                              "\xc2\xb7 MJPEG."),
                  "Could not start capture. The camera refused the mode 1280 \xc3\x97 720 \xc2\xb7 "
                  "30 fps \xc2\xb7 MJPEG."},
             Case{"no camera service",
                  false,
                  {},
                  std::nullopt,
                  std::nullopt,
                  "Could not list video inputs. Video input is not available in this build yet."},
         }) {
        SCOPED_TRACE(c.name);
        ScriptedCameras cameras;
        cameras.devices = c.devices;
        cameras.list_error = c.list_error;
        cameras.open_error = c.open_error;
        Rig rig(testing_app::three_displays(), true, nullptr, c.service ? &cameras : nullptr);
        App& app = *rig.app;
        app.set_source_kind(SourceKind::VideoInput);
        // Selecting the source kind may already report the failure. Starting is attempted only
        // when it did not, which is how the "mode refused" case reaches the open error.
        if (!app.console.status)
            app.start_live_capture();
        EXPECT_FALSE(app.sources.live_capture);
        EXPECT_EQ(app.console.status, c.status);
        EXPECT_TRUE(app.console.status_is_error);
    }
}

TEST(AppVideoInput, ManualControlsReachTheRunningCameraAndTheNextStart) {
    ScriptedCameras cameras = two_cameras();
    Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::VideoInput);
    // Controls set before the start are passed with the open, not applied to the session
    // afterwards, as the empty applied list below shows.
    const CameraControls fixed{8.0, 0.25, 4500};
    app.set_camera_controls(fixed);
    app.start_live_capture();
    ASSERT_TRUE(app.sources.live_capture);
    EXPECT_EQ(cameras.opened_controls, fixed);
    EXPECT_TRUE(cameras.session->applied_controls.empty());

    // While it runs, a change goes to the camera at once, automatic values included.
    const CameraControls brighter{16.0, std::nullopt, 4500};
    // While capture runs, each change is applied to the session at once, and an empty optional (an
    // automatic value) is sent like any other value.
    app.set_camera_controls(brighter);
    ASSERT_EQ(cameras.session->applied_controls.size(), 1u);
    EXPECT_EQ(cameras.session->applied_controls.back(), brighter);
    EXPECT_EQ(app.sources.camera_controls, brighter);

    // A value the camera refuses leaves the controls as they were.
    cameras.session->controls_error = "This camera does not allow a manual white balance.";
    app.set_camera_controls({16.0, std::nullopt, 9000});
    EXPECT_EQ(app.sources.camera_controls, brighter);
    EXPECT_EQ(app.console.status, "This camera does not allow a manual white balance.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_TRUE(app.sources.live_capture);

    // The next start of the same device keeps them; another device starts automatic.
    app.stop_live_capture();
    app.start_live_capture();
    EXPECT_EQ(cameras.opened_controls, brighter);
    app.stop_live_capture();
    app.choose_camera("usb-2");
    EXPECT_EQ(app.sources.camera_controls, CameraControls{});
}

// The preview shows the size of the newest frame only while capture runs. It is empty before the
// first frame and after a stop.
TEST(AppVideoInput, ThePreviewFollowsTheRunningCamerasNewestPicture) {
    ScriptedCameras cameras = two_cameras();
    Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::VideoInput);
    EXPECT_FALSE(app.video_preview());
    app.start_live_capture();
    rig.run_frame();
    EXPECT_FALSE(app.video_preview()) << "no picture before the first frame";

    // Outputs off: the picture is still uploaded for the preview.
    for (const auto& [width, height] : {std::pair{64u, 48u}, std::pair{32u, 18u}}) {
        cameras.session->frame = frame_of(width, height);
        rig.run_frame();
        const auto preview = app.video_preview();
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->width, width);
        EXPECT_EQ(preview->height, height);
        EXPECT_EQ(rig.renderer.uploads.back().slot, SourceSlot::capture());
    }
    EXPECT_FALSE(app.run.outputs_active);

    app.stop_live_capture();
    EXPECT_FALSE(app.video_preview());
}

// The project keeps the device, its mode and the manual controls; a device that is not there
// opens the alignment pattern instead and says so.
TEST(AppVideoInput, TheProjectReopensWithItsDeviceModeAndControls) {
    // The first rig saves the project inside its own scope, so it is gone before the same file is
    // reopened with fresh cameras.
    const CameraControls manual{8.0, 0.5, 4300};
    const auto path = std::filesystem::temp_directory_path() / "lumivane_video_show.lumivane";
    {
        ScriptedCameras cameras = two_cameras();
        Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
        // Real files are needed so that the save and the reopen go through the temporary
        // directory.
        rig.platform.real_files = true;
        rig.app->set_source_kind(SourceKind::VideoInput);
        rig.app->choose_camera("usb-1");
        rig.app->choose_camera_mode(VGA);
        rig.app->set_camera_controls(manual);
        rig.app->save_project_file(path);
    }
    ScriptedCameras cameras = two_cameras();
    Rig rig(testing_app::three_displays(), true, nullptr, &cameras);
    App& app = *rig.app;
    app.open_project_file(path);
    EXPECT_EQ(app.sources.source_kind, SourceKind::VideoInput);
    EXPECT_EQ(cameras.opened_id, "usb-1");
    EXPECT_EQ(cameras.opened_mode, VGA);
    EXPECT_EQ(app.sources.camera_controls, manual);
    // Reopening, including restarting the capture, does not mark the project as changed.
    EXPECT_FALSE(app.unsaved());

    // With no devices listed, the saved usb-1 cannot be found, so opening falls back to the
    // calibration image and says so in the status.
    ScriptedCameras unplugged;
    Rig other(testing_app::three_displays(), true, nullptr, &unplugged);
    other.app->open_project_file(path);
    EXPECT_EQ(other.app->sources.source_kind, SourceKind::CalibrationImage);
    EXPECT_EQ(other.app->console.status,
              "Source not found: the video input usb-1. The alignment pattern is shown.");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumivane
