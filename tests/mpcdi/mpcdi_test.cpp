/*
 * Tests the MPCDI pieces from the bottom up: the 16-bit grey PNG encoder against stb_image, the
 * PFM float-map codec, and the ZIP archive writer and reader with its entry and byte limits. It
 * then tests the correction sampler's grid scan, and export and import of whole files. Most import
 * tests export the fixture's two regions, unpack the archive with entries_of, change one entry
 * through replaced or entry, pack it again and call read_mpcdi. The round-trip test also fits each
 * imported region back into an output, measures it against its original with largest_displacement
 * and largest_alpha_difference, and exports it a second time.
 */
#include <gtest/gtest.h>
#include <stb_image.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "mpcdi/archive.h"
#include "mpcdi/correction.h"
#include "mpcdi/mpcdi.h"
#include "mpcdi/mpcdi_import.h"
#include "mpcdi/pfm.h"
#include "mpcdi/png16.h"
#include "mpcdi_fixture.h"
#include "render/pixel_math.h"

namespace lumivane::mpcdi {
namespace {

TEST(Png16, DecodesWithAnIndependentReaderToTheSameValues) {
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    std::vector<std::uint16_t> values(width * height);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(i * 4099 + 1);
    // The last pixel is set to the full 16-bit value so the top of the range is checked too.
    values.back() = 65535;
    const std::string png = encode_grey16_png(values, width, height);
    int w = 0;
    int h = 0;
    int channels = 0;
    ASSERT_TRUE(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                           static_cast<int>(png.size())));
    stbi_us* decoded = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &channels, 1);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(std::vector<std::uint16_t>(decoded, decoded + values.size()), values);
    stbi_image_free(decoded);
}

// Every pixel differs and its three channels differ (i, i / 2, -i), so a swapped row, channel or
// order shows up as a mismatch.
FloatMap asymmetric_map() {
    FloatMap map{3, 2, {}};
    for (int i = 0; i < 6; ++i)
        map.pixels.push_back({float(i), float(i) * 0.5f, -float(i)});
    return map;
}

TEST(Pfm, StoresTheChosenRowFirstAndReadsBackEitherOrder) {
    const FloatMap map = asymmetric_map();
    for (RowOrder order : {RowOrder::BottomFirst, RowOrder::TopFirst}) {
        const std::string bytes = encode_pfm(map, order);
        // The header is exactly 12 bytes. The negative scale marks little-endian floats.
        ASSERT_EQ(bytes.substr(0, 12), "PF\n3 2\n-1.0\n");
        float first = 0.0f;
        std::memcpy(&first, bytes.data() + 12, 4);
        // Bottom-first storage starts with row 1, whose first pixel is index 3. Top-first storage
        // starts with index 0.
        EXPECT_EQ(first, order == RowOrder::BottomFirst ? 3.0f : 0.0f);
        const Result<FloatMap> read = decode_pfm(bytes, order, 16);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value().pixels, map.pixels);
    }
}

TEST(Pfm, RefusesWhatIsNotAThreeChannelMapOfItsStatedSize) {
    const std::string good = encode_pfm(asymmetric_map(), RowOrder::TopFirst);
    // The pixel bytes alone, reused under broken headers below.
    const std::string body = good.substr(12);
    for (const auto& [bytes, max_side] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"Pf\n3 2\n-1.0\n" + body, 16},  // one channel
             {"PF\n3 2\n0\n" + body, 16},     // no scale
             {"PF\n3 x\n-1.0\n" + body, 16},  // no height
             {"PF\n3 2\n-1.0\n" + body.substr(1), 16},
             {"PF\n1 6\n-1.0\n" + body, 16},  // narrower than 2
             {good, 2}}) {                    // wider than the limit
        EXPECT_FALSE(decode_pfm(bytes, RowOrder::TopFirst, max_side)) << bytes.substr(0, 12);
    }
    // Big-endian files (positive scale) read as well.
    std::string big = "PF\n3 2\n1.0\n" + body;
    // The big-endian header is one byte shorter ("1.0" instead of "-1.0"), so floats start at
    // offset 11. Each 4-byte group is reversed, turning the encoder's little-endian floats into
    // big-endian ones.
    for (std::size_t at = 11; at < big.size(); at += 4)
        std::swap(big[at], big[at + 3]), std::swap(big[at + 1], big[at + 2]);
    const Result<FloatMap> read = decode_pfm(big, RowOrder::TopFirst, 16);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().pixels, asymmetric_map().pixels);
}

