#include "app/app.h"

#include <utility>

#include "app/icon.h"

namespace lumivane {

namespace {

// The kind of native handle the console window must have on this platform.
#ifdef _WIN32
constexpr framework::NativeKind CONSOLE_WINDOW_KIND = framework::NativeKind::Win32;
#else
constexpr framework::NativeKind CONSOLE_WINDOW_KIND = framework::NativeKind::X11;
#endif

}  // namespace

App::App(Project project, framework::NativeWindow console_window, Fonts fonts)
    : project_(std::move(project)),
      saved_project_(project_),
      console_window_(console_window),
      fonts_(fonts) {}

std::string App::project_label() const { return std::string("Untitled") + (unsaved() ? " *" : ""); }

void App::update(framework::Context&) { draw_console(); }

void App::draw_console() {
    framework::begin_full_window("console", PANEL_FILL, WINDOW_MARGIN);
    ImGui::PushFont(fonts_.small);
    ImGui::PushStyleColor(ImGuiCol_Text, WEAK_TEXT_COLOUR);
    ImGui::TextUnformatted(project_label().c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    framework::end_full_window();
}

framework::RunOptions console_options() {
    framework::RunOptions options;
    options.app_name = "Lumivane";
    options.inner_size = ImVec2(1060.0f, 680.0f);
    options.min_inner_size = ImVec2(780.0f, 500.0f);
    options.icon = app_icon();
    options.clear_colour = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    return options;
}

Result<std::unique_ptr<framework::Application>> create_app(framework::CreationContext& creation) {
    Fonts fonts = install_fonts_and_theme(creation.context);
    if (!creation.gpu) return make_error(GPU_REQUIRED_MESSAGE);
    if (creation.root_window.kind != CONSOLE_WINDOW_KIND || creation.root_window.handle == 0)
        return make_error(CONSOLE_HANDLE_MESSAGE);
    // The renderer, the global stop shortcut, the display list and the first output's display
    // assignment are created here, before the saved snapshot is taken, as they arrive.
    return std::unique_ptr<framework::Application>(
        std::make_unique<App>(new_project(), creation.root_window, fonts));
}

}  // namespace lumivane
