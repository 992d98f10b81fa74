/*
 * Replaces a file atomically on POSIX: a new temporary file with a random name beside the target
 * is created exclusively, written in full, fsynced, closed and renamed over the target, then the
 * directory is synced. Any failure after the temporary file exists closes and unlinks it, so the
 * target keeps its old contents.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "windows/atomic_file.h"

namespace lumivane {
namespace {

constexpr int NAME_ATTEMPTS = 128;
constexpr int RANDOM_CHARACTERS = 6;

std::string os_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string random_temporary_name(std::mt19937& random) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating NUL, so indices run from 0 to 61 over the 62 letters and
    // digits.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string name = ".tmp";
    for (int i = 0; i < RANDOM_CHARACTERS; ++i) name += ALPHABET[pick(random)];
    return name;
}

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            // A write interrupted by a signal before writing anything is retried.
            if (errno == EINTR) continue;
            return false;
        }
        // Short writes are normal; the rest is written on the next pass.
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable. The target is already replaced at this point, so a directory that
// cannot be synced (some file systems refuse) is not reported as a failed save.
void sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::mt19937 random(std::random_device{}());
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
        temporary = directory / random_temporary_name(random);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash draws another name; any other error ends the attempt.
        if (fd < 0 && errno != EEXIST) return make_error(os_text(errno));
    }
    if (fd < 0) return make_error("too many temporary files exist");

    const auto discard = [&](const std::string& message) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return make_error(message);
    };
    if (!write_all(fd, contents) || ::fsync(fd) != 0) return discard(os_text(errno));
    const int closed = ::close(fd);
    // Marked closed before the check, so discard does not close the descriptor a second time.
    fd = -1;
    if (closed != 0) return discard(os_text(errno));
    // rename within one directory replaces the target in one step.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return discard("failed to persist temporary file: " + os_text(errno));
    }
    sync_directory(directory);
    return ok_status();
}

}  // namespace lumivane
