// Atomic file replacement on Windows: a flushed temporary file beside the target, moved over it.

#include "windows/atomic_file.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "windows/win32/win32_error.h"

namespace lumivane {
namespace {

using win32::last_error_text;
using win32::windows_error_text;

// Temporary names drawn before giving up; with 62^6 names a clash is only likely when
// something else floods the directory with such files.
constexpr int temporary_name_attempts = 128;
// WriteFile takes a 32-bit count; larger documents are written in pieces.
constexpr std::size_t largest_write = 1u << 30;

std::wstring temporary_name(std::mt19937& random) {
    static constexpr wchar_t characters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, std::size(characters) - 2);
    std::wstring name = L".tmp";
    for (int i = 0; i < 6; ++i) name += characters[pick(random)];
    return name;
}

struct TemporaryFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::filesystem::path path;
};

// A new, exclusively created file in `directory`; the error when none could be created.
Result<TemporaryFile> create_temporary_file(const std::filesystem::path& directory) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        std::filesystem::path path = directory / temporary_name(random);
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return TemporaryFile{handle, std::move(path)};
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return make_error(windows_error_text(error));
    }
    return make_error("too many temporary files exist");
}

// Writes everything and flushes it to the storage device; the error text otherwise.
std::optional<std::string> write_and_flush(HANDLE handle, std::string_view contents) {
    while (!contents.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min(contents.size(), largest_write));
        DWORD written = 0;
        if (!WriteFile(handle, contents.data(), chunk, &written, nullptr)) return last_error_text();
        contents.remove_prefix(written);
    }
    if (!FlushFileBuffers(handle)) return last_error_text();
    return std::nullopt;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    auto created = create_temporary_file(directory);
    if (!created) return make_error(created.error());
    TemporaryFile temporary = std::move(created).value();

    std::optional<std::string> write_error = write_and_flush(temporary.handle, contents);
    CloseHandle(temporary.handle);
    if (write_error) {
        DeleteFileW(temporary.path.c_str());
        return make_error(*write_error);
    }
    if (!MoveFileExW(temporary.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::string reason = last_error_text();
        DeleteFileW(temporary.path.c_str());
        return make_error("failed to persist temporary file: " + reason);
    }
    return ok_status();
}

}  // namespace lumivane
