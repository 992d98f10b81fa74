// The changed-rectangle list: touching rectangles join, the list stays within its bound without
// losing any changed pixel, and lists join and clip.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include "base/damage.h"

namespace lumivane {
namespace {

std::vector<DamageRect> sorted(std::span<const DamageRect> rects) {
    std::vector<DamageRect> list(rects.begin(), rects.end());
    std::sort(list.begin(), list.end(), [](const DamageRect& a, const DamageRect& b) {
        return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
    });
    return list;
}

bool covered(const DamageRegion& region, std::int32_t x, std::int32_t y) {
    return std::any_of(region.rects().begin(), region.rects().end(), [&](const DamageRect& r) {
        return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
    });
}

// Every case starts from an empty region and adds its rectangles in order; rectangles are {x, y,
// width, height}. In "sharing an edge" the right edge of the first (4) equals the left of the
// second, so they join into {0, 0, 8, 4}; in "one pixel apart" column x = 4 stays unchanged, so
// both are kept.
TEST(DamageRegion, JoinsTouchingRectanglesAndKeepsApartOnesApart) {
    struct Case {
        const char* name;
        std::vector<DamageRect> added;
        std::vector<DamageRect> expected;  // sorted by top, then left
    };
    const std::vector<Case> cases{
        {"apart", {{0, 0, 4, 4}, {10, 0, 4, 4}}, {{0, 0, 4, 4}, {10, 0, 4, 4}}},
        {"overlapping", {{0, 0, 4, 4}, {2, 2, 4, 4}}, {{0, 0, 6, 6}}},
        {"sharing an edge", {{0, 0, 4, 4}, {4, 0, 4, 4}}, {{0, 0, 8, 4}}},
        {"one pixel apart", {{0, 0, 4, 4}, {5, 0, 4, 4}}, {{0, 0, 4, 4}, {5, 0, 4, 4}}},
        {"inside another", {{0, 0, 10, 10}, {2, 2, 3, 3}}, {{0, 0, 10, 10}}},
        {"empty ignored", {{0, 0, 4, 4}, {20, 20, 0, 5}}, {{0, 0, 4, 4}}},
        // The box of the last two reaches the first one, which the last alone does not touch.
        {"joined box reaches a third",
         {{3, 0, 2, 1}, {10, 0, 2, 2}, {0, 2, 11, 1}},
         {{0, 0, 12, 3}}},
    };
    for (const Case& c : cases) {
        DamageRegion region;
        for (const DamageRect& rect : c.added)
            region.add(rect);
        // No case here may put the region into its whole-picture state.
        EXPECT_FALSE(region.whole()) << c.name;
        // sorted() makes the check independent of the order in which the region stores its
        // rectangles.
        EXPECT_EQ(sorted(region.rects()), c.expected) << c.name;
    }
}

TEST(DamageRegion, StaysWithinItsBoundCoveringEveryChangedPixel) {
    // The fixed seed makes all 50 rounds repeat exactly; positions of 0 to 200 with sizes of 1 to
    // 12 give a mix of overlapping and separate rectangles.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> place(0, 200), size(1, 12);
    for (int round = 0; round < 50; ++round) {
        DamageRegion region;
        std::vector<DamageRect> added;
        for (int n = 0; n < 30; ++n) {
            added.push_back({place(random), place(random), size(random), size(random)});
            region.add(added.back());
            // The bound must hold after every single add, not only once all 30 are in.
            ASSERT_LE(region.rects().size(), DamageRegion::MAX_RECTS);
        }
        // Checks pixel by pixel that merging to stay within MAX_RECTS only grows the covered area
        // and never drops a changed pixel.
        for (const DamageRect& rect : added)
            for (std::int32_t y = rect.y; y < rect.bottom(); ++y)
                for (std::int32_t x = rect.x; x < rect.right(); ++x)
                    ASSERT_TRUE(covered(region, x, y)) << round << ": " << x << "," << y;
        // No two kept rectangles may touch, so every pair that could be joined has been joined.
        const auto rects = region.rects();
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(touches(rects[i], rects[j])) << round;
    }
    // Nine far-apart changes fit in eight rectangles, not in one box around all.
    DamageRegion spread;
    for (std::int32_t i = 0; i < 9; ++i)
        spread.add({i * 100, 0, 4, 4});
    EXPECT_EQ(spread.rects().size(), DamageRegion::MAX_RECTS);
    std::int64_t area = 0;
    for (const DamageRect& rect : spread.rects())
        area += rect.area();
    // The limit 9 × 16 + 100 × 4 = 544 allows the nine squares plus one 100 × 4 strip. Bridging
    // one neighbouring pair, at x = 0 and x = 100, gives a 104 × 4 box, for 7 × 16 + 416 = 528 in
    // all, which passes. One box around all nine would be 404 × 4 = 1616 and fails.
    EXPECT_LT(area, 9 * 16 + 100 * 4);
}

TEST(DamageRegion, JoinsOtherListsAndClips) {
    DamageRegion a;
    a.add({0, 0, 4, 4});
    DamageRegion b;
    b.add({2, 0, 4, 4});
    b.add({50, 50, 4, 4});
    // {2, 0, 4, 4} overlaps {0, 0, 4, 4}, so they join into {0, 0, 6, 4}, while {50, 50, 4, 4}
    // stays separate.
    a.add(b);
    EXPECT_EQ(sorted(a.rects()), (std::vector<DamageRect>{{0, 0, 6, 4}, {50, 50, 4, 4}}));

    // The clip ends at x = 52, so the second rectangle (x 50 to 54) is cut to width 2; the first
    // lies wholly inside and is unchanged.
    a.clip({0, 0, 52, 60});
    EXPECT_EQ(sorted(a.rects()), (std::vector<DamageRect>{{0, 0, 6, 4}, {50, 50, 2, 4}}));
    // The box from 10 to 15 meets neither rectangle, so both are dropped.
    a.clip({10, 10, 5, 5});
    EXPECT_TRUE(a.empty());

    // In the whole-picture state, adding more rectangles keeps the state and lists no rectangles;
    // clear() then leaves the region empty.
    a.add(DamageRegion::whole_picture());
    EXPECT_TRUE(a.whole());
    a.add({1, 1, 1, 1});
    EXPECT_TRUE(a.whole());
    EXPECT_TRUE(a.rects().empty());
    a.clear();
    EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace lumivane
