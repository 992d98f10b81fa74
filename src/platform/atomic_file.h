#pragma once
// Replacing a file atomically, as each back end does it (POSIX in x11/, Win32 in win32/); the
// program reaches it through Platform::replace_file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumivane {

// The system calls a save makes, in order. SyncDirectory exists on POSIX only.
enum class SaveCall : std::uint8_t {
    Create,
    KeepPermissions,
    Write,
    Flush,
    Close,
    Rename,
    SyncDirectory
};

// The seam for tests: asked before each system call of a save, it returns the operating system's
// error code (errno on POSIX, a Win32 error code on Windows) the call then fails with, or 0 to let
// the call run.
using SaveFault = std::function<int(SaveCall)>;

// Writes `contents` to a new file named ".tmp" plus six random characters, created exclusively
// beside the file `target` names (a symbolic link is followed to the file it points to, and stays a
// link), gives it the replaced file's permissions (a new file gets 0666 less the umask on POSIX),
// flushes it to the storage device and renames it over that file. On any failure before the rename
// completes, the temporary file is closed and deleted and the target is left untouched. Errors, one
// line each:
//   "too many temporary files exist"                             every attempted temporary name
//   existed; "could not create a temporary file: {reason}"                and likewise "could not
//   keep the file's permissions", "could not write the temporary file", "could not flush the
//   temporary file", "could not close the temporary file", "could not follow the symbolic link",
//   each with the operating system's reason; "failed to persist temporary file: {reason}" the
//   rename failed.
// A failed sync of the directory after the rename is not a failed save: the target already holds
// the whole new document, only the rename's durability across a power loss is in doubt.
// A crash can leave one ".tmp" file behind; it never carries the project extension, so no open
// dialog filtered on projects offers it, and a later save does not reuse it.
// The one-line error of a save whose `call` failed for `reason` (the operating system's text), e.g.
// "could not write the temporary file: No space left on device".
std::string save_failure_text(SaveCall call, std::string_view reason);

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents,
                               const SaveFault& fault = {});

}  // namespace lumivane
