#pragma once
// The application root: owns the open project and draws the console once per frame.

#include <memory>
#include <string>

#include "app/theme.h"
#include "base/result.h"
#include "framework/framework.h"
#include "project/project.h"

namespace lumivane {

// Shown when the framework could not bring up the OpenGL device (one line, no full stop).
inline constexpr const char* GPU_REQUIRED_MESSAGE = "Lumivane needs a graphics device with OpenGL 3.3";
inline constexpr const char* CONSOLE_HANDLE_MESSAGE = "Could not find the Lumivane Windows handle";

class App final : public framework::Application {
public:
    App(Project project, framework::NativeWindow console_window, Fonts fonts);

    void update(framework::Context& context) override;

    const Project& project() const { return project_; }
    framework::NativeWindow console_window() const { return console_window_; }
    // The project differs from the one last saved or opened.
    bool unsaved() const { return project_ != saved_project_; }
    // "{name}{mark}": the file name (or "Untitled") and " *" while unsaved.
    std::string project_label() const;

private:
    void draw_console();

    Project project_;
    Project saved_project_;
    framework::NativeWindow console_window_;
    Fonts fonts_;
};

// The console window: "Lumivane", 1060 x 680 points, at least 780 x 500, the embedded icon,
// black clear colour.
framework::RunOptions console_options();

// The framework's application factory: fonts and theme, the GPU check, the console handle check
// and a new project whose saved snapshot equals it.
Result<std::unique_ptr<framework::Application>> create_app(framework::CreationContext& creation);

}  // namespace lumivane
