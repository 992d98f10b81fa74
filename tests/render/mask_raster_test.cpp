/*
 * Tests rasterise_mask, which turns polygons in 0..1 canvas coordinates into one coverage byte per
 * texel, 255 inside and 0 outside. Small hand-drawn cases fix how texel centres that lie exactly
 * on a crossing or vertex are treated, and each case is checked against both rasterise_mask and
 * rasterise_mask_reference. Random polygons with vertices snapped onto centres and borders then
 * compare the two byte for byte at sizes up to 4K, for plain polygons, for curved boundaries
 * flattened into polygons, and for polygons with feathered or inverted styles.
 */
#include "render/mask_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "project/spline.h"
#include "support/mask_raster_reference.h"

namespace lumivane {
namespace {

// Renders a mask as rows of '#' (255) and '.' (0) so that a failure shows the picture.
std::string picture(const std::vector<std::uint8_t>& bytes, std::uint32_t width) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A newline goes before each row except the first, so the text ends without one.
        if (i > 0 && i % width == 0)
            text += '\n';
        // Any value other than 0 or 255, such as a feathered byte, shows as '?' and makes the
        // picture differ from the expected one.
        text += bytes[i] == 255 ? '#' : bytes[i] == 0 ? '.' : '?';
    }
    return text;
}

struct RasterCase {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Polygon> polygons;
    std::string expected;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RasterCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskRasterCases : public testing::TestWithParam<RasterCase> {};

TEST_P(MaskRasterCases, FillsTexelCentresByTheSpanRules) {
    const RasterCase& c = GetParam();
    EXPECT_EQ(picture(rasterise_mask(c.width, c.height, c.polygons), c.width), c.expected);
    EXPECT_EQ(picture(rasterise_mask_reference(c.width, c.height, c.polygons), c.width),
              c.expected);
}

const Polygon rectangle_quarter_to_three_quarters{
    {0.25f, 0.0f}, {0.75f, 0.0f}, {0.75f, 1.0f}, {0.25f, 1.0f}};

// The generator names each test after its case, so names must stay unique and usable as
// identifiers. In the triangle case, row 0's centre is at y = 0.125 and its span runs from 0 to
// 0.875: centres 0.125, 0.375 and 0.625 fall inside, while 0.875 lies on the right crossing and
// stays out. With no polygons at all, every texel is filled.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskRasterCases,
    testing::Values(
        RasterCase{"NoPolygonsPassEverything", 1, 1, {}, "#"},
        RasterCase{"UnitSquareCoversAll", 4, 2, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, "####\n####"},
        RasterCase{"TriangleRowsEndBeforeTheirRightCrossing",
                   4,
                   4,
                   {{{0, 0}, {1, 0}, {0, 1}}},
                   "###.\n##..\n#...\n...."},
        RasterCase{
            "RectangleCoversTheCentresInside", 4, 1, {rectangle_quarter_to_three_quarters}, ".##."},
        // Centres exactly on the crossings: inside at the left end of a span, outside at the right
        // end.
        RasterCase{"CrossingOnACentreCountsOnlyAtTheLeftEnd",
                   2,
                   1,
                   {rectangle_quarter_to_three_quarters},
                   "#."},
        RasterCase{"OverlappingPolygonsUnite",
                   4,
                   1,
                   {{{0, 0}, {0.7f, 0}, {0.7f, 1}, {0, 1}}, {{0.3f, 0}, {1, 0}, {1, 1}, {0.3f, 1}}},
                   "####"},
        RasterCase{"BowTieLeavesTheWedgesBetweenItsTriangles",
                   4,
                   4,
                   {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}},
                   "...#\n#.##\n#.##\n...#"},
        // A vertex exactly on a row centre lies above it: the boundary through it is crossed once.
        RasterCase{"VertexOnARowCentreIsCrossedOnce",
                   4,
                   2,
                   {{{0.5f, 0.25f}, {1, 0.75f}, {0.5f, 1}, {0, 0.75f}}},
                   "....\n####"},
        RasterCase{"SelfOverlapIsEvenOdd",
                   3,
                   1,
                   {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.6f, 0}, {0.6f, 1}, {0, 1}}},
                   "..#"}),
    [](const testing::TestParamInfo<RasterCase>& info) { return info.param.name; });

// Random polygons with vertices snapped onto texel centres and borders now and then, so that the
// tie rules are exercised as often as the general case.
Polygon random_polygon(std::mt19937& random, std::size_t points, std::uint32_t width,
                       std::uint32_t height) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Kinds 0 to 3 snap the point and kinds 4 and 5 leave it random, so about a third of the
    // points stay unsnapped.
    std::uniform_int_distribution<int> kind(0, 5);
    Polygon polygon;
    for (std::size_t i = 0; i < points; ++i) {
        Vec2 p{unit(random), unit(random)};
        switch (kind(random)) {
            case 0:
                // Snaps y to a row centre. With height 4 and y = 0.3, floor(1.2) = 1, which gives
                // 1.5 / 4 = 0.375.
                p.y = (std::floor(p.y * height) + 0.5f) / static_cast<float>(height);
                break;
            case 1:
                p.x = (std::floor(p.x * width) + 0.5f) / static_cast<float>(width);
                break;
            case 2:
                // Repeats the previous point's y to make a horizontal edge; the first point falls
                // back to the top border at 0.
                p.y = polygon.empty() ? 0.0f : polygon.back().y;
                break;
            case 3:
                // Moves x onto the left or the right border.
                p.x = std::round(p.x);
                break;
            default:
                break;
        }
        polygon.push_back(p);
    }
    return polygon;
}

