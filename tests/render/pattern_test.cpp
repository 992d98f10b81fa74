/*
 * Checks generate_pattern, which builds a test pattern from an index as a 1600 x 900 RGBA image
 * with four bytes per pixel in row order. Spot pixels on either side of cell, bar and ramp
 * boundaries pin the colours of the first four patterns, and every pattern listed in
 * pattern_labels must have an alpha of 255 throughout.
 */
#include "render/pattern.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

struct PixelCase {
    std::size_t pattern;
    std::uint32_t x;
    std::uint32_t y;
    std::array<std::uint8_t, 3> rgb;
};

std::array<std::uint8_t, 4> pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    // The byte offset of a pixel is four times its row-major index; (1, 1) in a 1600-wide image
    // starts at 4 * 1601 = 6404.
    const std::size_t at = 4 * (static_cast<std::size_t>(y) * image.width + x);
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(Pattern, PixelsAtCellAndBarBoundaries) {
    const std::vector<PixelCase> cases{
        // alignment pattern: centre cross over everything, checkerboard, side patches
        {0, 800, 0, {188, 188, 188}},
        {0, 802, 0, {154, 154, 154}},
        {0, 0, 0, {154, 154, 154}},
        {0, 95, 0, {0, 0, 0}},
        {0, 94, 0, {154, 154, 154}},
        {0, 0, 150, {171, 22, 27}},
        {0, 188, 300, {15, 156, 33}},
        {0, 189, 300, {154, 154, 154}},
        {0, 1505, 450, {188, 188, 188}},
        {0, 1506, 600, {184, 170, 19}},
        {0, 1599, 749, {184, 170, 19}},
        {0, 0, 750, {0, 0, 0}},
        {0, 797, 300, {154, 154, 154}},
        {0, 798, 449, {188, 188, 188}},
        {0, 1599, 899, {0, 0, 0}},
        // plain fields
        {1, 1599, 899, {255, 255, 255}},
        {2, 0, 0, {0, 0, 0}},
        // colour bars and grey ramp
        {3, 199, 0, {235, 235, 235}},
        {3, 200, 0, {235, 235, 16}},
        {3, 1000, 10, {235, 16, 16}},
        {3, 1599, 599, {16, 16, 16}},
        {3, 1599, 600, {255, 255, 255}},
        {3, 99, 899, {0, 0, 0}},
        {3, 100, 899, {17, 17, 17}},
    };
    std::array<Image, 4> images;
    for (std::size_t i = 0; i < images.size(); ++i) {
        images[i] = generate_pattern(i);
        ASSERT_EQ(images[i].width, 1600u);
        ASSERT_EQ(images[i].height, 900u);
        // 1600 * 900 pixels at 4 bytes each gives 5,760,000 bytes.
        ASSERT_EQ(images[i].pixels.size(), 5'760'000u);
    }
    for (const PixelCase& c : cases) {
        const auto [r, g, b, a] = pixel_at(images[c.pattern], c.x, c.y);
        // The alpha is compared along with the colour and is expected to be 255 at every sampled
        // point.
        EXPECT_EQ((std::array<std::uint8_t, 4>{r, g, b, a}),
                  (std::array<std::uint8_t, 4>{c.rgb[0], c.rgb[1], c.rgb[2], 255}))
            << "pattern " << c.pattern << " at (" << c.x << ", " << c.y << ")";
    }
}

TEST(Pattern, EveryPixelIsOpaque) {
    // Runs over as many indices as pattern_labels holds, not only the four sampled above.
    for (std::size_t i = 0; i < pattern_labels.size(); ++i) {
        const Image image = generate_pattern(i);
        // Starting at byte 3 and stepping by 4 visits only the alpha byte of each pixel.
        for (std::size_t at = 3; at < image.pixels.size(); at += 4)
            ASSERT_EQ(image.pixels[at], 255) << i;
    }
}

}  // namespace
}  // namespace lumivane
