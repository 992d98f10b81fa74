// MPCDI export of the enabled outputs and import of a file's regions as new outputs.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "app/app.h"
#include "mpcdi/mpcdi_import.h"
#include "project/project_file.h"
#include "render/calibration.h"
#include "render/pixel_math.h"

namespace lumivane {
namespace {

// The local time as the file's date, "yyyy-MM-dd HH:mm:ss".
std::string file_date() {
    const std::time_t now = std::time(nullptr);
    // If localtime fails, this fixed text stays as the date.
    char text[32] = "1970-01-01 00:00:00";
    if (const std::tm* local = std::localtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

}  // namespace

void App::export_mpcdi() {
    if (!dialogs_)
        return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    // The suggested name is the project's stem, or "Untitled" when no project file is set. For
    // example, a project at "shows/stage.x" suggests "stage." plus MPCDI_EXTENSION.
    std::filesystem::path name =
        project_path && !project_path->filename().empty() ? project_path->stem() : "Untitled";
    name += "." + std::string(MPCDI_EXTENSION);
    const FileFilter filter{std::string(MPCDI_FILTER_NAME), {std::string(MPCDI_EXTENSION)}};
    const auto chosen = dialogs_->save_file(dialog_parent(), filter, display_file_name(name));
    // A cancelled dialog exports nothing. The default extension is added when the chosen path has
    // none.
    if (chosen)
        export_mpcdi_file(with_default_extension(*chosen, MPCDI_EXTENSION));
}

void App::export_mpcdi_file(const std::filesystem::path& path) {
    // The file's buffer is the source: a source fitted to the canvas places the regions on it.
    std::array<float, 4> placement{0.0f, 0.0f, 1.0f, 1.0f};
    // A fitted canvas needs the source's real size to work out where the source lands. One
    // placement is shared by every region.
    if (project.layout.canvas && project.layout.fit != FitMode::Stretch) {
        const std::optional<FrameSize> size = source_size();
        if (!size)
            return set_status(
                "Could not export MPCDI. The fitted source has no picture yet to take its "
                "size from.",
                true);
        placement =
            source_placement(project.layout.canvas, project.layout.fit, size->width, size->height);
    }
    std::vector<mpcdi::ExportRegion> regions;
    for (const Output& output : project.outputs) {
        // Disabled outputs are left out of the file and out of the region count.
        if (!output.enabled)
            continue;
        // An unassigned output looks up an empty id. Any enabled output without a resolved display
        // stops the whole export before anything is written.
        const auto display = resolve_output_display(displays.displays, output.display.value_or(""));
        if (!display)
            return set_status("Could not export MPCDI. \"" + output.name +
                                  "\" has no display to take its resolution from.",
                              true);
        regions.push_back({output, static_cast<std::uint32_t>(display->width),
                           static_cast<std::uint32_t>(display->height), placement});
    }
    Result<std::string> file = mpcdi::export_mpcdi(regions, mpcdi_options, file_date());
    // A serialisation error and a write error both end in the same status message.
    Status written =
        file ? platform_.replace_file(path, file.value()) : Status(Error{file.error()});
    if (!written)
        return set_status("Could not export MPCDI. " + written.error(), true);
    set_status("MPCDI exported: " + std::to_string(regions.size()) +
                   (regions.size() == 1 ? " region" : " regions"),
               false);
}

}  // namespace lumivane

namespace lumivane {
namespace {

// The limit is 256 << 20 = 268,435,456 bytes, which is 256 MiB.
inline constexpr std::uintmax_t MAX_MPCDI_FILE_BYTES = 256u << 20;

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code error;
    // The size is checked before the buffer is allocated, so a file over the limit fails without
    // taking its memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return make_error("The file cannot be read: " + error.message() + ".");
    if (size > MAX_MPCDI_FILE_BYTES)
        return make_error("The file is larger than this program takes.");
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A short or failed read gives an error rather than a partly filled buffer.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
        return make_error("The file cannot be read.");
    return bytes;
}

// The displays no output uses yet, non-primary ones first, in list order.
std::vector<std::string> free_displays(const std::vector<DisplayInfo>& listed,
                                       const Project& project) {
    std::vector<std::string> ids;
    // There are two passes, non-primary displays first. For example, listed [A primary, B, C] with
    // B already used gives [C, A].
    for (const bool primary : {false, true}) {
        for (const DisplayInfo& display : listed) {
            // An unassigned output's empty optional never equals a display id, so it marks no
            // display as used.
            const bool used =
                std::any_of(project.outputs.begin(), project.outputs.end(),
                            [&](const Output& output) { return output.display == display.id; });
            if (display.primary == primary && !used)
                ids.push_back(display.id);
        }
    }
    return ids;
}

std::string import_summary(std::size_t outputs, float residual,
                           const std::vector<std::string>& approximated) {
    char figure[32];
    // For example, 2 outputs, residual 0.5 and approximated ["left"] give "MPCDI imported: 2
    // outputs, warp residual up to 0.50 px; lift approximated for "left"".
    std::snprintf(figure, sizeof figure, "%.2f", static_cast<double>(residual));
    std::string text = "MPCDI imported: " + std::to_string(outputs) +
                       (outputs == 1 ? " output" : " outputs") + ", warp residual up to " + figure +
                       " px";
    if (!approximated.empty()) {
        text += "; lift approximated for";
        for (std::size_t i = 0; i < approximated.size(); ++i)
            text += (i ? ", \"" : " \"") + approximated[i] + "\"";
    }
    return text;
}

}  // namespace

void App::import_mpcdi() {
    if (!dialogs_)
        return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    const FileFilter filter{std::string(MPCDI_FILTER_NAME), {std::string(MPCDI_EXTENSION)}};
    const auto chosen = dialogs_->open_file(dialog_parent(), filter);
    if (chosen)
        import_mpcdi_file(*chosen);
}

void App::import_mpcdi_file(const std::filesystem::path& path) {
    // Imports happen only while the outputs are stopped, so no running window refers to the
    // outputs being added.
    if (run.outputs_active)
        return set_status("Stop the outputs before importing.", false);
    auto fail = [this](const std::string& reason) {
        set_status("Could not import MPCDI. " + reason, true);
    };
    const Result<std::string> bytes = read_whole_file(path);
    if (!bytes)
        return fail(bytes.error());
    const Result<mpcdi::ImportedFile> file = mpcdi::read_mpcdi(bytes.value());
    if (!file)
        return fail(file.error());
    // The min keeps the subtraction from wrapping if the project already holds more than
    // MAX_OUTPUTS, which makes room 0.
    const std::size_t room = MAX_OUTPUTS - std::min(MAX_OUTPUTS, project.outputs.size());
    if (file.value().regions.size() > room)
        return fail("The project has room for " + std::to_string(room) +
                    " more outputs; the file has " + std::to_string(file.value().regions.size()) +
                    " regions.");

    // All work is done on a copy. Any failure in fitting or validation returns before the project
    // is touched.
    Project imported = project;
    std::vector<std::string> displays_left = free_displays(displays.displays, project);
    float residual = 0.0f;
    std::vector<std::string> approximated;
    for (const mpcdi::ImportedRegion& region : file.value().regions) {
        Result<mpcdi::FittedOutput> fitted =
            mpcdi::fit_region(region, next_output_id(imported).value_or(0));
        if (!fitted)
            return fail(fitted.error());
        Output& output = imported.outputs.emplace_back(std::move(fitted.value().output));
        // Free displays go to regions in order, and regions beyond them stay unassigned.
        if (!displays_left.empty()) {
            output.display = displays_left.front();
            displays_left.erase(displays_left.begin());
        }
        // The summary reports the largest residual over all regions.
        residual = std::max(residual, fitted.value().residual);
        if (fitted.value().lift_approximated)
            approximated.push_back(region.id);
    }
    if (Status valid = validate_project(imported); !valid)
        return fail(valid.error());
    project = std::move(imported);
    // The edit history records the project only after the copy is committed, so one undo step
    // covers the whole import.
    edit_history_.record(project);
    set_status(import_summary(file.value().regions.size(), residual, approximated), false);
}

}  // namespace lumivane
