#pragma once
// Replacing a file atomically, as each back end does it (POSIX in x11/, Win32 in win32/); the
// program reaches it through Platform::replace_file.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace lumivane {

// Writes `contents` to a new file named ".tmp" plus six random characters in the directory of
// `target` (the current directory when it has none), created exclusively, flushes it to the storage
// device and renames it over `target`. On any failure after the temporary file was created it is
// closed and deleted and `target` is left untouched. Errors, one line each:
//   "too many temporary files exist"                  every attempted temporary name existed;
//   "failed to persist temporary file: {reason}"      the rename failed;
//   the operating system's text                       creating, writing or flushing failed.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace lumivane
