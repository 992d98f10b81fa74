// Opening and saving projects, through the dialogs, dropped files and the command line.

#include <utility>

#include "app/app.h"
#include "project/project_file.h"
#include "render/calibration.h"

namespace lumivane {

// ---------------------------------------------------------------------------------------------
// Project files and dialogs

namespace {

// Whether the file's extension is ".lumivane" in any letter case. Compared on the native
// characters: a Windows name need not fit the narrow code page.
bool has_project_extension(const std::filesystem::path& path) {
    // Only the letters A to Z are folded to lower case, and the extension is compared whole, dot
    // included. So "show.LUMIVANE" matches, while "show.lumivane.bak" does not, because its
    // extension is ".bak".
    const auto extension = path.extension().native();
    const std::string wanted = "." + std::string(PROJECT_EXTENSION);
    if (extension.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        auto c = extension[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<decltype(c)>(c - 'A' + 'a');
        if (c != static_cast<decltype(c)>(wanted[i]))
            return false;
    }
    return true;
}

}  // namespace

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             std::string_view extension) {
    // A dot counts only from the second character on, so a leading dot is not taken as an
    // extension. For example, "show" becomes "show." plus the extension, while "show.v2" and
    // ".show.x" are returned as chosen.
    const auto name = chosen.filename().native();
    if (name.find(std::filesystem::path::value_type('.'), 1) != decltype(name)::npos)
        return chosen;
    std::filesystem::path named = chosen;
    named += "." + std::string(extension);
    return named;
}

std::filesystem::path with_project_extension(const std::filesystem::path& chosen) {
    return with_default_extension(chosen, PROJECT_EXTENSION);
}

// Project files open after the discard question. Any other file is taken only while the source is
// the calibration image. Otherwise a hint is shown as a plain status, not an error.
void App::open_dropped_file(const std::filesystem::path& path) {
    if (has_project_extension(path))
        return open_project_file(path);
    if (sources.source_kind == SourceKind::CalibrationImage)
        return load_calibration_image(path);
    set_status(std::string(DROP_HINT), false);
}

// Dialogs sit over the floating alignment window while it is shown, so they do not open behind it.
// If that window cannot be found, the console is used.
NativeWindow App::dialog_parent() {
    if (alignment.alignment_active && alignment.editor.alignment_window_visible) {
        if (const auto window = desktop_.find_own_window(FLOATING_WINDOW_TITLE))
            return *window;
    }
    return console_window_;
}

// Returns true when the current work may be replaced.
bool App::confirm_discard() {
    if (!unsaved())
        return true;
    // Without dialogs the question cannot be asked; refusing would leave no way to close.
    if (!dialogs_)
        return true;
    switch (dialogs_->ask_save_changes(dialog_parent(), std::string(UNSAVED_TITLE),
                                       unsaved_question())) {
        case UnsavedAnswer::Save:
            // Saving may be cancelled in its own dialog or fail to write. Either way the work
            // stays unsaved and the caller must not go on.
            save_project(false);
            return !unsaved();
        case UnsavedAnswer::DontSave:
            // The operator gave up the changes, so their recovery copy goes too.
            drop_recovery();
            return true;
        case UnsavedAnswer::Cancel:
            break;
    }
    return false;
}

std::string App::unsaved_question() const {
    return "Save changes to " + project_name() + " before closing?";
}

// The discard question comes before the file dialog. The read afterwards therefore passes false so
// that the question is not asked a second time.
void App::open_project() {
    if (!dialogs_)
        return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    if (!confirm_discard())
        return;
    const FileFilter filter{std::string(PROJECT_FILTER_NAME), {std::string(PROJECT_EXTENSION)}};
    const auto chosen = dialogs_->open_file(dialog_parent(), filter);
    if (chosen)
        open_read_project(*chosen, false);
}

// A project with a file is written in place unless "save as" was asked. Otherwise the dialog
// proposes the current file's name, or the untitled name for a new project, and adds the project
// extension when none was typed.
void App::save_project(bool save_as) {
    if (project_path && !save_as)
        return save_project_file(*project_path);
    if (!dialogs_)
        return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    std::string default_name(UNTITLED_FILE_NAME);
    if (project_path && !project_path->filename().empty())
        default_name = display_file_name(*project_path);
    const FileFilter filter{std::string(PROJECT_FILTER_NAME), {std::string(PROJECT_EXTENSION)}};
    const auto chosen = dialogs_->save_file(dialog_parent(), filter, default_name);
    if (chosen)
        save_project_file(with_project_extension(*chosen));
}

void App::open_project_file(const std::filesystem::path& path) {
    open_read_project(path, true);
}

// The file is read before anything else. A file that cannot be read leaves the current project and
// its outputs untouched, and no discard question is asked.
void App::open_read_project(const std::filesystem::path& path, bool ask) {
    auto loaded = read_project_file(path);
    if (!loaded)
        return set_status("Could not open project. " + loaded.error(), true);
    if (ask && !confirm_discard())
        return;
    Project opened = std::move(loaded).value();
    // The source is the App's to keep; the project holds it only in the file.
    const std::optional<ProjectSource> source = std::move(opened.source);
    opened.source.reset();
    // The same project is both the current and the saved one, so the opened project starts with no
    // unsaved changes.
    adopt_project(opened, opened, path);
    clear_status();
    restore_source(source, path);
    saved_source = project_source(path);
    // restore_source reports a source it cannot find as an error status. That status is taken
    // here, before the message built below replaces it.
    const std::optional<std::string> source_missing =
        console.status_is_error ? console.status : std::nullopt;
    const std::string outputs = keep_outputs_for_new_project();
    if (!outputs.empty())
        set_status(source_missing.value_or("Project opened.") + " " + outputs, true);
    else if (!source_missing)
        set_saved_state_status("Project opened");
}

// Running outputs go on with the new project's outputs where their displays exist.
void App::adopt_project(Project loaded, Project saved, std::optional<std::filesystem::path> path) {
    // Alignment ends and the old project's outputs are removed from the renderer by id, all before
    // the project is replaced. Those ids belong to the old project. The edit history is forgotten,
    // so undo cannot step back into the old project.
    if (alignment.alignment_active)
        exit_alignment();
    for (const auto& output : project.outputs)
        renderer_.remove_output(output.id);
    alignment.selected_output = 0;
    project = std::move(loaded);
    saved_project = std::move(saved);
    project_path = std::move(path);
    forget_edit_history();
}

// The file gets a copy of the project that carries the source as seen from `path`. The project
// itself keeps no source. A failed validation or write changes nothing, and the file path and
// saved state stay as they were.
void App::save_project_file(const std::filesystem::path& path) {
    Project kept = project;
    kept.source = project_source(path);
    Status written = validate_project(kept);
    if (written)
        written = platform_.replace_file(path, format_project(kept));
    if (!written)
        return set_status("Could not save project. " + written.error(), true);
    project_path = path;
    saved_project = project;
    saved_source = kept.source;
    drop_recovery();
    set_saved_state_status("Project saved");
}

}  // namespace lumivane
