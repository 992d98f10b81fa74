/*
 * Connects the App to the GUI framework for each frame. `ConsoleApplication::update` builds a
 * fresh `ConsoleFrame` and hands it to `App::update`, which calls back into it to draw the
 * console, the help window and the floating alignment panels, and to show each requested window as
 * a framework viewport. After the update, window identities that were not requested are dropped
 * from the click-through set, which outlives the frame, and the loop end, root title and test hook
 * follow. `create_console_application` makes the renderer, then the platform, then the App, and
 * starts the App up.
 */
#include "console/console_app.h"

#include <cstdlib>
#include <utility>

#if defined(LUMIVANE_HAS_SIMULATED_CAMERA)
#include "camera/simulated_camera.h"
#endif
#include "console/icon.h"
#include "console/window_frame_adapter.h"
#include "app/output_windows.h"

namespace lumivane {
namespace {

// Converts the request's rect with the root window's pixels per point; `decorated` alone decides
// resizing, minimum size, taskbar, activation and scale following.
framework::ViewportOptions window_options(const WindowRequest& request,
                                          float root_pixels_per_point) {
    const LogicalRect rect = output_window_request_rect(request.rect, root_pixels_per_point);
    framework::ViewportOptions options;
    options.title = request.title;
    // An unplaced window keeps the options' default position.
    if (request.placed)
        options.position = ImVec2{rect.x, rect.y};
    options.inner_size = ImVec2{rect.width, rect.height};
    options.decorations = request.decorated;
    options.resizable = request.decorated;
    if (request.decorated)
        options.min_inner_size = ImVec2{request.min_size.x, request.min_size.y};
    options.level =
        request.topmost ? framework::WindowLevel::AlwaysOnTop : framework::WindowLevel::Normal;
    options.visible = request.visible;
    options.taskbar = request.decorated;
    options.activate = request.decorated;
    options.follow_display_scale = request.decorated;  // a window of widgets reads like the console
    options.icon = app_icon();
    return options;
}

// The toolkit's services for one frame of the program.
class ConsoleFrame final : public FrameServices {
  public:
    ConsoleFrame(App& app, framework::Context& context, GlRenderPort& renderer, const Fonts& fonts,
                 ConsoleMemory& memory, std::set<std::uint64_t>& click_through)
        : app_(app),
          context_(context),
          renderer_(renderer),
          fonts_(fonts),
          memory_(memory),
          click_through_(click_through),
          console_(context, renderer) {}

    WindowFrame& console() override { return console_; }
    void cancel_close() override { context_.cancel_close(); }
    // The capture texture is fetched before drawing so the video input preview shows this frame's
    // source; the auto-align texture is only refreshed while its panel is open.
    void draw_console(AppRequests& asks) override {
        memory_.live_source_texture = renderer_.source_texture(SourceSlot::capture()).value_or(0);
        lumivane::draw_console(app_, asks, context_, fonts_, memory_);
        if (app_.auto_align.panel_open) {
            memory_.auto_align_texture =
                renderer_.source_texture(auto_align_preview_slot()).value_or(0);
            draw_auto_align_panel(app_, asks, memory_);
        }
    }
    void draw_help(AppRequests& asks) override { draw_help_window(app_, asks); }
    RectF draw_alignment_panels(WindowFrame&, AppRequests& asks) override {
        return draw_floating_window_panels(app_, asks, fonts_, memory_);
    }
    // `widget_held_` covers items held in any shown window this frame; `IsAnyItemActive` covers
    // the current one.
    bool widget_held() const override { return widget_held_ || ImGui::IsAnyItemActive(); }

    void show_window(const WindowRequest& request, const WindowContent& content) override {
        // Recording the identity keeps its click-through entry alive in `forget_closed_windows`.
        requested_.insert(request.identity);
        const framework::ViewportId id{request.identity};
        context_.show_viewport(
            id, window_options(request, context_.root().pixels_per_point),
            [this, &content](framework::Context& window) {
                framework::begin_full_window("window", IM_COL32(0, 0, 0, 255), {0.0f, 0.0f});
                FrameworkWindowFrame frame(window, renderer_);
                content(frame);
                // An active item in this window counts as a held widget for the whole frame.
                if (ImGui::IsAnyItemActive())
                    widget_held_ = true;
                frame.finish();
                framework::end_full_window();
            });
        // Called after `show_viewport` because the native window must exist; if it does not yet,
        // the attempt repeats on the next frame's request.
        if (request.click_through)
            make_click_through(id);
    }

