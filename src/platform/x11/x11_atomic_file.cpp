// Atomic file replacement on POSIX systems: a flushed temporary file beside the file being
// replaced, renamed over it, and the directory synced so that the rename survives a power loss.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

constexpr int NAME_ATTEMPTS = 128;
constexpr int RANDOM_CHARACTERS = 6;
// The same bound the kernel puts on a chain of symbolic links.
constexpr int MAX_LINK_HOPS = 40;

std::string os_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string random_temporary_name(std::mt19937& random) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string name = ".tmp";
    for (int i = 0; i < RANDOM_CHARACTERS; ++i)
        name += ALPHABET[pick(random)];
    return name;
}

// Runs each system call of one save, unless the fault seam makes it fail; -1 with errno set then.
class SaveCalls {
  public:
    explicit SaveCalls(const SaveFault& fault) : fault_(fault) {}

    int create(const fs::path& path) {
        if (injected(SaveCall::Create))
            return -1;
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    ssize_t write(int fd, std::string_view bytes) {
        if (injected(SaveCall::Write))
            return -1;
        return ::write(fd, bytes.data(), bytes.size());
    }
    int keep_permissions(int fd, mode_t mode) {
        if (injected(SaveCall::KeepPermissions))
            return -1;
        return ::fchmod(fd, mode);
    }
    int flush(int fd) {
        if (injected(SaveCall::Flush))
            return -1;
        return ::fsync(fd);
    }
    int close(int fd) {
        // The descriptor is released even when the close is made to fail, as the kernel does.
        if (injected(SaveCall::Close)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return ::close(fd);
    }
    int rename(const fs::path& from, const fs::path& to) {
        if (injected(SaveCall::Rename))
            return -1;
        return ::rename(from.c_str(), to.c_str());
    }
    int sync_directory(const fs::path& directory) {
        if (injected(SaveCall::SyncDirectory))
            return -1;
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const int synced = ::fsync(fd);
        ::close(fd);
        return synced;
    }

  private:
    bool injected(SaveCall call) const {
        const int error = fault_ ? fault_(call) : 0;
        if (error == 0)
            return false;
        errno = error;
        return true;
    }

    const SaveFault& fault_;
};

// The file a save replaces: `target`, or for a symbolic link the file at the end of its chain
// (which need not exist yet).
Result<fs::path> file_to_replace(fs::path target) {
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error)))
            return target;
        const fs::path link = fs::read_symlink(target, error);
        if (error)
            return make_error("could not follow the symbolic link: " + error.message());
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return make_error("could not follow the symbolic link: " + os_text(ELOOP));
}

struct Ownership {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

std::optional<Ownership> existing_ownership(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return Ownership{static_cast<mode_t>(status.st_mode & 07777), status.st_uid, status.st_gid};
}

}  // namespace

Status replace_file_atomically(const fs::path& target, std::string_view contents,
                               const SaveFault& fault) {
    Result<fs::path> resolved = file_to_replace(target);
    if (!resolved)
        return make_error(resolved.error());
    const fs::path& file = resolved.value();
    const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::optional<Ownership> ownership = existing_ownership(file);
    SaveCalls calls(fault);

    std::mt19937 random(std::random_device{}());
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && fd < 0; ++attempt) {
        temporary = directory / random_temporary_name(random);
        fd = calls.create(temporary);
        if (fd < 0 && errno != EEXIST)
            return make_error(save_failure_text(SaveCall::Create, os_text(errno)));
    }
    if (fd < 0)
        return make_error("too many temporary files exist");

    const auto discard = [&](SaveCall failed) {
        const std::string message = save_failure_text(failed, os_text(errno));
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return make_error(message);
    };
    // Before any byte is written, so that a private file is never readable by others on the way.
    if (ownership) {
        if (calls.keep_permissions(fd, ownership->mode) != 0)
            return discard(SaveCall::KeepPermissions);
        // Only a privileged process may give the file another owner; a group it belongs to is kept
        // where it can be, and the save goes on either way, as the new file is the saver's own.
        if (::fchown(fd, ownership->owner, ownership->group) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), ownership->group);
    }
    for (std::string_view rest = contents; !rest.empty();) {
        const ssize_t written = calls.write(fd, rest);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return discard(SaveCall::Write);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (calls.flush(fd) != 0)
        return discard(SaveCall::Flush);
    const int closed = calls.close(fd);
    fd = -1;
    if (closed != 0)
        return discard(SaveCall::Close);
    if (calls.rename(temporary, file) != 0)
        return discard(SaveCall::Rename);
    (void)calls.sync_directory(directory);
    return ok_status();
}

}  // namespace lumivane
