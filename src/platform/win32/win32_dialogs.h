#pragma once
// The file and message dialogs on Windows: the common item dialogs (IFileOpenDialog,
// IFileSaveDialog) and MessageBoxW, each owned by the parent window.

#include <memory>

#include "platform/dialogs.h"

namespace lumivane {

std::unique_ptr<Dialogs> open_win32_dialogs();

}  // namespace lumivane