    // Windows that were not requested this frame are closed by the toolkit: forget them.
    void forget_closed_windows() {
        // Runs after the App's update, when `requested_` holds every window shown this frame.
        std::erase_if(click_through_,
                      [this](std::uint64_t id) { return !requested_.contains(id); });
    }

  private:
    // Once per window, right after the toolkit created it.
    void make_click_through(framework::ViewportId id) {
        if (click_through_.contains(id.value))
            return;
        const auto window = context_.viewport(id);
        if (!window || !window->native.value)
            return;
        // The identity is stored only on success, so a failed attempt is retried on later frames.
        if (app_.desktop().set_click_through(window->native))
            click_through_.insert(id.value);
    }

    App& app_;
    framework::Context& context_;
    GlRenderPort& renderer_;
    const Fonts& fonts_;
    ConsoleMemory& memory_;
    std::set<std::uint64_t>& click_through_;
    std::set<std::uint64_t> requested_;
    bool widget_held_ = false;
    FrameworkWindowFrame console_;
};

}  // namespace

// A zero or negative delay asks for an immediate repaint.
void FrameworkHost::request_repaint(std::chrono::milliseconds delay) {
    if (delay.count() <= 0)
        repainter_.request_repaint();
    else
        repainter_.request_repaint_after(delay);
}

ConsoleApplication::ConsoleApplication(std::unique_ptr<Platform> platform,
                                       std::unique_ptr<GlRenderPort> renderer,
                                       framework::Context& context, NativeWindow console_window,
                                       Fonts fonts)
    : platform_(std::move(platform)),
      renderer_(std::move(renderer)),
      host_(context.repainter(), context.waker()),
      fonts_(fonts) {
    // The App is built in the body, after `platform_`, `renderer_` and `host_` are initialised,
    // from references to them.
    app_ = std::make_unique<App>(AppServices{*platform_, *renderer_, host_, console_window});
}

void ConsoleApplication::update(framework::Context& context) {
    // The frame's `requested_` and `widget_held_` start empty each update, while `memory_` and
    // `click_through_windows_` persist across frames.
    ConsoleFrame frame(*app_, context, *renderer_, fonts_, memory_, click_through_windows_);
    app_->update(frame);
    frame.forget_closed_windows();
    if (app_->ending())
        context.end_loop();
    context.set_root_title(app_->window_title());
    // The hook runs last, so it observes the frame's title and any end of loop.
    if (hook_)
        hook_(*app_, context);
}

Result<std::unique_ptr<ConsoleApplication>> create_console_application(
    framework::CreationContext& creation, Fonts fonts) {
    // The renderer is created with the framework's resource context current.
    creation.context.make_resource_context_current();
    auto renderer = GlRenderPort::create();
    // A renderer failure returns before the platform is opened.
    if (!renderer)
        return make_error(renderer.error());
    auto platform = open_platform();
    if (!platform)
        return make_error(platform.error());
    std::unique_ptr<Platform> services = std::move(platform).value();
#if defined(LUMIVANE_HAS_SIMULATED_CAMERA)
    // A world file switches the simulated camera on, beside the system's cameras.
    if (const char* world = std::getenv(SIMULATED_CAMERA_VARIABLE); world && *world)
        services = add_simulated_camera(std::move(services), world);
#endif
    auto application =
        std::make_unique<ConsoleApplication>(std::move(services), std::move(renderer).value(),
                                             creation.context, creation.root_window, fonts);
    // Start-up runs once, before the first update.
    application->app().start_up();
    return application;
}

void ConsoleApplication::display_scale_changed(framework::Context&, float scale) {
    // The whole font set is replaced by one built for the new scale.
    fonts_ = rebuild_fonts(scale);
}

}  // namespace lumivane
