/*
 * Builds, reads and tidies each process's recovery copy, a document and a note whose names both
 * come from the process id. recovery_files derives the paths, and list_recovery_files finds copies
 * by parsing those names back. format_recovery_note and parse_recovery_note turn the note's two
 * lines into text and back. set_aside_recovery and remove_recovery act on both files. Every
 * filesystem failure is swallowed through an error_code, never thrown.
 */
#include "app/recovery.h"

#include <charconv>
#include <ctime>
#include <system_error>

namespace lumivane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DOCUMENT_PREFIX = "recovery-";
constexpr std::string_view DOCUMENT_EXTENSION = ".lumivane";
constexpr std::string_view NOTE_EXTENSION = ".note";
constexpr std::string_view DAMAGED_PREFIX = "damaged-";
constexpr std::string_view WRITTEN_KEY = "written ";
constexpr std::string_view PROJECT_KEY = "project";

// The process id in "recovery-{id}.lumivane", or nothing for any other name.
std::optional<std::uint64_t> process_of(const std::string& name) {
    // Only "recovery-{digits}.lumivane" passes, so notes and "damaged-" files are never listed as
    // copies.
    if (!name.starts_with(DOCUMENT_PREFIX) || !name.ends_with(DOCUMENT_EXTENSION))
        return std::nullopt;
    const std::string_view digits = std::string_view(name).substr(
        DOCUMENT_PREFIX.size(), name.size() - DOCUMENT_PREFIX.size() - DOCUMENT_EXTENSION.size());
    std::uint64_t id = 0;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars rejects an empty id, signs, trailing characters and values past 64 bits, so
    // "recovery-12x.lumivane" and "recovery-.lumivane" give nothing.
    if (digits.empty() || failed != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return id;
}

// A file name as UTF-8, whatever characters it holds.
std::string name_of(const fs::path& file) {
    // u8string keeps every character of the name as its UTF-8 bytes.
    const std::u8string name = file.filename().u8string();
    return std::string(name.begin(), name.end());
}

void set_aside(const fs::path& file) {
    std::error_code failed;
    // A missing file is skipped; a failed existence check also counts as missing.
    if (!fs::exists(file, failed))
        return;
    const std::string name = name_of(file);
    fs::path target = file.parent_path() / (std::string(DAMAGED_PREFIX) + name);
    // For "recovery-7.note" this tries "damaged-recovery-7.note", then
    // "damaged-2-recovery-7.note", "damaged-3-…", until a free name is found.
    for (int n = 2; fs::exists(target, failed); ++n)
        target =
            file.parent_path() / (std::string(DAMAGED_PREFIX) + std::to_string(n) + "-" + name);
    // A failed rename leaves the file where it was.
    fs::rename(file, target, failed);
}

}  // namespace

RecoveryFiles recovery_files(const fs::path& folder, std::uint64_t process_id) {
    const std::string stem = std::string(DOCUMENT_PREFIX) + std::to_string(process_id);
    return {process_id, folder / (stem + std::string(DOCUMENT_EXTENSION)),
            folder / (stem + std::string(NOTE_EXTENSION))};
}

std::string format_recovery_note(const RecoveryNote& note) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(note.written.time_since_epoch()).count();
    // With written at 90 seconds and no path this gives "written 90\nproject".
    std::string text =
        std::string(WRITTEN_KEY) + std::to_string(seconds) + "\n" + std::string(PROJECT_KEY);
    if (note.project_path) {
        const std::u8string path = note.project_path->u8string();
        text += " " + std::string(path.begin(), path.end());
    }
    return text;
}

Result<RecoveryNote> parse_recovery_note(std::string_view text) {
    const auto line_end = text.find('\n');
    const std::string_view written = text.substr(0, line_end);
    std::int64_t seconds = 0;
    // A note without a line break has no second line, so it is refused even when the time is
    // valid.
    if (line_end == std::string_view::npos || !written.starts_with(WRITTEN_KEY))
        return make_error("The recovery note has no time.");
    const std::string_view digits = written.substr(WRITTEN_KEY.size());
    // Parsed as signed 64-bit, so a negative count of seconds is accepted.
    const auto [end, failed] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (digits.empty() || failed != std::errc{} || end != digits.data() + digits.size())
        return make_error("The recovery note has no time.");
    const std::string_view project = text.substr(line_end + 1);
    if (!project.starts_with(PROJECT_KEY))
        return make_error("The recovery note names no project.");
    RecoveryNote note{std::nullopt,
                      std::chrono::system_clock::time_point(std::chrono::seconds(seconds))};
    const std::string_view path = project.substr(PROJECT_KEY.size());
    if (path.empty())
        return note;
    // After "project" there must be a space and at least one byte. "project " alone and "projectX"
    // are both refused.
    if (path.size() < 2 || path.front() != ' ')
        return make_error("The recovery note names no project.");
    // Everything after the space is taken as the path's UTF-8 bytes, line breaks included.
    note.project_path = fs::path(std::u8string(path.begin() + 1, path.end()));
    return note;
}

std::vector<RecoveryFiles> list_recovery_files(const fs::path& folder) {
    std::vector<RecoveryFiles> found;
    std::error_code failed;
    // An unreadable folder sets `failed` and yields an empty range, so the result is empty.
    for (const auto& entry : fs::directory_iterator(folder, failed)) {
        if (const auto id = process_of(name_of(entry.path())))
            found.push_back(recovery_files(folder, *id));
    }
    return found;
}

void set_aside_recovery(const RecoveryFiles& files) {
    set_aside(files.document);
    set_aside(files.note);
}

void remove_recovery(const RecoveryFiles& files) {
    std::error_code failed;
    // Each removal is tried on its own; a missing or stuck document does not stop the note's
    // removal.
    fs::remove(files.document, failed);
    fs::remove(files.note, failed);
}

namespace {

std::string local_time_text(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // Both formats fit in 32 bytes. Should strftime not fit, the zeroed buffer gives an empty
    // string.
    char text[32] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::string local_minute_text(std::chrono::system_clock::time_point time) {
    return local_time_text(time, "%Y-%m-%d %H:%M");
}

std::string local_second_text(std::chrono::system_clock::time_point time) {
    return local_time_text(time, "%H:%M:%S");
}

}  // namespace lumivane
