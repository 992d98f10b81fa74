// Crash recovery: a recovery copy of unsaved work kept in the user's state folder, taken up again
// at the next start, and the end of the program when the system asks for it.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "project/project_file.h"
#include "render/calibration.h"

namespace lumivane {
namespace {

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error("Could not read " + display_file_name(path) + ".");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The copy whose document was written last.
std::optional<RecoveryFiles> newest(const std::vector<RecoveryFiles>& copies) {
    std::optional<RecoveryFiles> found;
    std::filesystem::file_time_type found_time;
    for (const RecoveryFiles& copy : copies) {
        std::error_code failed;
        const auto time = std::filesystem::last_write_time(copy.document, failed);
        if (failed)
            continue;
        if (!found || time > found_time) {
            found = copy;
            found_time = time;
        }
    }
    return found;
}

}  // namespace

void App::recover_unsaved_work() {
    const auto folder = platform_.state_folder();
    if (!folder)
        return;
    std::vector<RecoveryFiles> left = list_recovery_files(folder.value());
    std::erase_if(left, [this](const RecoveryFiles& copy) {
        return platform_.process_running(copy.process_id);
    });
    const std::optional<RecoveryFiles> copy = newest(left);
    if (!copy)
        return;

    const auto fail = [&](const std::string& reason) {
        set_aside_recovery(*copy);
        set_status("Could not recover unsaved changes. " + reason, true);
    };
    const auto note_text = read_text(copy->note);
    if (!note_text)
        return fail(note_text.error());
    const auto note = parse_recovery_note(note_text.value());
    if (!note)
        return fail(note.error());
    auto recovered = read_project_file(copy->document);
    if (!recovered)
        return fail(recovered.error());

    // The changes are shown against the file they belong to; a file that is gone or unreadable
    // leaves them against a new project.
    Project saved = new_project();
    if (note.value().project_path)
        if (auto original = read_project_file(*note.value().project_path))
            saved = std::move(original).value();
    // The show's source comes back as opening the project brings it back.
    Project recovered_project = std::move(recovered).value();
    const std::optional<ProjectSource> source = std::move(recovered_project.source);
    recovered_project.source.reset();
    std::optional<ProjectSource> saved_file_source = std::move(saved.source);
    saved.source.reset();
    adopt_project(std::move(recovered_project), std::move(saved), note.value().project_path);
    restore_source(source, copy->document);
    saved_source = std::move(saved_file_source);
    const std::optional<std::string> source_missing =
        console.status_is_error ? console.status : std::nullopt;

    // The copy becomes this process's own: replaced by its next write, removed when the work is
    // saved or discarded.
    if (const auto own = own_recovery_files()) {
        std::error_code failed;
        std::filesystem::rename(copy->note, own->note, failed);
        if (!failed)
            std::filesystem::rename(copy->document, own->document, failed);
        if (!failed) {
            recovery_.written = recovery_document(own->document);
            recovery_.last_write = host_.now();
        }
    }
    const std::string recovered_text =
        "Recovered unsaved changes from " + local_minute_text(note.value().written) + ".";
    if (source_missing)
        return set_status(recovered_text + " " + *source_missing, true);
    set_status(recovered_text, false);
}

// The image of an image source is kept relative to the copy's folder only where it lies below it,
// so that the copy finds it wherever the copy itself is read from.
Project App::recovery_document(const std::filesystem::path& document) const {
    Project kept = project;
    kept.source = project_source(document);
    return kept;
}

void App::keep_recovery() {
    if (recovery_.closing)
        return;
    if (!unsaved())
        return drop_recovery();
    const Clock::time_point now = host_.now();
    if (recovery_.last_write && now - *recovery_.last_write < RECOVERY_INTERVAL) {
        // Changes made until then are written without waiting for input.
        host_.request_repaint(std::chrono::ceil<std::chrono::milliseconds>(
            *recovery_.last_write + RECOVERY_INTERVAL - now));
        return;
    }
    write_recovery();
}

void App::write_recovery() {
    const auto files = own_recovery_files();
    if (!files)
        return;
    Project document = recovery_document(files->document);
    if (recovery_.written && *recovery_.written == document)
        return;
    recovery_.last_write = host_.now();
    Status written = validate_project(document);
    // The note goes first: a document is only taken up with its note beside it.
    if (written)
        written = platform_.replace_file(
            files->note, format_recovery_note({project_path, host_.calendar_now()}));
    if (written)
        written = platform_.replace_file(files->document, format_project(document));
    if (!written)
        return report_recovery_failure(written.error());
    recovery_.written = std::move(document);
    recovery_.failure_reported = false;
}

void App::drop_recovery() {
    if (!recovery_.written || !recovery_.files)
        return;
    remove_recovery(*recovery_.files);
    recovery_.written.reset();
    recovery_.last_write.reset();
}

std::optional<RecoveryFiles> App::own_recovery_files() {
    if (!recovery_.files) {
        const auto folder = platform_.state_folder();
        if (!folder) {
            recovery_.last_write = host_.now();
            report_recovery_failure(folder.error());
            return std::nullopt;
        }
        recovery_.files = recovery_files(folder.value(), platform_.process_id());
    }
    return recovery_.files;
}

void App::report_recovery_failure(const std::string& reason) {
    if (recovery_.failure_reported)
        return;
    recovery_.failure_reported = true;
    set_status("Could not keep a recovery copy of the unsaved changes. " + reason, true);
}

void App::leave_normally() {
    if (!unsaved())
        drop_recovery();
    recovery_.closing = true;
}

void App::end_on_request() {
    if (ending_)
        return;
    if (unsaved())
        write_recovery();
    else
        drop_recovery();
    stop_everything();
    stop_live_capture();
    recovery_.closing = true;
    ending_ = true;
    termination_->finished();
}

}  // namespace lumivane
