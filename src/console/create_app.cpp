/*
 * Supplies the console's window options and the factory that builds the application. The factory
 * installs fonts and theme, fails with an error when there is no GPU or no root window handle, and
 * builds the console application. It then either opens the given project file or recovers unsaved
 * work, and turns on remote control when asked.
 */
#include "console/create_app.h"

#include <utility>

#include "console/icon.h"
#include "framework/native_services.h"

namespace lumivane {

framework::RunOptions console_options() {
    framework::RunOptions options;
    options.app_name = "Lumivane";
    options.inner_size = ImVec2(1060.0f, 680.0f);
    options.min_inner_size = ImVec2(780.0f, 500.0f);
    options.icon = app_icon();
    options.clear_colour = ImVec4(0.0f, 0.0f, 0.0f, 1.0f);
    return options;
}

Result<std::unique_ptr<framework::Application>> create_app(
    framework::CreationContext& creation, const std::optional<std::filesystem::path>& project_file,
    const RemoteOptions& remote) {
    // Fonts and theme are installed before either check, so they are in place even when the
    // factory then returns an error.
    Fonts fonts = install_fonts_and_theme(creation.context, creation.display_scale);
    if (!creation.gpu)
        return make_error(GPU_REQUIRED_MESSAGE);
    if (creation.root_window.value == 0)
        return make_error(framework::native::missing_handle_message());
    auto application = create_console_application(creation, fonts);
    if (!application)
        return make_error(application.error());
    // A project file takes the place of recovery: unsaved work is recovered only when no file is
    // given.
    if (project_file)
        application.value()->app().open_project_file(*project_file);
    else
        application.value()->app().recover_unsaved_work();
    if (remote.enabled)
        application.value()->app().configure_remote(remote);
    // Moves the console application out of the result into a pointer to the framework's base
    // application type.
    return std::unique_ptr<framework::Application>(std::move(application).value());
}

}  // namespace lumivane
