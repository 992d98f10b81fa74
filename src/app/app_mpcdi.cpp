// MPCDI export of the enabled outputs, through the save dialog.

#include <ctime>

#include "app/app.h"
#include "render/calibration.h"

namespace lumivane {
namespace {

// The local time as the file's date, "yyyy-MM-dd HH:mm:ss".
std::string file_date() {
    const std::time_t now = std::time(nullptr);
    char text[32] = "1970-01-01 00:00:00";
    if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

}  // namespace

void App::export_mpcdi() {
    if (!dialogs_) return set_status(std::string(FILE_DIALOGS_UNAVAILABLE), true);
    std::filesystem::path name = project_path && !project_path->filename().empty() ? project_path->stem() : "Untitled";
    name += "." + std::string(MPCDI_EXTENSION);
    const FileFilter filter{std::string(MPCDI_FILTER_NAME), {std::string(MPCDI_EXTENSION)}};
    const auto chosen = dialogs_->save_file(dialog_parent(), filter, display_file_name(name));
    if (chosen) export_mpcdi_file(with_default_extension(*chosen, MPCDI_EXTENSION));
}

void App::export_mpcdi_file(const std::filesystem::path& path) {
    std::vector<mpcdi::ExportRegion> regions;
    for (const Output& output : project.outputs) {
        if (!output.enabled) continue;
        const auto display = resolve_output_display(displays.displays, output.display.value_or(""));
        if (!display)
            return set_status("Could not export MPCDI. \"" + output.name + "\" has no display to take its resolution from.",
                              true);
        regions.push_back({output, static_cast<std::uint32_t>(display->width), static_cast<std::uint32_t>(display->height)});
    }
    Result<std::string> file = mpcdi::export_mpcdi(regions, mpcdi_options, file_date());
    Status written = file ? platform_.replace_file(path, file.value()) : Status(Error{file.error()});
    if (!written) return set_status("Could not export MPCDI. " + written.error(), true);
    set_status("MPCDI exported: " + std::to_string(regions.size()) + (regions.size() == 1 ? " region" : " regions"), false);
}

}  // namespace lumivane
