// Atomic file replacement on Windows: a flushed temporary file beside the target, moved over it.

#include "project/atomic_file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

namespace lumivane {
namespace {

// Temporary names drawn before giving up; with 62^6 names a clash is only likely when
// something else floods the directory with such files.
constexpr int temporary_name_attempts = 128;
// WriteFile takes a 32-bit count; larger documents are written in pieces.
constexpr std::size_t largest_write = 1u << 30;

// Gets the system's message text for code, converts it from UTF-16 to UTF-8 and makes it one line:
// trailing breaks and spaces are dropped and inner breaks become spaces. Text the system cannot
// supply becomes "Windows error N".
std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        // The first call only measures the UTF-8 size; the second fills the string. A failed
        // measure gives 0 bytes, which leaves the text empty and leads to the numeric fallback.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the buffer, which is why it is
    // freed with LocalFree.
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

// Must run right after the failing call, before any other API call replaces the thread's last
// error.
std::string last_error_text() { return error_text(GetLastError()); }

// Builds ".tmp" followed by six characters from 62; the range stops at size minus 2 so the array's
// terminating null is never drawn.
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
        // CREATE_NEW fails when the name already exists, so a clash just draws another name. A
        // share mode of 0 keeps anything else from opening the file while it is being written.
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return TemporaryFile{handle, std::move(path)};
        DWORD error = GetLastError();
        // Any failure other than a name clash, such as a missing directory or denied access, stops
        // the search at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return make_error(error_text(error));
    }
    return make_error("too many temporary files exist");
}

// Writes everything and flushes it to the storage device; the error text otherwise.
std::optional<std::string> write_and_flush(HANDLE handle, std::string_view contents) {
    // Writes in pieces of at most 1 GiB and resumes after however much each call wrote; a 3 GiB
    // document takes three full calls.
    while (!contents.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min(contents.size(), largest_write));
        DWORD written = 0;
        if (!WriteFile(handle, contents.data(), chunk, &written, nullptr)) return last_error_text();
        contents.remove_prefix(written);
    }
    // The contents are flushed before the move, so the target is not replaced by a file whose data
    // has not yet reached the device.
    if (!FlushFileBuffers(handle)) return last_error_text();
    return std::nullopt;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path directory = target.parent_path();
    // A bare file name has no parent path, so the current directory is used. The temporary file
    // sits beside the target so the move stays on the same volume.
    if (directory.empty()) directory = ".";
    auto created = create_temporary_file(directory);
    if (!created) return make_error(created.error());
    TemporaryFile temporary = std::move(created).value();

    std::optional<std::string> write_error = write_and_flush(temporary.handle, contents);
    // Closed before either deleting or moving the file, since it was opened without sharing.
    CloseHandle(temporary.handle);
    if (write_error) {
        DeleteFileW(temporary.path.c_str());
        return make_error(*write_error);
    }
    // MOVEFILE_REPLACE_EXISTING replaces an existing target in a single move. Without
    // MOVEFILE_COPY_ALLOWED, the move cannot fall back to copying across volumes.
    if (!MoveFileExW(temporary.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Taken before DeleteFileW, which could replace the last error.
        std::string reason = last_error_text();
        DeleteFileW(temporary.path.c_str());
        return make_error("failed to persist temporary file: " + reason);
    }
    return ok_status();
}

}  // namespace lumivane
