// The fixture's MPCDI files and the CPU oracle's values for the independent checker.
//   mpcdi_oracle export DIR     writes v1-grid, v1-dense, v2-grid and v2-dense .mpcdi files to DIR
//   mpcdi_oracle seeds DIR      writes small valid and broken files, the fuzz target's seeds
//   mpcdi_oracle sample INDEX   reads "x y" lines (output positions in the unit square, y down) and
//                               writes "shown u v alpha beta" for the fixture's output INDEX
// Export errors go to stderr with exit status 1.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "mpcdi/archive.h"
#include "mpcdi_fixture.h"
#include "project/blend_map.h"
#include "project/spline.h"
#include "render/pixel_math.h"
#include "support/output_oracle.h"
#include "support/reference_perspective.h"

namespace lumivane::mpcdi {
namespace {

int export_all(const std::filesystem::path& folder) {
    const std::vector<ExportRegion> regions = fixture_regions();
    for (const auto& [name, dialect, grid] :
         {std::tuple{"v1-grid", Dialect::Version1, WarpGrid::Grid32},
          std::tuple{"v1-dense", Dialect::Version1, WarpGrid::Dense},
          std::tuple{"v2-grid", Dialect::Version2, WarpGrid::Grid32},
          std::tuple{"v2-dense", Dialect::Version2, WarpGrid::Dense}}) {
        const Result<std::string> file =
            export_mpcdi(regions, {dialect, grid, 4}, "2026-01-02 03:04:05");
        if (!file) {
            std::cerr << file.error() << "\n";
            return 1;
        }
        std::ofstream out(folder / (std::string(name) + ".mpcdi"), std::ios::binary);
        if (!(out << file.value()) || !out.flush()) {
            std::cerr << "could not write into " << folder << "\n";
            return 1;
        }
    }
    return 0;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out << bytes) && static_cast<bool>(out.flush());
}

// The fixture at 12 x 8 pixels per projector: a few kilobytes per file.
int write_seeds(const std::filesystem::path& folder) {
    std::vector<ExportRegion> regions = fixture_regions();
    for (ExportRegion& region : regions)
        region.width = 12, region.height = 8;
    const std::string v1 =
        export_mpcdi(regions, {Dialect::Version1, WarpGrid::Dense, 4}, "2026-01-02 03:04:05")
            .value();
    const std::string v2 =
        export_mpcdi(regions, {Dialect::Version2, WarpGrid::Dense, 4}, "2026-01-02 03:04:05")
            .value();
    std::vector<ArchiveEntry> entries = read_archive(v1, 64, 1 << 20).value();
    std::vector<ArchiveEntry> folder_entries = entries;
    folder_entries[1].name = "maps/" + folder_entries[1].name;
    std::vector<ArchiveEntry> no_xml(entries.begin() + 1, entries.end());
    std::vector<ArchiveEntry> short_warp = entries;
    short_warp[1].bytes.resize(short_warp[1].bytes.size() - 5);
    bool written = write_file(folder / "valid-v1.mpcdi", v1) &&
                   write_file(folder / "valid-v2.mpcdi", v2) &&
                   write_file(folder / "sub-folder.mpcdi", write_archive(folder_entries).value()) &&
                   write_file(folder / "no-xml.mpcdi", write_archive(no_xml).value()) &&
                   write_file(folder / "short-warp.mpcdi", write_archive(short_warp).value()) &&
                   write_file(folder / "truncated.mpcdi", v1.substr(0, v1.size() / 2));
    return written ? 0 : 1;
}

// The mask's verdict at the centre of the projector pixel holding `p`, as the program's mask
// texture is filled and read.
float oracle_coverage(const ExportRegion& region, Vec2 p) {
    const Output& output = region.output;
    if (!output.mask_enabled || is_full_frame_only(output.boundaries))
        return 1.0f;
    const std::size_t texel = mask_texel_index({p.x, p.y}, region.width, region.height);
    const Vec2 centre{
        (static_cast<float>(texel % region.width) + 0.5f) / static_cast<float>(region.width),
        (static_cast<float>(texel / region.width) + 0.5f) / static_cast<float>(region.height)};
    bool inside = false;
    for (const Polygon& polygon : flatten_boundaries(output))
        inside = inside != inside_polygon(polygon, centre);
    return inside ? 1.0f : 0.0f;
}

int sample(std::size_t index) {
    const std::vector<ExportRegion> regions = fixture_regions();
    if (index >= regions.size())
        return 2;
    const ExportRegion& region = regions[index];
    const Settings settings = output_oracle_settings(region.output);
    float x = 0.0f;
    float y = 0.0f;
    while (std::cin >> x >> y) {
        // A Perspective warp through the textbook homography of each cell.
        const std::optional<Vec2> uv =
            region.output.mesh.interpolation == Interpolation::Perspective
                ? reference::perspective_uv(region.output.mesh, {x, y})
                : map_point(region.output.mesh, {x, y}, MapDirection::PositionToUv);
        if (!uv) {
            std::printf("0 nan nan 0 0\n");
            continue;
        }
        const float coverage = oracle_coverage(region, {x, y});
        const float blend =
            region.output.blend_map ? blend_map_value(*region.output.blend_map, {x, y}) : 1.0f;
        const float alpha =
            fade_brightness({uv->x, uv->y}, settings.edges, settings.curve) * blend * coverage;
        const float lift =
            std::max({settings.black_lift[0], settings.black_lift[1], settings.black_lift[2]});
        const float beta =
            lift > 0.0f && blend > 0.0f
                ? lift * lift_weight({uv->x, uv->y}, settings.edges, settings.black_lift_softness) *
                      coverage
                : 0.0f;
        std::printf("1 %.9g %.9g %.9g %.9g\n", uv->x, uv->y, alpha, beta);
    }
    return 0;
}

}  // namespace
}  // namespace lumivane::mpcdi

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "export")
        return lumivane::mpcdi::export_all(argv[2]);
    if (mode == "seeds")
        return lumivane::mpcdi::write_seeds(argv[2]);
    if (mode == "sample")
        return lumivane::mpcdi::sample(std::stoul(argv[2]));
    std::cerr << "usage: mpcdi_oracle export DIR | seeds DIR | sample INDEX\n";
    return 2;
}
