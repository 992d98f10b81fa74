#pragma once
// The recovery copy of unsaved work: a project document in the user's state folder, named after
// the process that keeps it so that several running instances never overwrite each other's, and
// a note beside it saying which file the work belongs to and when the copy was written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane {

// A copy is written at most this often while the project keeps changing.
inline constexpr std::chrono::seconds RECOVERY_INTERVAL{5};

// The two files of one process's recovery copy.
struct RecoveryFiles {
    std::uint64_t process_id = 0;
    std::filesystem::path document;  // recovery-{id}.lumivane
    std::filesystem::path note;      // recovery-{id}.note
};

RecoveryFiles recovery_files(const std::filesystem::path& folder, std::uint64_t process_id);

// Which file the copy belongs to (none for an untitled project) and when it was written.
struct RecoveryNote {
    std::optional<std::filesystem::path> project_path;
    std::chrono::system_clock::time_point written;
};

// The note as text: "written {seconds since 1970}", a line break, then "project" alone or
// "project {path}" with the path's bytes to the end of the text (so any character a path may hold
// survives).
std::string format_recovery_note(const RecoveryNote& note);
// The note read back; an error naming what is wrong with it.
Result<RecoveryNote> parse_recovery_note(std::string_view text);

// The recovery copies in the folder, by the document's name; an unreadable folder has none.
std::vector<RecoveryFiles> list_recovery_files(const std::filesystem::path& folder);

// Renames both files of a damaged copy to "damaged-" names that no later start takes for a copy
// (adding a number when such a name exists); nothing is deleted. Files that are missing are
// skipped.
void set_aside_recovery(const RecoveryFiles& files);

// Removes both files; a missing file is not an error.
void remove_recovery(const RecoveryFiles& files);

// "2026-12-14 09:05": the calendar time in the local time zone, to the minute.
std::string local_minute_text(std::chrono::system_clock::time_point time);
// "09:05:42": the local time of day, to the second.
std::string local_second_text(std::chrono::system_clock::time_point time);

}  // namespace lumivane