TEST(Archive, KeepsNamesOrderAndBytes) {
    const std::vector<ArchiveEntry> entries{
        {"mpcdi.xml", "<MPCDI/>"}, {"b.bin", std::string(100000, '\x7f')}, {"empty", ""}};
    const Result<std::string> zip = write_archive(entries);
    ASSERT_TRUE(zip) << zip.error();
    const auto read = read_archive(zip.value(), 8, 1 << 20);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read.value().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.value()[i].name, entries[i].name);
        EXPECT_EQ(read.value()[i].bytes, entries[i].bytes);
    }
    // Three entries exceed the limit of 2, and the 100000-byte entry exceeds the byte limit of
    // 1000, so each call must fail.
    EXPECT_FALSE(read_archive(zip.value(), 2, 1 << 20)) << "more entries than allowed";
    EXPECT_FALSE(read_archive(zip.value(), 8, 1000)) << "more bytes than allowed";
}

TEST(Archive, RefusesFoldersRepeatsAndDamage) {
    EXPECT_FALSE(read_archive("not a zip at all", 8, 1 << 20));
    // Names with a folder part and repeated names are refused even in an otherwise valid archive.
    EXPECT_FALSE(read_archive(write_archive({{"maps/a.png", "x"}}).value(), 8, 1 << 20));
    EXPECT_FALSE(read_archive(write_archive({{"a", "x"}, {"a", "y"}}).value(), 8, 1 << 20));
    std::string damaged = write_archive({{"a", std::string(1000, 'a') + "tail"}}).value();
    // The deflated data follows the 30-byte local header and the one-letter name.
    damaged[31 + 2] = static_cast<char>(damaged[31 + 2] ^ 0x55);
    EXPECT_FALSE(read_archive(damaged, 8, 1 << 20));
}

// The grid scan must give what a lookup through the mesh gives, point by point.
TEST(Correction, GridAgreesWithLookupsThroughTheMesh) {
    for (const ExportRegion& region : fixture_regions()) {
        const CorrectionSampler sampler(region.output, region.width, region.height);
        const std::uint32_t columns = 37;
        const std::uint32_t rows = 23;
        // 37 by 23 are odd counts that do not line up with the fixture's projector sizes, so the
        // scan cannot rely on whole-pixel steps.
        const std::vector<CorrectionSample> grid = sampler.grid(columns, rows);
        std::size_t shown = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < columns; ++c) {
                const CorrectionSample& s = grid[r * columns + c];
                const CorrectionSample expected =
                    sampler.at({(static_cast<float>(c) + 0.5f) / columns,
                                (static_cast<float>(r) + 0.5f) / rows});
                ASSERT_EQ(s.shown, expected.shown) << region.output.name << " " << c << "," << r;
                if (!s.shown)
                    continue;
                ++shown;
                EXPECT_NEAR(s.uv.x, expected.uv.x, 1e-5f);
                EXPECT_NEAR(s.uv.y, expected.uv.y, 1e-5f);
                EXPECT_NEAR(s.alpha, expected.alpha, 1e-4f);
                // Beta must match exactly; uv and alpha may differ by rounding.
                EXPECT_EQ(s.beta, expected.beta);
            }
        }
        // The fixture's pulled corners leave some samples dark and show most of them.
        EXPECT_GT(shown, columns * rows / 2);
        // At least one sample is dark, yet more than half of the 851 samples are shown.
        EXPECT_LT(shown, columns * rows);
    }
}

TEST(Export, RefusesNothingToExportAndImpossibleResolutions) {
    // No regions at all is refused.
    EXPECT_FALSE(export_mpcdi({}, {}, "2026-01-02 03:04:05"));
    std::vector<ExportRegion> regions = fixture_regions();
    regions[1].width = MAX_PROJECTOR_SIDE + 1;
    const Result<std::string> refused = export_mpcdi(regions, {}, "2026-01-02 03:04:05");
    ASSERT_FALSE(refused);
    // The error names the offending region in quotes.
    EXPECT_NE(refused.error().find("\"Right\""), std::string::npos);
}

