/*
 * Connects the framework's per-frame context to the App. ConsoleApplication owns the desktop, the
 * renderer and the repaint host, and it builds the App on them. Each update wraps the context in a
 * short-lived ConsoleFrame, which App::update calls back into for input, close requests, drawing
 * and output windows. create_console_application creates the renderer, then the desktop, and
 * starts the app up only once both exist. Output windows are framework viewports whose paint the
 * renderer prepares before the viewport is shown.
 */
#include "app/console_app.h"

#include <utility>

#include "app/icon.h"
#include "windows/output_windows.h"

namespace lumivane {
namespace {

// The toolkit's services for one console frame.
class ConsoleFrame final : public Frame {
public:
    // Holds only references and is built anew for each update, so everything it refers to must
    // outlive that one call.
    ConsoleFrame(App& app, framework::Context& context, GlRenderPort& renderer, const Fonts& fonts,
                 ConsoleMemory& memory)
        : app_(app), context_(context), renderer_(renderer), fonts_(fonts), memory_(memory) {}

    framework::Input& input() override { return context_.input(); }
    bool close_requested() const override { return context_.close_requested(); }
    void cancel_close() override { context_.cancel_close(); }
    void draw_console() override { lumivane::draw_console(app_, context_, fonts_, memory_); }
    void draw_help() override { draw_help_window(app_); }

    void show_output_window(const OutputWindowRequest& request) override {
        // The display rectangle is in pixels but viewport options take logical points, so it is
        // divided by pixels per point: a 1920-pixel-wide display at 1.5 gives a width of 1280.
        const LogicalRect rect = output_window_request_rect(request.display, context_.root().pixels_per_point);
        framework::ViewportOptions options;
        options.title = request.title;
        options.position = ImVec2{rect.x, rect.y};
        options.inner_size = ImVec2{rect.width, rect.height};
        options.decorations = false;
        options.resizable = false;
        options.level = request.topmost ? framework::WindowLevel::AlwaysOnTop : framework::WindowLevel::Normal;
        // Overlays are created hidden and let the mouse pass through; plain output windows are
        // shown and take the mouse.
        options.visible = !request.overlay;
        options.mouse_passthrough = request.overlay;
        options.taskbar = false;
        options.activate = false;
        options.icon = app_icon();
        // Stays empty when the request has nothing to draw, and then the callback fills only the
        // black background.
        GlRenderPort::PreparedPaint prepared;
        if (request.draw)
            prepared = renderer_.prepare_paint(*request.draw->output, static_cast<std::uint32_t>(request.display.width),
                                               static_cast<std::uint32_t>(request.display.height), request.draw->params);
        const bool overlay = request.overlay;
        context_.show_viewport({request.identity}, options, [&prepared, overlay](framework::Context& window) {
            // A black background with no padding, so the projection can cover the whole window.
            framework::begin_full_window("output", IM_COL32(0, 0, 0, 255), {0.0f, 0.0f});
            if (prepared.paint) {
                const ImVec2 min = ImGui::GetWindowPos();
                const ImVec2 size = ImGui::GetWindowSize();
                window.add_paint(ImGui::GetWindowDrawList(), {min, {min.x + size.x, min.y + size.y}}, prepared.paint,
                                 prepared.content_key);
            }
            // The pointer is hidden over a plain output window but kept over an overlay.
            if (!overlay) window.hide_cursor();
            framework::end_full_window();
        });
    }

private:
    App& app_;
    framework::Context& context_;
    GlRenderPort& renderer_;
    const Fonts& fonts_;
    ConsoleMemory& memory_;
};

}  // namespace

// A zero or negative delay asks for an immediate repaint; any positive delay schedules one after
// that delay.
void FrameworkHost::request_repaint(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) repainter_.request_repaint();
    else repainter_.request_repaint_after(delay);
}

ConsoleApplication::ConsoleApplication(std::unique_ptr<Desktop> desktop, std::unique_ptr<GlRenderPort> renderer,
                                       framework::Repainter repainter, NativeWindow console_window, Fonts fonts)
    : desktop_(std::move(desktop)), renderer_(std::move(renderer)), host_(std::move(repainter)), fonts_(fonts) {
    // The App gets references to objects this class owns, so those objects must stay alive as long
    // as app_.
    app_ = std::make_unique<App>(AppServices{*desktop_, *renderer_, host_, console_window, nullptr, nullptr});
}

void ConsoleApplication::update(framework::Context& context) {
    ConsoleFrame frame(*app_, context, *renderer_, fonts_, memory_);
    app_->update(frame);
    // The optional hook runs after the app's own frame update and sees the same context.
    if (hook_) hook_(*app_, context);
}

Result<std::unique_ptr<ConsoleApplication>> create_console_application(framework::CreationContext& creation,
                                                                       Fonts fonts) {
    // The resource context is made current before the renderer is created, so the GL renderer is
    // created with that context current.
    creation.context.make_resource_context_current();
    auto renderer = GlRenderPort::create();
    if (!renderer) return make_error(renderer.error());
    auto desktop = open_desktop();
    if (!desktop) return make_error(desktop.error());
    auto application = std::make_unique<ConsoleApplication>(
        std::move(desktop).value(), std::move(renderer).value(), creation.context.repainter(),
        NativeWindow{static_cast<std::uintptr_t>(creation.root_window.handle)}, fonts);
    // Start-up runs only when both the renderer and the desktop were created; an earlier failure
    // returns its error instead of an application.
    application->app().start_up();
    return application;
}

}  // namespace lumivane
