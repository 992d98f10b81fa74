#include "platform/win32/win32_dialogs.h"

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_com.h"
#include "platform/win32/win32_text.h"

#include <shobjidl.h>

namespace lumivane {
namespace {

HWND hwnd_of(NativeWindow window) {
    return reinterpret_cast<HWND>(window.value);
}

// COM for the calling (interface) thread, apartment-threaded as the shell's dialogs need.
class ComApartment {
  public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // False when the thread was already joined to the multi-threaded apartment.
    bool usable() const { return SUCCEEDED(result_); }

  private:
    HRESULT result_;
};

// "*.png;*.jpg" for {"png", "jpg"}.
std::wstring filter_pattern(const FileFilter& filter) {
    std::wstring pattern;
    for (const std::string& extension : filter.extensions) {
        if (!pattern.empty())
            pattern += L';';
        pattern += L"*." + win32::wide_from_utf8(extension);
    }
    return pattern;
}

// Shows the dialog owned by `parent` with one named filter and file-system items only; the chosen
// file, nothing on cancel or when the dialog cannot be shown.
std::optional<std::filesystem::path> show_file_dialog(IFileDialog& dialog, NativeWindow parent,
                                                      const FileFilter& filter,
                                                      FILEOPENDIALOGOPTIONS extra_options,
                                                      const std::string& default_name = {}) {
    const std::wstring name = win32::wide_from_utf8(filter.name);
    const std::wstring pattern = filter_pattern(filter);
    const COMDLG_FILTERSPEC file_type{name.c_str(), pattern.c_str()};
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog.GetOptions(&options)))
        return std::nullopt;
    if (FAILED(dialog.SetOptions(options | FOS_FORCEFILESYSTEM | extra_options)))
        return std::nullopt;
    if (FAILED(dialog.SetFileTypes(1, &file_type)))
        return std::nullopt;
    // The name goes in after the file types, which may reset the dialog's fields.
    if (!default_name.empty() &&
        FAILED(dialog.SetFileName(win32::wide_from_utf8(default_name).c_str())))
        return std::nullopt;
    // Cancel answers HRESULT_FROM_WIN32(ERROR_CANCELLED); every failure counts as cancel.
    if (FAILED(dialog.Show(hwnd_of(parent))))
        return std::nullopt;
    win32::ComRef<IShellItem> item;
    if (FAILED(dialog.GetResult(item.put())) || !item)
        return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return std::nullopt;
    std::filesystem::path chosen(path);
    CoTaskMemFree(path);
    return chosen;
}

class Win32Dialogs final : public Dialogs {
  public:
    std::optional<std::filesystem::path> open_file(NativeWindow parent,
                                                   const FileFilter& filter) override {
        const ComApartment com;
        if (!com.usable())
            return std::nullopt;
        win32::ComRef<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))))
            return std::nullopt;
        return show_file_dialog(*dialog.operator->(), parent, filter,
                                FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
    }

    std::optional<std::filesystem::path> save_file(NativeWindow parent, const FileFilter& filter,
                                                   const std::string& default_name) override {
        const ComApartment com;
        if (!com.usable())
            return std::nullopt;
        win32::ComRef<IFileSaveDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()))))
            return std::nullopt;
        return show_file_dialog(*dialog.operator->(), parent, filter,
                                FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST, default_name);
    }

    UnsavedAnswer ask_save_changes(NativeWindow parent, const std::string& title,
                                   const std::string& text) override {
        // Yes saves, No goes on without saving, Cancel (and Escape) stops; Yes is the default
        // button, so an accidental Return keeps the operator's work.
        const int answer = MessageBoxW(hwnd_of(parent), win32::wide_from_utf8(text).c_str(),
                                       win32::wide_from_utf8(title).c_str(),
                                       MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1);
        if (answer == IDYES)
            return UnsavedAnswer::Save;
        return answer == IDNO ? UnsavedAnswer::DontSave : UnsavedAnswer::Cancel;
    }
};

}  // namespace

std::unique_ptr<Dialogs> open_win32_dialogs() {
    return std::make_unique<Win32Dialogs>();
}

}  // namespace lumivane
