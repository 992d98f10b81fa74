#pragma once
// The app windows a capture can choose from, as the system itself tells a capturable top-level
// window.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/capture.h"
#include "platform/win32/win32_api.h"

namespace lumivane::win32 {

// Visible, with a client rectangle, neither a child nor a tool window, of another process.
bool capturable(HWND window);

// Capturable windows with a title that is valid text and not blank, sorted by lower-cased title.
Result<std::vector<AppWindow>> list_app_windows();

// The window's title; nothing when it is not valid text.
std::optional<std::string> window_title(HWND window);

}  // namespace lumivane::win32
