#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mpcdi/archive.h"
#include "mpcdi/correction.h"
#include "mpcdi/mpcdi.h"
#include "mpcdi/pfm.h"
#include "mpcdi/png16.h"
#include "mpcdi_fixture.h"

namespace lumivane::mpcdi {
namespace {

TEST(Png16, DecodesWithAnIndependentReaderToTheSameValues) {
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    std::vector<std::uint16_t> values(width * height);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 4099 + 1);
    values.back() = 65535;
    const std::string png = encode_grey16_png(values, width, height);
    int w = 0;
    int h = 0;
    int channels = 0;
    ASSERT_TRUE(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size())));
    stbi_us* decoded = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &channels, 1);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(std::vector<std::uint16_t>(decoded, decoded + values.size()), values);
    stbi_image_free(decoded);
}

FloatMap asymmetric_map() {
    FloatMap map{3, 2, {}};
    for (int i = 0; i < 6; ++i) map.pixels.push_back({float(i), float(i) * 0.5f, -float(i)});
    return map;
}

TEST(Pfm, StoresTheChosenRowFirstAndReadsBackEitherOrder) {
    const FloatMap map = asymmetric_map();
    for (RowOrder order : {RowOrder::BottomFirst, RowOrder::TopFirst}) {
        const std::string bytes = encode_pfm(map, order);
        ASSERT_EQ(bytes.substr(0, 12), "PF\n3 2\n-1.0\n");
        float first = 0.0f;
        std::memcpy(&first, bytes.data() + 12, 4);
        EXPECT_EQ(first, order == RowOrder::BottomFirst ? 3.0f : 0.0f);
        const Result<FloatMap> read = decode_pfm(bytes, order, 16);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value().pixels, map.pixels);
    }
}

TEST(Pfm, RefusesWhatIsNotAThreeChannelMapOfItsStatedSize) {
    const std::string good = encode_pfm(asymmetric_map(), RowOrder::TopFirst);
    const std::string body = good.substr(12);
    for (const auto& [bytes, max_side] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"Pf\n3 2\n-1.0\n" + body, 16},      // one channel
             {"PF\n3 2\n0\n" + body, 16},         // no scale
             {"PF\n3 x\n-1.0\n" + body, 16},      // no height
             {"PF\n3 2\n-1.0\n" + body.substr(1), 16},
             {"PF\n1 6\n-1.0\n" + body, 16},      // narrower than 2
             {good, 2}}) {                         // wider than the limit
        EXPECT_FALSE(decode_pfm(bytes, RowOrder::TopFirst, max_side)) << bytes.substr(0, 12);
    }
    // Big-endian files (positive scale) read as well.
    std::string big = "PF\n3 2\n1.0\n" + body;
    for (std::size_t at = 11; at < big.size(); at += 4) std::swap(big[at], big[at + 3]), std::swap(big[at + 1], big[at + 2]);
    const Result<FloatMap> read = decode_pfm(big, RowOrder::TopFirst, 16);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().pixels, asymmetric_map().pixels);
}

TEST(Archive, KeepsNamesOrderAndBytes) {
    const std::vector<ArchiveEntry> entries{{"mpcdi.xml", "<MPCDI/>"}, {"b.bin", std::string(100000, '\x7f')}, {"empty", ""}};
    const Result<std::string> zip = write_archive(entries);
    ASSERT_TRUE(zip) << zip.error();
    const auto read = read_archive(zip.value(), 8, 1 << 20);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read.value().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.value()[i].name, entries[i].name);
        EXPECT_EQ(read.value()[i].bytes, entries[i].bytes);
    }
    EXPECT_FALSE(read_archive(zip.value(), 2, 1 << 20)) << "more entries than allowed";
    EXPECT_FALSE(read_archive(zip.value(), 8, 1000)) << "more bytes than allowed";
}

TEST(Archive, RefusesFoldersRepeatsAndDamage) {
    EXPECT_FALSE(read_archive("not a zip at all", 8, 1 << 20));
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
        const std::vector<CorrectionSample> grid = sampler.grid(columns, rows);
        std::size_t shown = 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < columns; ++c) {
                const CorrectionSample& s = grid[r * columns + c];
                const CorrectionSample expected =
                    sampler.at({(static_cast<float>(c) + 0.5f) / columns, (static_cast<float>(r) + 0.5f) / rows});
                ASSERT_EQ(s.shown, expected.shown) << region.output.name << " " << c << "," << r;
                if (!s.shown) continue;
                ++shown;
                EXPECT_NEAR(s.uv.x, expected.uv.x, 1e-5f);
                EXPECT_NEAR(s.uv.y, expected.uv.y, 1e-5f);
                EXPECT_NEAR(s.alpha, expected.alpha, 1e-4f);
                EXPECT_EQ(s.beta, expected.beta);
            }
        }
        // The fixture's pulled corners leave some samples dark and show most of them.
        EXPECT_GT(shown, columns * rows / 2);
        EXPECT_LT(shown, columns * rows);
    }
}

TEST(Export, RefusesNothingToExportAndImpossibleResolutions) {
    EXPECT_FALSE(export_mpcdi({}, {}, "2026-01-02 03:04:05"));
    std::vector<ExportRegion> regions = fixture_regions();
    regions[1].width = MAX_PROJECTOR_SIDE + 1;
    const Result<std::string> refused = export_mpcdi(regions, {}, "2026-01-02 03:04:05");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("\"Right\""), std::string::npos);
}

TEST(Export, RegionIdsAreSafeFileNamesAndUnique) {
    std::vector<ExportRegion> regions = fixture_regions();
    regions[0].output.name = "Stage/left: \"A\"";
    regions[1].output.name = "Stage_left_ _A_";
    regions.push_back(regions[1]);
    regions[2].output.id = 7;
    regions[2].output.name = "";
    EXPECT_EQ(region_ids(regions), (std::vector<std::string>{"Stage_left_ _A_", "Stage_left_ _A_ (2)", "Output 7"}));
}

TEST(Export, LeavesOutBetaMapsWithoutALift) {
    std::vector<ExportRegion> regions = fixture_regions();
    regions[0].output.black_offset = 0.0f;
    const auto entries = read_archive(export_mpcdi(regions, {}, "2026-01-02 03:04:05").value(), 16, 1 << 26);
    ASSERT_TRUE(entries) << entries.error();
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_buffer(entries.value()[0].bytes.data(), entries.value()[0].bytes.size()));
    EXPECT_STREQ(xml.child("MPCDI").attribute("level").value(), "1");
    EXPECT_EQ(entries.value().size(), 5u);  // mpcdi.xml, then a warp and an alpha map per region
    for (const ArchiveEntry& entry : entries.value()) EXPECT_EQ(entry.name.find("BetaMap"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::mpcdi
