// Atomic file replacement on Windows: a flushed temporary file beside the file being replaced,
// moved over it.

#include "platform/atomic_file.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "platform/win32/win32_error.h"

namespace lumivane {
namespace {

using win32::last_error_text;

// Temporary names drawn before giving up; with 62^6 names a clash is only likely when
// something else floods the directory with such files.
constexpr int temporary_name_attempts = 128;
// WriteFile takes a 32-bit count; larger documents are written in pieces.
constexpr std::size_t largest_write = 1u << 30;
// The attributes a replaced file passes on; read-only is not among them, as a read-only target is
// not replaced at all (the move is refused).
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring temporary_name(std::mt19937& random) {
    static constexpr wchar_t characters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, std::size(characters) - 2);
    std::wstring name = L".tmp";
    for (int i = 0; i < 6; ++i)
        name += characters[pick(random)];
    return name;
}

// Runs each system call of one save, unless the fault seam makes it fail; the call's failure value
// with the injected code as the last error then.
class SaveCalls {
  public:
    explicit SaveCalls(const SaveFault& fault) : fault_(fault) {}

    HANDLE create(const std::filesystem::path& path) {
        if (injected(SaveCall::Create))
            return INVALID_HANDLE_VALUE;
        return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    BOOL keep_attributes(HANDLE handle, DWORD attributes) {
        if (injected(SaveCall::KeepPermissions))
            return FALSE;
        FILE_BASIC_INFO info{};
        info.FileAttributes = attributes;
        return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
    }
    BOOL write(HANDLE handle, const char* data, DWORD size, DWORD* written) {
        if (injected(SaveCall::Write))
            return FALSE;
        return WriteFile(handle, data, size, written, nullptr);
    }
    BOOL flush(HANDLE handle) {
        if (injected(SaveCall::Flush))
            return FALSE;
        return FlushFileBuffers(handle);
    }
    BOOL close(HANDLE handle) {
        // The handle is released even when the close is made to fail.
        if (injected(SaveCall::Close)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            SetLastError(error);
            return FALSE;
        }
        return CloseHandle(handle);
    }
    BOOL rename(const std::filesystem::path& from, const std::filesystem::path& to) {
        if (injected(SaveCall::Rename))
            return FALSE;
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }

  private:
    bool injected(SaveCall call) const {
        const int error = fault_ ? fault_(call) : 0;
        if (error == 0)
            return false;
        SetLastError(static_cast<DWORD>(error));
        return true;
    }

    const SaveFault& fault_;
};

// The file a save replaces: `target`, or for a symbolic link the file at the end of its chain.
// A link to a file that does not exist yet is replaced itself: there is no final path to ask for.
std::filesystem::path file_to_replace(const std::filesystem::path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return target;
    HANDLE handle =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return target;
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_path.size()) {
        final_path.resize(length);
        length = GetFinalPathNameByHandleW(handle, final_path.data(),
                                           static_cast<DWORD>(final_path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= final_path.size())
        return target;
    final_path.resize(length);
    return final_path;
}

struct TemporaryFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::filesystem::path path;
};

// A new, exclusively created file in `directory`; the error when none could be created.
Result<TemporaryFile> create_temporary_file(const std::filesystem::path& directory,
                                            SaveCalls& calls) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        std::filesystem::path path = directory / temporary_name(random);
        HANDLE handle = calls.create(path);
        if (handle != INVALID_HANDLE_VALUE)
            return TemporaryFile{handle, std::move(path)};
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return make_error(
                save_failure_text(SaveCall::Create, win32::windows_error_text(error)));
        }
    }
    return make_error("too many temporary files exist");
}

// Gives the file the replaced file's attributes, writes everything and flushes it to the storage
// device; the error text otherwise.
std::optional<std::string> fill(HANDLE handle, std::optional<DWORD> attributes,
                                std::string_view contents, SaveCalls& calls) {
    if (attributes && !calls.keep_attributes(handle, *attributes)) {
        return save_failure_text(SaveCall::KeepPermissions, last_error_text());
    }
    while (!contents.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min(contents.size(), largest_write));
        DWORD written = 0;
        if (!calls.write(handle, contents.data(), chunk, &written)) {
            return save_failure_text(SaveCall::Write, last_error_text());
        }
        contents.remove_prefix(written);
    }
    if (!calls.flush(handle))
        return save_failure_text(SaveCall::Flush, last_error_text());
    return std::nullopt;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents,
                               const SaveFault& fault) {
    const std::filesystem::path file = file_to_replace(target);
    std::filesystem::path directory = file.parent_path();
    if (directory.empty())
        directory = ".";
    std::optional<DWORD> attributes;
    if (const DWORD existing = GetFileAttributesW(file.c_str());
        existing != INVALID_FILE_ATTRIBUTES) {
        attributes =
            (existing & kept_attributes) ? (existing & kept_attributes) : FILE_ATTRIBUTE_NORMAL;
    }
    SaveCalls calls(fault);
    auto created = create_temporary_file(directory, calls);
    if (!created)
        return make_error(created.error());
    TemporaryFile temporary = std::move(created).value();

    std::optional<std::string> error = fill(temporary.handle, attributes, contents, calls);
    if (!calls.close(temporary.handle) && !error)
        error = save_failure_text(SaveCall::Close, last_error_text());
    if (!error && !calls.rename(temporary.path, file))
        error = save_failure_text(SaveCall::Rename, last_error_text());
    if (error) {
        DeleteFileW(temporary.path.c_str());
        return make_error(*error);
    }
    return ok_status();
}

}  // namespace lumivane
