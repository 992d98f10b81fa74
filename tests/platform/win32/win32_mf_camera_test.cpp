// Media Foundation cameras as this build's video input. Wine has no camera devices: there the list
// is empty, opening any id fails with one line, without a crash or a hang, again and again, and
// the "Video input" source asks for a device.

#include <gtest/gtest.h>

#include <string>

#include "app_test_rig.h"
#include "platform/platform.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_mf_camera.h"

namespace lumivane::win32 {
namespace {

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Win32MfCamera, ListsDevicesWithIdsAndNoneUnderWine) {
    const auto cameras = open_mf_cameras(std::make_shared<ThreadKeeper>());
    for (int round = 0; round < 2; ++round) {
        const auto listed = cameras->list_cameras();
        ASSERT_TRUE(listed) << listed.error();
        if (running_under_wine()) {
            EXPECT_TRUE(listed.value().empty());
        }
        for (const CameraDevice& device : listed.value())
            EXPECT_FALSE(device.id.empty()) << device.name;
    }
}

TEST(Win32MfCamera, OpeningADeviceThatIsNotThereFailsInOneLine) {
    const auto cameras = open_mf_cameras(std::make_shared<ThreadKeeper>());
    const CameraMode mode{640, 480, 30, 1, CameraPixelFormat::Yuyv};
    const CameraControls manual{8.0, 0.5, 5000};
    for (const std::string id :
         {"", "\\\\?\\usb#vid_0000&pid_0000#0#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
          "usb-1"}) {
        SCOPED_TRACE(id);
        for (const CameraControls& controls : {CameraControls{}, manual}) {
            const auto opened = cameras->open_camera(id, mode, controls, Waker());
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), "The camera is not connected.");
        }
    }
}

TEST(Win32MfCamera, ThePlatformOffersTheCameras) {
    auto platform = open_platform();
    ASSERT_TRUE(platform) << platform.error();
    CameraService* cameras = platform.value()->cameras();
    ASSERT_NE(cameras, nullptr);
    const auto listed = cameras->list_cameras();
    ASSERT_TRUE(listed) << listed.error();
    if (running_under_wine()) {
        EXPECT_TRUE(listed.value().empty());
    }
}

// The "Video input" source over this build's cameras, as the operator meets it where there is none.
TEST(Win32MfCamera, TheVideoInputSourceAsksForADeviceWhereThereIsNone) {
    if (!running_under_wine())
        GTEST_SKIP() << "a system with cameras";
    const auto cameras = open_mf_cameras(std::make_shared<ThreadKeeper>());
    testing_app::Rig rig(testing_app::three_displays(), true, nullptr, cameras.get());
    App& app = *rig.app;
    app.set_source_kind(SourceKind::VideoInput);
    EXPECT_TRUE(app.sources.cameras.empty());
    EXPECT_FALSE(app.console.status);
    app.start_live_capture();
    EXPECT_FALSE(app.sources.live_capture);
    EXPECT_EQ(app.console.status, "Choose an available video input.");
}

}  // namespace
}  // namespace lumivane::win32