TEST(Export, RegionIdsAreSafeFileNamesAndUnique) {
    std::vector<ExportRegion> regions = fixture_regions();
    // The slash, colon and quotes each become an underscore while the space stays, giving
    // "Stage_left_ _A_". That equals the next region's literal name.
    regions[0].output.name = "Stage/left: \"A\"";
    regions[1].output.name = "Stage_left_ _A_";
    regions.push_back(regions[1]);
    regions[2].output.id = 7;
    regions[2].output.name = "";
    // The repeat gets " (2)", and the empty name falls back to "Output" and the id.
    EXPECT_EQ(region_ids(regions),
              (std::vector<std::string>{"Stage_left_ _A_", "Stage_left_ _A_ (2)", "Output 7"}));
}

TEST(Export, LeavesOutBetaMapsWithoutALift) {
    std::vector<ExportRegion> regions = fixture_regions();
    // With the left region's lift at zero, as the right one already is, neither region should get
    // a beta map.
    regions[0].output.black_lift.fill(0.0f);
    const auto entries =
        read_archive(export_mpcdi(regions, {}, "2026-01-02 03:04:05").value(), 16, 1 << 26);
    ASSERT_TRUE(entries) << entries.error();
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_buffer(entries.value()[0].bytes.data(), entries.value()[0].bytes.size()));
    EXPECT_STREQ(xml.child("MPCDI").attribute("level").value(), "1");
    // The default options give level 1.
    EXPECT_EQ(entries.value().size(), 5u);  // mpcdi.xml, then a warp and an alpha map per region
    for (const ArchiveEntry& entry : entries.value())
        EXPECT_EQ(entry.name.find("BetaMap"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::mpcdi

namespace lumivane::mpcdi {
namespace {

const char* const DATE = "2026-01-02 03:04:05";
// Re-exported warps may differ by a projector pixel's share of the region (1/256 here) and a little
// more.
constexpr float ROUND_TRIP_UV_TOLERANCE = 0.006f;
// The alpha map holds 16 bits: half a step of rounding.
constexpr float ROUND_TRIP_ALPHA_TOLERANCE = 1.0f / 65535.0f;

std::vector<ArchiveEntry> entries_of(const std::string& file) {
    // Limits of 64 entries and 1 << 28 bytes leave room for every export these tests make.
    return read_archive(file, 64, 1 << 28).value();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // Only the first occurrence is replaced, and the text is returned unchanged when from is
    // absent, hence the loop in the alpha-gamma test.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Returns the first entry whose name starts with prefix. It throws when none does, which ends the
// current test with that message.
ArchiveEntry& entry(std::vector<ArchiveEntry>& entries, const std::string& prefix) {
    for (ArchiveEntry& e : entries) {
        if (e.name.starts_with(prefix))
            return e;
    }
    throw std::runtime_error("no entry " + prefix);
}

// One way to break a valid file: damage edits the unpacked entries in place, and error is a
// substring the import's message must contain.
struct DamageCase {
    const char* name;
    void (*damage)(std::vector<ArchiveEntry>&);
    const char* error;
};

// An alpha map with an embedded gamma comes back in linear light: its values raised to that gamma.
TEST(Import, AlphaMapsBecomeBlendMapsInLinearLight) {
    std::vector<ArchiveEntry> entries =
        entries_of(export_mpcdi(fixture_regions(), {}, DATE).value());
    // Imported unchanged, the alpha maps carry their default gamma of 1.0.
    const Result<ImportedFile> linear = read_mpcdi(write_archive(entries).value());
    ASSERT_TRUE(linear) << linear.error();
    std::string& xml = entries[0].bytes;
    // replaced changes one occurrence per call, so it loops until every alpha map declares 2.2.
    while (xml.find("<gammaEmbedded>1.0<") != std::string::npos)
        xml = replaced(xml, "<gammaEmbedded>1.0<", "<gammaEmbedded>2.2<");
    const Result<ImportedFile> encoded = read_mpcdi(write_archive(entries).value());
    ASSERT_TRUE(encoded) << encoded.error();
    for (std::size_t r = 0; r < 2; ++r) {
        const BlendMap& a = *linear.value().regions[r].alpha;
        const BlendMap& b = *encoded.value().regions[r].alpha;
        ASSERT_EQ(a.values->size(), b.values->size());
        // Every 97th value is a spread-out sample of both maps. For example, a stored 32768 (about
        // 0.5) should import near 0.5 ^ 2.2 x 65535, about 14262, within one step.
        for (std::size_t i = 0; i < a.values->size(); i += 97) {
            const double stored = (*a.values)[i] / 65535.0;
            EXPECT_NEAR((*b.values)[i], std::pow(stored, 2.2) * 65535.0, 1.0) << r << " " << i;
        }
    }
}

TEST(Import, RefusesDamagedAndUnsupportedFilesWithOneLine) {
    const std::vector<ArchiveEntry> valid =
        entries_of(export_mpcdi(fixture_regions(), {}, DATE).value());
    const DamageCase cases[] = {
        {"no mpcdi.xml", [](auto& e) { e.erase(e.begin()); }, "The file holds no mpcdi.xml."},
        {"sub-folder", [](auto& e) { e[1].name = "maps/" + e[1].name; },
         "holds a folder (\"maps/GeometryWarpFile-Left.pfm\")"},
        {"3d profile",
         [](auto& e) { e[0].bytes = replaced(e[0].bytes, "profile=\"2d\"", "profile=\"3d\""); },
         "Its profile is \"3d\"; only 2d files can be imported."},
        {"not XML", [](auto& e) { e[0].bytes.resize(e[0].bytes.size() / 2); },
         "Its mpcdi.xml is not well-formed XML."},
        {"region without files",
         [](auto& e) {
             e[0].bytes =
                 replaced(e[0].bytes, "<fileset region=\"Right\"", "<fileset region=\"Other\"");
         },
         "Region \"Right\" has no files."},
        {"missing warp file", [](auto& e) { entry(e, "GeometryWarpFile-Right").name = "x.pfm"; },
         "Region \"Right\" names \"GeometryWarpFile-Right.pfm\", which the file does not hold."},
        {"one-channel PFM", [](auto& e) { entry(e, "GeometryWarpFile-Left").bytes[1] = 'f'; },
         "The warp grid of region \"Left\" is not a three-channel float map (PF)."},
        {"short PFM", [](auto& e) { entry(e, "GeometryWarpFile-Left").bytes.pop_back(); },
         "The warp grid of region \"Left\" does not hold width x height pixels."},
        {"NaN everywhere",
         [](auto& e) {
             std::string& pfm = entry(e, "GeometryWarpFile-Left").bytes;
             const float nan = std::numeric_limits<float>::quiet_NaN();
             // The last 32 x 32 x 12 bytes are the pixels of a 32 x 32 grid of three floats, so
             // every value becomes NaN.
             for (std::size_t at = pfm.size() - 32 * 32 * 12; at < pfm.size(); at += 4)
                 std::memcpy(&pfm[at], &nan, 4);
         },
         "The warp grid of region \"Left\" shows nothing."},
        {"huge resolution",
         [](auto& e) {
             // 320 is the left region's width, so this raises only its resolution.
             e[0].bytes = replaced(e[0].bytes, "Xresolution=\"320\"", "Xresolution=\"100000\"");
         },
         "Region \"Left\" has a resolution this program cannot take."},
        {"unreadable beta", [](auto& e) { entry(e, "BetaMap-Left").bytes = "PNG?"; },
         "The beta map of region \"Left\" is not a PNG this program can read."},
        {"unreadable alpha", [](auto& e) { entry(e, "AlphaMap-Right").bytes = "PNG?"; },
         "The alpha map of region \"Right\" is not a PNG this program can read."},
        {"alpha one pixel wide",
         [](auto& e) {
             // One column is below the blend map's minimum side of 2.
             entry(e, "AlphaMap-Right").bytes = encode_grey16_png({{9, 99}}, 1, 2);
         },
         "The alpha map of region \"Right\" is 1 x 2 pixels; a blend map takes 2 to 4096 on each "
         "side."},
        {"negative alpha gamma",
         [](auto& e) {
             e[0].bytes = replaced(e[0].bytes, "<gammaEmbedded>1.0<", "<gammaEmbedded>-2<");
         },
         "The alpha map of region \"Left\" declares a gamma of \"-2\", which is not a positive "
         "number."},
    };
    for (const DamageCase& c : cases) {
        std::vector<ArchiveEntry> damaged = valid;
        c.damage(damaged);
        const Result<ImportedFile> read = read_mpcdi(write_archive(damaged).value());
        // Each case must fail with a single line containing its expected text.
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
        EXPECT_EQ(read.error().find('\n'), std::string::npos) << c.name;
    }
    // The four-byte ZIP signature alone, with nothing valid after it, must give exactly this
    // message.
    EXPECT_EQ(read_mpcdi("PK\3\4 and nothing more").error(), "The file is not a ZIP archive.");
}

// Where the fitted output puts the source point the original shows at each of a few hundred
// projector pixels, in projector pixels.
float largest_displacement(const ExportRegion& original, const Output& fitted) {
    // A fixed seed gives the same 300 points on every run.
    std::mt19937 random(7);
    const CorrectionSampler sampler(original.output, original.width, original.height);
    float worst = 0.0f;
    for (int i = 0; i < 300; ++i) {
        // A random projector pixel centre in the unit square.
        const Vec2 p{(static_cast<float>(random() % original.width) + 0.5f) /
                         static_cast<float>(original.width),
                     (static_cast<float>(random() % original.height) + 0.5f) /
                         static_cast<float>(original.height)};
        const CorrectionSample shown = sampler.at(p);
        if (!shown.shown)
            continue;
        const std::optional<Vec2> placed =
            map_point(fitted.mesh, shown.uv, MapDirection::UvToPosition);
        // A source point the fitted mesh cannot place fails the caller's bound at once.
        if (!placed)
            return std::numeric_limits<float>::infinity();
        worst =
            std::max(worst, std::hypot((placed->x - p.x) * static_cast<float>(original.width),
                                       (placed->y - p.y) * static_cast<float>(original.height)));
    }
    return worst;
}

// The imported output's alpha (its blend map) against the original's fades, blend map and mask, at
// a few hundred projector pixel centres both show; an original with any alpha below 1 must come
// back with a blend map.
float largest_alpha_difference(const ExportRegion& original, const ImportedRegion& region,
                               const Output& fitted) {
    const CorrectionSampler before(original.output, original.width, original.height);
    // The fitted output is sampled at the imported region's resolution, the original at its own.
    const CorrectionSampler after(fitted, region.width, region.height);
    std::mt19937 random(11);
    float worst = 0.0f;
    bool dimmed = false;
    for (int i = 0; i < 400; ++i) {
        const Vec2 p{(static_cast<float>(random() % original.width) + 0.5f) /
                         static_cast<float>(original.width),
                     (static_cast<float>(random() % original.height) + 0.5f) /
                         static_cast<float>(original.height)};
        const CorrectionSample a = before.at(p);
        const CorrectionSample b = after.at(p);
        // Dimming is noted wherever the original shows with alpha below 1, even where the fitted
        // output shows nothing.
        dimmed = dimmed || (a.shown && a.alpha < 1.0f);
        if (a.shown && b.shown)
            worst = std::max(worst, std::fabs(a.alpha - b.alpha));
    }
    // An original that dims somewhere but comes back without a blend map gives infinity, failing
    // any bound.
    if (dimmed && !fitted.blend_map)
        return std::numeric_limits<float>::infinity();
    return worst;
}

// Two projectors overlapping by 256 of 2304 canvas pixels, with keystones, and a source placed on
// that canvas by each fit mode: read back, every warp sample names the source position the
// renderer's placement shows there, a black bar is left unshown and lets no light through.
TEST(Export, AFittedSourceIsPlacedOnTheBufferAsTheProjectorsShowIt) {
    struct Case {
        const char* name;
        std::uint32_t source_width;
        std::uint32_t source_height;
        FitMode fit;
        bool bars;
    };
    const Case cases[] = {{"square fitted inside", 300, 300, FitMode::FitInside, true},
                          {"wide filled and cropped", 4000, 1000, FitMode::FillAndCrop, false},
                          {"tall filled and cropped", 720, 1440, FitMode::FillAndCrop, false},
                          {"stretched", 300, 300, FitMode::Stretch, false}};
    // The canvas is 2304 pixels wide. Each 1280-wide crop starting at 0 or 1024 overlaps the other
    // by 1280 - 1024 = 256 pixels.
    const ContentCanvas canvas{2304, 720};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 4> placement =
            source_placement(canvas, c.fit, c.source_width, c.source_height);
        std::vector<ExportRegion> regions;
        for (const float left : {0.0f, 1024.0f}) {
            Output output = new_output(regions.size() + 1);
            output.mesh = regular_grid(2, 2);
            output.mesh.interpolation = Interpolation::Perspective;
            const bool first = regions.empty();
            // The first region pulls in mesh point 1 and the second pulls in point 2, giving each
            // a different keystone.
            ASSERT_TRUE(move_point(output.mesh, first ? 1 : 2,
                                   first ? Vec2{0.9f, 0.1f} : Vec2{0.1f, 0.9f}));
            output.crop = {left / 2304.0f, 0.0f, 1280.0f / 2304.0f, 1.0f};
            // 128 x 72 projectors keep the warp and alpha maps small.
            regions.push_back({output, 128, 72, placement});
        }
        const auto file = export_mpcdi(regions, {}, DATE);
        ASSERT_TRUE(file) << file.error();
        const auto read = read_mpcdi(file.value());
        ASSERT_TRUE(read) << read.error();
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const ImportedRegion& back = read.value().regions.at(i);
            const std::array<float, 4>& rectangle = back.rectangle;
            EXPECT_GE(rectangle[0], 0.0f);
            // The read-back rectangle must lie within the unit width of the canvas.
            EXPECT_LE(rectangle[0] + rectangle[2], 1.0f + 1e-6f);
            Settings shown_by_renderer;
            shown_by_renderer.crop = regions[i].output.crop;
            shown_by_renderer.placement = placement;
            // The warp read back is compared with a scan of the same grid size through the
            // original output.
            const CorrectionSampler sampler(regions[i].output, 128, 72);
            // Samples on a crop's edge may lie a rounding error outside it.
            const auto expected_at = [&](const CorrectionSample& sample) {
                return texture_position(shown_by_renderer, {std::clamp(sample.uv.x, 0.0f, 1.0f),
                                                            std::clamp(sample.uv.y, 0.0f, 1.0f)});
            };
            const auto on_source_edge = [](std::array<float, 2> at) {
                return std::min({at[0], at[1], 1.0f - at[0], 1.0f - at[1]}) < 1e-4f;
            };
            const std::vector<CorrectionSample> warp =
                sampler.grid(back.warp.width, back.warp.height);
            std::size_t in_bars = 0;
            for (std::size_t k = 0; k < warp.size(); ++k) {
                if (!warp[k].shown)
                    continue;
                const auto expected = expected_at(warp[k]);
                const std::array<float, 3>& got = back.warp.pixels[k];
                if (!expected) {
                    ++in_bars;
                    EXPECT_TRUE(std::isnan(got[0])) << k;
                    continue;
                }
                if (std::isnan(got[0])) {
                    EXPECT_TRUE(on_source_edge(*expected)) << k;
                    continue;
                }
                // Warp values are local to the rectangle, so rectangle origin plus value times
                // rectangle size gives the canvas position that is compared.
                EXPECT_NEAR(rectangle[0] + got[0] * rectangle[2], (*expected)[0], 1e-5f) << k;
                EXPECT_NEAR(rectangle[1] + got[1] * rectangle[3], (*expected)[1], 1e-5f) << k;
            }
            // Only the fit-inside case leaves bars. A square source cannot fill the 3.2 : 1 canvas
            // without them, while fill-and-crop and stretch cover the whole canvas.
            EXPECT_EQ(in_bars > 0, c.bars);
            if (!c.bars)
                continue;
            ASSERT_TRUE(back.alpha);
            const std::vector<CorrectionSample> pixels = sampler.grid(128, 72);
            // The alpha map is indexed as 128 x 72 projector pixels here. Every shown pixel that
            // falls in a bar must be fully dark.
            for (std::size_t k = 0; k < pixels.size(); ++k) {
                if (pixels[k].shown && !expected_at(pixels[k])) {
                    ASSERT_EQ((*back.alpha->values)[k], 0) << k;
                }
            }
        }
    }
}

TEST(Export, RefusesARegionThatShowsOnlyABlackBar) {
    std::vector<ExportRegion> regions = fixture_regions();
    // The crop covers only the left fifth of the canvas, which the fitted square source does not
    // reach.
    regions[0].output.crop = {0.0f, 0.0f, 0.2f, 1.0f};
    regions[0].source_placement =
        source_placement(ContentCanvas{2304, 720}, FitMode::FitInside, 300, 300);
    const auto refused = export_mpcdi(regions, {}, DATE);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\"Left\" shows none of the fitted source, only a black bar.");
}

TEST(Import, RoundTripDrawsWhatTheOriginalsDrewWithinOneProjectorPixel) {
    const std::vector<ExportRegion> originals = fixture_regions();
    // Both dialects and both grid kinds are covered across the two option sets.
    for (const ExportOptions options : {ExportOptions{Dialect::Version1, WarpGrid::Dense, 4},
                                        ExportOptions{Dialect::Version2, WarpGrid::Grid32, 4}}) {
        const std::string first = export_mpcdi(originals, options, DATE).value();
        const Result<ImportedFile> read = read_mpcdi(first);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read.value().regions.size(), originals.size());
        std::vector<ExportRegion> imported;
        for (std::size_t i = 0; i < originals.size(); ++i) {
            const ImportedRegion& region = read.value().regions[i];
            EXPECT_EQ(region.id, originals[i].output.name);
            EXPECT_EQ(region.rectangle, originals[i].output.crop);
            // Fitted ids start at 1, matching the fixture's outputs.
            const Result<FittedOutput> fitted = fit_region(region, i + 1);
            ASSERT_TRUE(fitted) << fitted.error();
            EXPECT_EQ(fitted.value().output.name, originals[i].output.name);
            // The fit's own residual, the displacement of shown source points, the lift and the
            // alpha must each come back within about one projector pixel or one 16-bit step.
            EXPECT_LE(fitted.value().residual, 1.0f) << region.id;
            EXPECT_LE(largest_displacement(originals[i], fitted.value().output), 1.0f) << region.id;
            EXPECT_NEAR(fitted.value().output.black_lift[0], originals[i].output.black_lift[0],
                        1.0f / 65535.0f);
            EXPECT_FALSE(fitted.value().lift_approximated);
            EXPECT_LE(largest_alpha_difference(originals[i], region, fitted.value().output),
                      ROUND_TRIP_ALPHA_TOLERANCE)
                << region.id;
            // The imported outputs keep the resolution read from the file, for the second export.
            imported.push_back({fitted.value().output, region.width, region.height});
        }
        // Exported again, the warp grids agree wherever both show the picture, and disagree
        // about what is shown only along the edge of the warped picture.
        const std::vector<ArchiveEntry> before = entries_of(first);
        const std::vector<ArchiveEntry> after =
            entries_of(export_mpcdi(imported, options, DATE).value());
        // Entries 1 and 4 are taken as the two regions' warp files, and the assertion below checks
        // each name.
        for (const auto& [a, b] :
             {std::pair{before[1], after[1]}, std::pair{before[4], after[4]}}) {
            ASSERT_TRUE(a.name.starts_with("GeometryWarpFile-")) << a.name;
            const FloatMap x =
                decode_pfm(a.bytes, warp_row_order(options.dialect), MAX_PROJECTOR_SIDE).value();
            const FloatMap y =
                decode_pfm(b.bytes, warp_row_order(options.dialect), MAX_PROJECTOR_SIDE).value();
            std::size_t disagreements = 0;
            float worst = 0.0f;
            for (std::size_t i = 0; i < x.pixels.size(); ++i) {
                const bool x_shown = !std::isnan(x.pixels[i][0]);
                if (x_shown != !std::isnan(y.pixels[i][0])) {
                    ++disagreements;
                    continue;
                }
                if (x_shown)
                    worst = std::max({worst, std::fabs(x.pixels[i][0] - y.pixels[i][0]),
                                      std::fabs(x.pixels[i][1] - y.pixels[i][1])});
            }
            EXPECT_LE(worst, ROUND_TRIP_UV_TOLERANCE) << a.name;
            // Up to one edge's worth of pixels (width plus height) may change between shown and
            // unshown.
            EXPECT_LE(disagreements, x.width + x.height) << a.name;
        }
    }
}

}  // namespace
}  // namespace lumivane::mpcdi
