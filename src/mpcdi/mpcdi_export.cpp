/*
 * Builds an MPCDI archive. export_mpcdi checks each region's resolution and where its crop falls
 * on the source, picks ids, and decides once whether any output needs a beta map. It then writes
 * mpcdi.xml, then per region a warp PFM, an alpha PNG and, when needed, a beta PNG, and packs them
 * with write_archive. One CorrectionSampler per region serves both the warp grid and the blend
 * maps. RegionOnSource carries the move from crop uv to buffer positions, and position_on_source
 * marks samples that fall in a black bar. The file names written by add_fileset must match the
 * entry names added in export_mpcdi.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "mpcdi/archive.h"
#include "mpcdi/correction.h"
#include "mpcdi/mpcdi.h"
#include "mpcdi/png16.h"

namespace lumivane::mpcdi {
namespace {

// Maps at the projector's resolution; alpha and beta are linear multipliers and lifts.
constexpr const char* STORED_GAMMA = "1.0";

// to_chars gives the shortest text that reads back to the same float; if it fails the attribute
// becomes "0".
std::string number(float value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : "0";
}

// Only ASCII letters and digits pass; each byte of a non-ASCII character becomes its own '_'.
bool allowed_in_id(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.';
}

// Clamps to [0, 1] and then rounds, so 0.5 becomes lround(32767.5) = 32768.
std::uint16_t unit_to_16bit(float value) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
}

std::array<std::uint32_t, 2> warp_grid_size(const ExportRegion& region,
                                            const ExportOptions& options) {
    if (options.grid == WarpGrid::Grid32)
        return {COARSE_GRID, COARSE_GRID};
    // A step of 0 is treated as 1. The division rounds up with at least 2 samples per side, so
    // width 1920 and step 4 give 480, and width 5 gives 2.
    const std::uint32_t step = std::max(options.dense_step, 1u);
    return {std::max((region.width + step - 1) / step, 2u),
            std::max((region.height + step - 1) / step, 2u)};
}

// The region on the source: the output's crop moved into source units by the placement, cut to
// the part the source covers. Crop positions map to it by `scale` and `offset`, exactly the
// identity for a source stretched over the canvas.
struct RegionOnSource {
    // In source units, 0..1 on each axis.
    std::array<float, 4> rectangle{};  // x, y, width, height within the buffer
    // The crop's size over the cut size; it is above 1 only where the crop was cut.
    std::array<float, 2> scale{1.0f, 1.0f};
    // Where crop uv 0 lands in the cut region, negative when the start was cut.
    std::array<float, 2> offset{0.0f, 0.0f};
    // Per axis, whether the crop reaches into a black bar before and after the source.
    std::array<bool, 2> cut_before{false, false};
    std::array<bool, 2> cut_after{false, false};
};

// Worked example on one axis: source placed at 0.1 with width 0.8, crop at 0 with width 0.5. Then
// start = -0.125 and size = 0.625; the cut gives 0 and 0.5 with cut_before set, scale = 1.25 and
// offset = -0.25. Crop uv 0 maps to -0.25, inside the bar, and uv 0.2 maps to 0.
std::optional<RegionOnSource> region_on_source(const ExportRegion& region) {
    const std::array<float, 4>& crop = region.output.crop;
    const std::array<float, 4>& placed = region.source_placement;
    RegionOnSource on;
    for (std::size_t axis = 0; axis < 2; ++axis) {
        const float start = (crop[axis] - placed[axis]) / placed[axis + 2];
        const float size = crop[axis + 2] / placed[axis + 2];
        float cut_start = start;
        float cut_size = size;
        if (cut_start < 0.0f) {
            cut_size += cut_start;
            cut_start = 0.0f;
            on.cut_before[axis] = true;
        }
        if (cut_start + cut_size > 1.0f) {
            cut_size = 1.0f - cut_start;
            on.cut_after[axis] = true;
        }
        // Written as a negation so that a NaN size, such as one from a placement of width 0, is
        // refused as well.
        if (!(cut_size > 0.0f))
            return std::nullopt;
        on.rectangle[axis] = cut_start;
        on.rectangle[axis + 2] = cut_size;
        on.scale[axis] = size / cut_size;
        on.offset[axis] = (start - cut_start) / cut_size;
    }
    return on;
}

// The sample's position in the region on the source; none in a black bar. Only a cut side makes
// a bar: elsewhere a sample a rounding error past the crop's edge stays as it is.
std::optional<Vec2> position_on_source(const RegionOnSource& on, Vec2 uv) {
    const std::array<float, 2> moved{uv.x * on.scale[0] + on.offset[0],
                                     uv.y * on.scale[1] + on.offset[1]};
    // Only an axis whose crop was cut treats a position outside 0..1 as a black bar.
    for (std::size_t axis = 0; axis < 2; ++axis)
        if ((on.cut_before[axis] && moved[axis] < 0.0f) ||
            (on.cut_after[axis] && moved[axis] > 1.0f))
            return std::nullopt;
    return Vec2{moved[0], moved[1]};
}

FloatMap warp_map(const CorrectionSampler& sampler, const RegionOnSource& on,
                  std::array<std::uint32_t, 2> size) {
    // Hidden and bar samples get NaN for x and y with 1 as the third value; shown samples get
    // their position with 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FloatMap map{size[0], size[1], {}};
    for (const CorrectionSample& s : sampler.grid(size[0], size[1])) {
        const std::optional<Vec2> at = s.shown ? position_on_source(on, s.uv) : std::nullopt;
        map.pixels.push_back(at ? std::array{at->x, at->y, 0.0f} : std::array{nan, nan, 1.0f});
    }
    return map;
}

struct BlendMaps {
    std::string alpha;
    std::string beta;
};

// A black bar beside a fitted source lets no light through; the lift stays, as on the projector.
BlendMaps blend_maps(const CorrectionSampler& sampler, const RegionOnSource& on,
                     const ExportRegion& region) {
    // One sample per projector pixel, unlike the warp grid.
    const std::vector<CorrectionSample> samples = sampler.grid(region.width, region.height);
    std::vector<std::uint16_t> alpha(samples.size());
    std::vector<std::uint16_t> beta(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Unshown samples already carry alpha 0, so only shown samples are tested against the
        // bars.
        const bool in_bar = samples[i].shown && !position_on_source(on, samples[i].uv);
        alpha[i] = in_bar ? 0 : unit_to_16bit(samples[i].alpha);
        // Beta is never zeroed in a bar, so the lift stays there.
        beta[i] = unit_to_16bit(samples[i].beta);
    }
    return {encode_grey16_png(alpha, region.width, region.height),
            encode_grey16_png(beta, region.width, region.height)};
}

void add_text(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

struct Spelling {
    const char* version;
    const char* x_resolution;
    const char* y_resolution;
    const char* x_size;
    const char* y_size;
};

// Version 1.0 uses the capitalised resolution names and lower-case size names; version 2.0 uses
// camel case.
Spelling spelling(Dialect dialect) {
    if (dialect == Dialect::Version1)
        return {"1.0", "Xresolution", "Yresolution", "xsize", "ysize"};
    return {"2.0", "xResolution", "yResolution", "xSize", "ySize"};
}

void add_region(pugi::xml_node buffer, const ExportRegion& region, const RegionOnSource& on,
                const std::string& id, Dialect dialect) {
    const Spelling words = spelling(dialect);
    pugi::xml_node node = buffer.append_child("region");
    node.append_attribute("id").set_value(id.c_str());
    node.append_attribute("x").set_value(number(on.rectangle[0]).c_str());
    node.append_attribute("y").set_value(number(on.rectangle[1]).c_str());
    node.append_attribute(words.x_size).set_value(number(on.rectangle[2]).c_str());
    node.append_attribute(words.y_size).set_value(number(on.rectangle[3]).c_str());
    node.append_attribute(words.x_resolution).set_value(region.width);
    node.append_attribute(words.y_resolution).set_value(region.height);
    // Only version 2.0 gets a color element, with gamma 1.0 for both decode and encode.
    if (dialect == Dialect::Version2) {
        pugi::xml_node colour = node.append_child("color");
        for (const char* stage : {"decode", "encode"}) {
            pugi::xml_node transfer = colour.append_child(stage);
            transfer.append_attribute("type").set_value("gamma");
            transfer.append_attribute("gamma").set_value(STORED_GAMMA);
        }
    }
}

// These paths must equal the entry names export_mpcdi adds for the same id.
void add_fileset(pugi::xml_node files, const std::string& id, bool with_beta) {
    pugi::xml_node fileset = files.append_child("fileset");
    fileset.append_attribute("region").set_value(id.c_str());
    pugi::xml_node warp = fileset.append_child("geometryWarpFile");
    add_text(warp, "path", "GeometryWarpFile-" + id + ".pfm");
    add_text(warp, "geometricUnit", "mm");
    add_text(warp, "interpolation", "linear");
    add_text(warp, "originof3DData", "idealEyePoint");
    pugi::xml_node alpha = fileset.append_child("alphaMap");
    add_text(alpha, "path", "AlphaMap-" + id + ".png");
    add_text(alpha, "componentDepth", "1");
    add_text(alpha, "bitDepth", "16");
    add_text(alpha, "gammaEmbedded", STORED_GAMMA);
    // with_beta is the same for every fileset, so either every region lists a beta map or none
    // does.
    if (!with_beta)
        return;
    pugi::xml_node beta = fileset.append_child("betaMap");
    add_text(beta, "path", "BetaMap-" + id + ".png");
    add_text(beta, "componentDepth", "1");
    add_text(beta, "bitDepth", "16");
}

std::string row_order_note(Dialect dialect) {
    // Written as an XML comment ahead of the root element, so the file itself states the row
    // order.
    return dialect == Dialect::Version1 ? " Warp grids store the bottom row first (Netpbm). "
                                        : " Warp grids store the top row first. ";
}

std::string describe(const std::vector<ExportRegion>& regions,
                     const std::vector<RegionOnSource>& on_source,
                     const std::vector<std::string>& ids, const ExportOptions& options,
                     std::string_view date, bool with_beta) {
    pugi::xml_document document;
    document.append_child(pugi::node_comment).set_value(row_order_note(options.dialect).c_str());
    pugi::xml_node root = document.append_child("MPCDI");
    root.append_attribute("profile").set_value("2d");
    const bool dense = options.grid == WarpGrid::Dense;
    if (options.dialect == Dialect::Version1) {
        // Version 1.0 folds both choices into one level: 1 for the coarse grid, 3 for the dense
        // one, plus 1 with beta maps, which gives 1 to 4.
        root.append_attribute("level").set_value((dense ? 3 : 1) + (with_beta ? 1 : 0));
    } else {
        // Version 2.0 states the geometry and colour levels separately.
        root.append_attribute("geometry").set_value(dense ? 2 : 1);
        root.append_attribute("color").set_value(with_beta ? 2 : 1);
    }
    root.append_attribute("date").set_value(std::string(date).c_str());
    root.append_attribute("version").set_value(spelling(options.dialect).version);
    pugi::xml_node buffer = root.append_child("display").append_child("buffer");
    buffer.append_attribute("id").set_value("buffer");
    for (std::size_t i = 0; i < regions.size(); ++i)
        add_region(buffer, regions[i], on_source[i], ids[i], options.dialect);
    pugi::xml_node files = root.append_child("files");
    for (const std::string& id : ids)
        add_fileset(files, id, with_beta);
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default | pugi::format_no_declaration,
                  pugi::encoding_utf8);
    // The declaration is left out of save and written here, so its exact text is fixed.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + text.str();
}

}  // namespace

RowOrder warp_row_order(Dialect dialect) {
    return dialect == Dialect::Version1 ? RowOrder::BottomFirst : RowOrder::TopFirst;
}

// For example, outputs named "Left", "Left" and "" with ids 1, 2 and 3 get "Left", "Left (2)" and
// "Output 3".
std::vector<std::string> region_ids(const std::vector<ExportRegion>& regions) {
    std::vector<std::string> ids;
    std::set<std::string> taken;
    for (const ExportRegion& region : regions) {
        std::string id = region.output.name;
        std::replace_if(
            id.begin(), id.end(), [](char c) { return !allowed_in_id(c); }, '_');
        if (id.empty())
            id = "Output " + std::to_string(region.output.id);
        if (taken.count(id))
            id += " (" + std::to_string(region.output.id) + ")";
        taken.insert(id);
        ids.push_back(id);
    }
    return ids;
}

Result<std::string> export_mpcdi(const std::vector<ExportRegion>& regions,
                                 const ExportOptions& options, std::string_view date) {
    // Checked first, so describe and write_archive never see an empty list.
    if (regions.empty())
        return make_error("There is no enabled output to export.");
    for (const ExportRegion& region : regions) {
        // Each side must be 2 to 16384 pixels.
        if (region.width < 2 || region.height < 2 || region.width > MAX_PROJECTOR_SIDE ||
            region.height > MAX_PROJECTOR_SIDE)
            return make_error("The projector of \"" + region.output.name +
                              "\" has a resolution this program cannot export.");
    }
    std::vector<RegionOnSource> on_source;
    for (const ExportRegion& region : regions) {
        const std::optional<RegionOnSource> on = region_on_source(region);
        if (!on)
            return make_error("\"" + region.output.name +
                              "\" shows none of the fitted source, only a black bar.");
        on_source.push_back(*on);
    }
    // Decided over all regions: if any output has a lift, every region gets a beta map, all zero
    // for outputs without a lift.
    const bool with_beta = std::any_of(
        regions.begin(), regions.end(),
        [](const ExportRegion& region) { return largest_black_lift(region.output) > 0.0f; });
    const std::vector<std::string> ids = region_ids(regions);
    // mpcdi.xml is the first entry, before all map files.
    std::vector<ArchiveEntry> entries{
        {"mpcdi.xml", describe(regions, on_source, ids, options, date, with_beta)}};
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // One sampler per region, built once for both the warp map and the blend maps.
        const CorrectionSampler sampler(regions[i].output, regions[i].width, regions[i].height);
        entries.push_back(
            {"GeometryWarpFile-" + ids[i] + ".pfm",
             encode_pfm(warp_map(sampler, on_source[i], warp_grid_size(regions[i], options)),
                        warp_row_order(options.dialect))});
        BlendMaps maps = blend_maps(sampler, on_source[i], regions[i]);
        entries.push_back({"AlphaMap-" + ids[i] + ".png", std::move(maps.alpha)});
        if (with_beta)
            entries.push_back({"BetaMap-" + ids[i] + ".png", std::move(maps.beta)});
    }
    return write_archive(entries);
}

}  // namespace lumivane::mpcdi