TEST(MaskRaster, EdgeTableMatchesTheReferenceOnRandomLinearPolygons) {
    // A fixed seed makes every run draw the same polygons, so any failure can be reproduced.
    std::mt19937 random(7);
    const std::vector<std::array<std::uint32_t, 2>> sizes{
        {1, 1}, {3, 7}, {64, 48}, {333, 211}, {1920, 1080}};
    for (const auto& [width, height] : sizes) {
        for (int round = 0; round < 6; ++round) {
            std::vector<Polygon> polygons;
            // round % 4 gives between one and four polygons, the k-th with 3 + 7k points.
            for (int k = 0; k <= round % 4; ++k)
                polygons.push_back(random_polygon(random, 3 + 7 * k, width, height));
            ASSERT_EQ(rasterise_mask(width, height, polygons),
                      rasterise_mask_reference(width, height, polygons))
                << width << " x " << height << ", round " << round;
        }
    }
}

TEST(MaskRaster, EdgeTableMatchesTheReferenceOnCurvedMasksAt4K) {
    std::mt19937 random(11);
    Output output = new_output(1);
    output.mask_interpolation = Interpolation::Curved;
    output.boundaries.clear();
    for (int k = 0; k < 24; ++k)
        output.boundaries.push_back(random_polygon(random, 3 + 5 * k % 30, 3840, 2160));
    // Each curved boundary flattens into exactly one polygon, which the next line checks.
    const std::vector<Polygon> polygons = flatten_boundaries(output);
    ASSERT_EQ(polygons.size(), 24u);
    EXPECT_EQ(rasterise_mask(3840, 2160, polygons), rasterise_mask_reference(3840, 2160, polygons));
}

TEST(MaskRaster, FeatherRampsAcrossTheEdgeOverItsWidthInTexels) {
    // The left half of a 16 x 1 strip, its edge at x = 8 texels, feathered over 8 texels: from
    // 4 texels inside to 4 outside the coverage falls linearly, half way on the edge.
    const std::vector<Polygon> half{
        {{-10.0f, -10.0f}, {0.5f, -10.0f}, {0.5f, 11.0f}, {-10.0f, 11.0f}}};
    const std::vector<BoundaryStyle> feathered{{8.0f, false}};
    // The ramp runs from full coverage at x = 4 down to none at x = 12. The centre at 4.5 gets (12
    // - 4.5) / 8 = 0.9375 of 255, which gives 239.
    const std::vector<std::uint8_t> expected{255, 255, 255, 255, 239, 207, 175, 143,
                                             112, 80,  48,  16,  0,   0,   0,   0};
    EXPECT_EQ(rasterise_mask(16, 1, half, feathered), expected);
    // Inverted, the same ramp the other way round.
    std::vector<std::uint8_t> inverted(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        inverted[i] = static_cast<std::uint8_t>(255 - expected[i]);
    // The second field of the style marks inversion, and it flips every byte to 255 minus its
    // value.
    EXPECT_EQ(rasterise_mask(16, 1, half, std::vector<BoundaryStyle>{{8.0f, true}}), inverted);
}

TEST(MaskRaster, StyledPolygonsMatchTheReference) {
    std::mt19937 random(13);
    struct Case {
        const char* what;
        std::vector<BoundaryStyle> styles;  // by polygon; plain past the end
    };
    const Case cases[] = {
        {"one feathered", {{6.0f, false}}},
        {"one inverted, hard", {{0.0f, true}}},
        {"only inverted, one feathered", {{0.0f, true}, {9.5f, true}, {3.0f, true}}},
        {"a hole cut out of a soft union", {{4.0f, false}, {12.0f, true}}},
        {"a plain polygon, a wide feather and a hole", {{}, {40.0f, false}, {2.0f, true}}},
    };
    // The 1 x 1 size puts the whole canvas in one texel, where feathers are far wider than the
    // mask.
    for (const auto& [width, height] :
         std::vector<std::array<std::uint32_t, 2>>{{1, 1}, {37, 23}, {160, 90}, {333, 211}}) {
        for (const Case& c : cases) {
            std::vector<Polygon> polygons;
            // Three polygons with 3, 7 and 11 points, so that every style list applies to at least
            // one of them.
            for (std::size_t k = 0; k < 3; ++k)
                polygons.push_back(random_polygon(random, 3 + 4 * k, width, height));
            ASSERT_EQ(rasterise_mask(width, height, polygons, c.styles),
                      rasterise_mask_reference(width, height, polygons, c.styles))
                << c.what << " at " << width << " x " << height;
        }
    }
}

}  // namespace
}  // namespace lumivane
