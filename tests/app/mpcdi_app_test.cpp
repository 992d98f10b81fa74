// MPCDI export from the App: the save dialog, the file name, the resolutions it takes from the
// displays and its refusals.

#include <gtest/gtest.h>

#include "app_test_rig.h"
#include "mpcdi/archive.h"

namespace lumivane {
namespace {

using Dialog = ScriptedDialogs::Kind;
using testing_app::Rig;

std::string exported_xml(const std::string& file) {
    const auto entries = mpcdi::read_archive(file, 64, 1 << 28);
    if (!entries || entries.value().empty()) return {};
    return entries.value().front().bytes;
}

TEST(AppMpcdi, ExportAsksForAnMpcdiFileAndWritesEveryEnabledOutputAtItsDisplaysResolution) {
    Rig rig;
    App& app = *rig.app;
    ASSERT_EQ(app.project.outputs.front().display, "B");  // 1280 x 720
    app.select_display("C");                              // 800 x 600
    ASSERT_TRUE(app.ensure_output_for_display("C"));
    app.project.outputs.push_back(new_output(3));       // disabled and without display: left out
    app.project.outputs.back().enabled = false;
    app.set_mpcdi_options({mpcdi::Dialect::Version2, mpcdi::WarpGrid::Dense, 4});

    const Project before = app.project;
    rig.dialogs.files = {std::filesystem::path("shows/wall")};
    app.export_mpcdi();
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    const auto& dialog = rig.dialogs.calls.front();
    EXPECT_EQ(dialog.kind, Dialog::Save);
    EXPECT_EQ(dialog.filter.name, "MPCDI file");
    EXPECT_EQ(dialog.filter.extensions, std::vector<std::string>{"mpcdi"});
    EXPECT_EQ(dialog.default_name, "Untitled.mpcdi");
    EXPECT_EQ(app.console.status, "MPCDI exported: 2 regions");
    EXPECT_FALSE(app.console.status_is_error);
    const std::string xml = exported_xml(rig.platform.files[std::filesystem::path("shows/wall.mpcdi")]);
    EXPECT_NE(xml.find("version=\"2.0\""), std::string::npos);
    EXPECT_NE(xml.find("geometry=\"2\""), std::string::npos);
    EXPECT_NE(xml.find("xResolution=\"1280\" yResolution=\"720\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("xResolution=\"800\" yResolution=\"600\""), std::string::npos) << xml;
    EXPECT_EQ(app.project, before) << "exporting changes nothing in the project";
}

TEST(AppMpcdi, AnEnabledOutputWithoutDisplayStopsTheExportWithOneLine) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.front().display.reset();
    app.export_mpcdi_file("wall.mpcdi");
    EXPECT_EQ(app.console.status,
              "Could not export MPCDI. \"Projector 1\" has no display to take its resolution from.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(rig.platform.files.count(std::filesystem::path("wall.mpcdi")), 0u);
}

}  // namespace
}  // namespace lumivane
