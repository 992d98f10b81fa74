// MPCDI export from the App: the save dialog, the file name, the resolutions it takes from the
// displays and its refusals.

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include "app_test_rig.h"
#include "mpcdi/archive.h"
#include "mpcdi/mpcdi_import.h"
#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane {
namespace {

using Dialog = ScriptedDialogs::Kind;
using testing_app::Rig;

// Returns the bytes of the first entry of the archive at `file`, or an empty string when the
// archive cannot be read or holds no entries. The tests search that text for attributes, so an
// empty result makes every later `find` miss and the check fail.
std::string exported_xml(const std::string& file) {
    const auto entries = mpcdi::read_archive(file, 64, 1 << 28);
    if (!entries || entries.value().empty())
        return {};
    return entries.value().front().bytes;
}

// The rig starts with one output on display B. This test adds an output for C and a third output
// that is disabled and has no display. The export must then write exactly two regions, B at 1280 x
// 720 and C at 800 x 600, without touching the project.
TEST(AppMpcdi, ExportAsksForAnMpcdiFileAndWritesEveryEnabledOutputAtItsDisplaysResolution) {
    Rig rig;
    App& app = *rig.app;
    ASSERT_EQ(app.project.outputs.front().display, "B");  // 1280 x 720
    app.select_display("C");                              // 800 x 600
    ASSERT_TRUE(app.ensure_output_for_display("C"));
    app.project.outputs.push_back(new_output(3));  // disabled and without display: left out
    app.project.outputs.back().enabled = false;
    // The dialect and grid set here are what the written XML reports as `version="2.0"` and
    // `geometry="2"`.
    app.set_mpcdi_options({mpcdi::Dialect::Version2, mpcdi::WarpGrid::Dense, 4});

    // A copy of the whole project, compared at the end to prove that the export only reads it.
    const Project before = app.project;
    // The scripted save dialog answers with this path, which has no extension; the file is then
    // looked up as `shows/wall.mpcdi`.
    rig.dialogs.files = {std::filesystem::path("shows/wall")};
    app.export_mpcdi();
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    const auto& dialog = rig.dialogs.calls.front();
    EXPECT_EQ(dialog.kind, Dialog::Save);
    EXPECT_EQ(dialog.filter.name, "MPCDI file");
    EXPECT_EQ(dialog.filter.extensions, std::vector<std::string>{"mpcdi"});
    EXPECT_EQ(dialog.default_name, "Untitled.mpcdi");
    // Two regions, B and C; the disabled third output is not counted.
    EXPECT_EQ(app.console.status, "MPCDI exported: 2 regions");
    EXPECT_FALSE(app.console.status_is_error);
    const std::string xml =
        exported_xml(rig.platform.files[std::filesystem::path("shows/wall.mpcdi")]);
    EXPECT_NE(xml.find("version=\"2.0\""), std::string::npos);
    EXPECT_NE(xml.find("geometry=\"2\""), std::string::npos);
    // Each region takes the resolution of its output's display; the `<< xml` prints the descriptor
    // when a check fails.
    EXPECT_NE(xml.find("xResolution=\"1280\" yResolution=\"720\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("xResolution=\"800\" yResolution=\"600\""), std::string::npos) << xml;
    EXPECT_EQ(app.project, before) << "exporting changes nothing in the project";
}

// The only output is enabled but loses its display, so the export has no resolution for it. It
// must report one error line that names the output and write no file.
TEST(AppMpcdi, AnEnabledOutputWithoutDisplayStopsTheExportWithOneLine) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.front().display.reset();
    app.export_mpcdi_file("wall.mpcdi");
    EXPECT_EQ(
        app.console.status,
        "Could not export MPCDI. \"Projector 1\" has no display to take its resolution from.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(rig.platform.files.count(std::filesystem::path("wall.mpcdi")), 0u);
}

// The crop keeps a band 0.4 wide starting at 0.3 of the canvas. With the source fitted inside a
// 2304 x 720 canvas, the exported region must be given relative to the 1600 x 900 picture, not to
// the canvas.
TEST(AppMpcdi, AFittedSourcePlacesTheRegionOnItAndNeedsItsPictureForThat) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.front().crop = {0.3f, 0.0f, 0.4f, 1.0f};
    app.set_canvas(ContentCanvas{2304, 720});
    app.set_fit_mode(FitMode::FitInside);
    const std::optional<FrameSize> pattern = app.source_size();
    ASSERT_TRUE(pattern && pattern->width == 1600 && pattern->height == 900);
    app.export_mpcdi_file("wall.mpcdi");
    const auto read = mpcdi::read_mpcdi(rig.platform.files[std::filesystem::path("wall.mpcdi")]);
    ASSERT_TRUE(read) << read.error();
    // The pattern sits 0.8 / 1.44 of the canvas wide in its middle.
    const float placed_width = 0.8f / 1.44f;
    // Centred, so 0.222 is left free on each side; the crop start 0.3 maps to (0.3 - 0.222) /
    // 0.556 = 0.14 and the width 0.4 maps to 0.72.
    const float placed_left = (1.0f - placed_width) / 2.0f;
    const std::array<float, 4> rectangle = read.value().regions.at(0).rectangle;
    EXPECT_NEAR(rectangle[0], (0.3f - placed_left) / placed_width, 1e-5f);
    EXPECT_NEAR(rectangle[2], 0.4f / placed_width, 1e-5f);
    // The picture fills the full height, so the vertical edges stay 0 and 1 exactly.
    EXPECT_EQ(rectangle[1], 0.0f);
    EXPECT_EQ(rectangle[3], 1.0f);

