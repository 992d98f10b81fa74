// The App over the real Win32 back end (on a Wine desktop) with a console window of its own and a
// recording renderer: where the system cannot leave windows out of captures, desktop warping must
// refuse to start with the console's message, before any capture starts.

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_test_rig.h"
#include "platform/forwarding_platform.h"
#include "platform/platform.h"
#include "platform/win32/win32_desktop.h"

namespace lumivane {
namespace {

using testing_app::ManualHost;
using testing_app::RecordingRenderer;

// The system's capture service, counting the captures started through it.
class CountingCapture final : public CaptureService {
  public:
    // Holds a reference; CountedPlatform keeps the real platform in its base class, which outlives
    // this member.
    explicit CountingCapture(CaptureService& real) : real_(real) {}

    Result<std::vector<AppWindow>> list_app_windows() override { return real_.list_app_windows(); }
    bool is_capturable(NativeWindow window) override { return real_.is_capturable(window); }
    std::optional<std::string> window_title(NativeWindow window) override {
        return real_.window_title(window);
    }
    bool can_hide_capture_border() override { return real_.can_hide_capture_border(); }
    // Both start calls count before forwarding, so a start that then fails is counted too.
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& settings,
                                                                  Waker wake) override {
        ++starts;
        return real_.start_display_capture(display, settings, std::move(wake));
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow window,
                                                                 const CaptureSettings& settings,
                                                                 Waker wake) override {
        ++starts;
        return real_.start_window_capture(window, settings, std::move(wake));
    }

    // Every display or window capture started, successful or not.
    int starts = 0;

  private:
    CaptureService& real_;
};

// The real platform with its capture service counted.
class CountedPlatform final : public ForwardingPlatform {
  public:
    explicit CountedPlatform(std::unique_ptr<Platform> platform)
        : ForwardingPlatform(std::move(platform)) {
        // Without a real capture service there is nothing to count, and capture() then answers
        // nullptr.
        if (CaptureService* capture = real().capture())
            counting_.emplace(*capture);
    }

    // Callers get the counting wrapper, so every capture App starts through the platform is
    // counted.
    CaptureService* capture() override { return counting_ ? &*counting_ : nullptr; }

    int capture_starts() const { return counting_ ? counting_->starts : 0; }

  private:
    std::optional<CountingCapture> counting_;
};

class ConsoleWindow {
  public:
    // A visible top-level window handed to App as its console window; a failed creation leaves a
    // null handle, which created() reports.
    ConsoleWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"Lumivane", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                  40, 1060, 680, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr)) {}
    ~ConsoleWindow() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    NativeWindow native() const { return win32::to_native(window_); }
    bool created() const { return window_ != nullptr; }

  private:
    HWND window_;
};

TEST(Win32AppDesktopWarping, WithoutCaptureExclusionNothingStarts) {
    auto opened = open_platform();
    ASSERT_TRUE(opened) << opened.error();
    CountedPlatform platform(std::move(opened).value());
    ASSERT_NE(platform.capture(), nullptr)
        << "no capture service: the count of captures started would prove nothing";
    ConsoleWindow console;
    ASSERT_TRUE(console.created());
    {
        // Where the system can leave a window out of captures, this refusal cannot happen.
        ConsoleWindow probe;
        // The probe is destroyed at the end of this block, before App starts, so only the console
        // is left to be excluded.
        if (platform.desktop().set_display_affinity(probe.native(),
                                                    DisplayAffinity::ExcludedFromCapture))
            GTEST_SKIP() << "this system can exclude windows from capture";
    }

    RecordingRenderer renderer;
    ManualHost host;
    App app(AppServices{platform, renderer, host, console.native()});
    app.start_up();
    std::optional<std::string> projector;
    // The last non-primary display becomes the projector output.
    for (const DisplayInfo& display : app.displays.displays)
        if (!display.primary)
            projector = display.id;
    ASSERT_TRUE(projector) << "the test desktop needs a display besides the primary one";
    app.project.outputs.front().display = *projector;
    app.project.outputs.front().enabled = true;
    // Recorded so the test can tell that toggling uploaded nothing to the renderer.
    const std::size_t uploads_before = renderer.uploads.size();

    app.toggle_desktop_warping();

    // The refusal is reported as an error status on the console, and neither warping nor the
    // outputs become active.
    EXPECT_EQ(app.console.status,
              "Windows could not exclude the Lumivane console from desktop capture.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_FALSE(app.run.desktop_warping);
    EXPECT_FALSE(app.run.outputs_active);
    // No capture started, not even one that failed afterwards.
    EXPECT_EQ(platform.capture_starts(), 0);
    EXPECT_EQ(renderer.uploads.size(), uploads_before);
    // The console's affinity must still be Visible after the refused start.
    const auto affinity = platform.desktop().display_affinity(console.native());
    ASSERT_TRUE(affinity) << affinity.error();
    EXPECT_EQ(affinity.value(), DisplayAffinity::Visible);
}

}  // namespace
}  // namespace lumivane
