#pragma once
// The App inside the GUI framework: the platform services, the OpenGL renderer, the console panels
// and one framework window per requested window.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "app/app.h"
#include "console/console.h"
#include "console/gl_render_port.h"
#include "console/theme.h"
#include "base/result.h"
#include "framework/framework.h"
#include "platform/platform.h"

namespace lumivane {

// The clock and the framework's thread-safe repaint handle.
class FrameworkHost final : public AppHost {
  public:
    explicit FrameworkHost(framework::Repainter repainter, Waker waker)
        : repainter_(std::move(repainter)), waker_(std::move(waker)) {}
    Clock::time_point now() const override { return Clock::now(); }
    std::chrono::system_clock::time_point calendar_now() const override {
        return std::chrono::system_clock::now();
    }
    void request_repaint(std::chrono::milliseconds delay) override;
    Waker waker() const override { return waker_; }

  private:
    framework::Repainter repainter_;
    Waker waker_;
};

class ConsoleApplication final : public framework::Application {
  public:
    // Runs after each App update with the same context; tests use it to drive and observe the
    // program.
    using FrameHook = std::function<void(App&, framework::Context&)>;

    ConsoleApplication(std::unique_ptr<Platform> platform, std::unique_ptr<GlRenderPort> renderer,
                       framework::Context& context, NativeWindow console_window, Fonts fonts);

    void update(framework::Context& context) override;
    // The console moved to a display of another scale: its fonts are made again for it.
    void display_scale_changed(framework::Context& context, float scale) override;

    App& app() { return *app_; }
    const ConsoleMemory& console_memory() const { return memory_; }
    void set_frame_hook(FrameHook hook) { hook_ = std::move(hook); }

  private:
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<GlRenderPort> renderer_;
    FrameworkHost host_;
    std::unique_ptr<App> app_;
    Fonts fonts_;
    ConsoleMemory memory_;
    std::set<std::uint64_t>
        click_through_windows_;  // identities made click-through while they stay open
    FrameHook hook_;
};

// Start-up after fonts, theme and the console checks: the platform services, the renderer, the App
// with its defaults, the alignment pattern, the display list, the first output's display and the
// saved snapshot. The global shortcuts are registered by the platform's listener before the first
// frame; F8 and F9 in the console work either way.
Result<std::unique_ptr<ConsoleApplication>> create_console_application(
    framework::CreationContext& creation, Fonts fonts);

}  // namespace lumivane
