#pragma once
// The application: its root object (App), the console and the start-up of both.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "console/console_app.h"
#include "console/theme.h"
#include "base/result.h"
#include "framework/framework.h"

namespace lumivane {

// Shown when the framework could not bring up the OpenGL device (one line, no full stop).
inline constexpr const char* GPU_REQUIRED_MESSAGE =
    "Lumivane needs a graphics device with OpenGL 3.3";

// The console window: "Lumivane", 1060 x 680 points, at least 780 x 500, the embedded icon,
// black clear colour.
framework::RunOptions console_options();

// The framework's application factory: fonts and theme, the GPU check, the console handle check,
// then the App with its renderer, display list, first assignment and saved snapshot; last, the
// project file given, opened as "Open…" opens it (a failure only sets the status line), and remote
// control when the options turn it on (a failure to listen only sets the status line).
Result<std::unique_ptr<framework::Application>> create_app(
    framework::CreationContext& creation,
    const std::optional<std::filesystem::path>& project_file = std::nullopt,
    const RemoteOptions& remote = {});

}  // namespace lumivane
