#pragma once
// The operating system's own file and message dialogs, modal to a parent window. Each call
// blocks the interface thread until the dialog closes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace lumivane {

// One named filter, e.g. "Lumivane project" with {"lumivane"}; extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The operator's answer to the unsaved-changes question.
enum class UnsavedAnswer { Save, DontSave, Cancel };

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

    // Save, Don't Save or Cancel; closing the dialog any other way is Cancel.
    virtual UnsavedAnswer ask_save_changes(NativeWindow parent, const std::string& title,
                                           const std::string& text) = 0;
};

// A modal error box with no owner window: `text` with an error icon and one OK button. Blocks
// until it is closed; does nothing where no box can be shown (no display).
void show_error_box(std::string_view caption, std::string_view text);

}  // namespace lumivane
