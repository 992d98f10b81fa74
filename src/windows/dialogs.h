#pragma once
// The operating system's own file and message dialogs, modal to a parent window. Each call
// blocks the interface thread until the dialog closes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "windows/desktop.h"

namespace lumivane {

// One named filter, e.g. "Lumivane project" with {"lumivane"}; extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The chosen file, nothing on cancel.
    virtual std::optional<std::filesystem::path> open_file(NativeWindow parent,
                                                           const FileFilter& filter) = 0;

    // The chosen file name (not yet given an extension), nothing on cancel.
    virtual std::optional<std::filesystem::path> save_file(NativeWindow parent,
                                                           const FileFilter& filter,
                                                           const std::string& default_name) = 0;

    // True only when the operator answers Yes.
    virtual bool ask_yes_no(NativeWindow parent, const std::string& title,
                            const std::string& text) = 0;
};

}  // namespace lumivane