    // A desktop capture source has no frame in the rig yet, so the picture size is unknown. The
    // export is refused and `later.mpcdi` is never written.
    app.set_source_kind(SourceKind::DesktopCapture);
    app.export_mpcdi_file("later.mpcdi");
    EXPECT_EQ(app.console.status,
              "Could not export MPCDI. The fitted source has no picture yet to take its size "
              "from.");
    EXPECT_EQ(rig.platform.files.count(std::filesystem::path("later.mpcdi")), 0u);
}

// A real file for the importer, which reads the file system directly.
std::filesystem::path write_temporary(const std::string& name, const std::string& bytes) {
    // The process id keeps parallel test processes from sharing a file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("lumivane-mpcdi-" + std::to_string(getpid()) + "-" + name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(AppMpcdi, ImportAddsEachRegionAsAnOutputOnAFreeDisplayInOneUndoStep) {
    Rig rig;
    App& app = *rig.app;
    Output& first = app.project.outputs.front();
    first.name = "Wall";
    first.mesh.interpolation = Interpolation::Curved;
    // A moved point makes the warp differ from the identity, so the import has to recover a real
    // shape.
    ASSERT_TRUE(move_point(first.mesh, 0, {0.1f, 0.05f}));
    first.black_lift.fill(0.02f);
    // A 0.25 fade on one edge; after the import it must reappear in the blend map while `edges`
    // comes back all zero.
    first.edges = {0.0f, 0.25f, 0.0f, 0.0f};
    app.export_mpcdi_file("wall.mpcdi");
    const std::filesystem::path file =
        write_temporary("wall.mpcdi", rig.platform.files[std::filesystem::path("wall.mpcdi")]);
    rig.run_frame();
    const Project before = app.project;
    const Mesh original_mesh = first.mesh;  // the import replaces the output list `first` lives in

    rig.dialogs.files = {file};
    app.import_mpcdi();
    // The importer has already read the file, so it can be removed here, before the checks.
    std::filesystem::remove(file);
    ASSERT_EQ(rig.dialogs.calls.back().filter.name, "MPCDI file");
    // The 3 x 3 curved warp comes back from the 32 x 32 grid within half a projector pixel.
    const std::string status = app.console.status.value_or("");
    EXPECT_TRUE(status.starts_with("MPCDI imported: 1 output, warp residual up to 0.")) << status;
    EXPECT_TRUE(status.ends_with(" px")) << status;
    // Parses the number after " up to " (7 characters); `stof` stops at " px", so "0.12 px" gives
    // 0.12.
    EXPECT_LE(std::stof(status.substr(status.find(" up to ") + 7)), 0.5f) << status;
    ASSERT_EQ(app.project.outputs.size(), 2u);
    const Output& imported = app.project.outputs.back();
    EXPECT_EQ(imported.name, "Wall");
    // The import is expected to give the new output id 2.
    EXPECT_EQ(imported.id, 2u);
    EXPECT_EQ(imported.display, "C");  // A is primary, B is taken
    EXPECT_EQ(imported.mesh.interpolation, Interpolation::Curved);
    EXPECT_NEAR(imported.black_lift[0], 0.02f, 1e-4f);
    // The fade comes back in the alpha map, as the output's blend map at the projector's size.
    ASSERT_TRUE(imported.blend_map);
    EXPECT_EQ(imported.blend_map->width, 1280u);
    EXPECT_EQ(imported.blend_map->height, 720u);
    EXPECT_EQ(imported.edges, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    // i % 2 and i / 2 walk the corners (0,0), (1,0), (0,1) and (1,1) of the UV square.
    for (std::size_t i = 0; i < 4; ++i) {
        // Corners land where the original put them, within a projector pixel (1280 x 720).
        const Vec2 corner{static_cast<float>(i % 2), static_cast<float>(i / 2)};
        const auto original = map_point(original_mesh, corner, MapDirection::UvToPosition);
        const auto fitted = map_point(imported.mesh, corner, MapDirection::UvToPosition);
        ASSERT_TRUE(original && fitted);
        // The tolerance is one projector pixel in normalised units, 1/1280 across and 1/720 down.
        EXPECT_NEAR(fitted->x, original->x, 1.0f / 1280.0f);
        EXPECT_NEAR(fitted->y, original->y, 1.0f / 720.0f);
    }

    rig.run_frame();
    // A single undo must restore the project saved before the import, which shows the whole import
    // is one undo step.
    app.undo();
    EXPECT_EQ(app.project, before);
}

TEST(AppMpcdi, ADamagedFileIsOneLineAndChangesNothing) {
    Rig rig;
    App& app = *rig.app;
    const Project before = app.project;
    // The bytes start with the ZIP local file header signature and then stop, so the archive
    // reader rejects them.
    const std::filesystem::path file = write_temporary("broken.mpcdi", "PK\3\4 truncated");
    app.import_mpcdi_file(file);
    std::filesystem::remove(file);
    EXPECT_EQ(app.console.status, "Could not import MPCDI. The file is not a ZIP archive.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(app.project, before);
    app.import_mpcdi_file("no/such/file.mpcdi");
    // `rfind(prefix, 0) == 0` tests that the status starts with the prefix; the rest carries the
    // reason the file could not be read.
    EXPECT_EQ(app.console.status.value_or("").rfind(
                  "Could not import MPCDI. The file cannot be read: ", 0),
              0u);
    EXPECT_EQ(app.project, before);
}

}  // namespace
}  // namespace lumivane
