/*
 * Draws the built-in test pictures one pixel at a time. generate_pattern walks the 1600 × 900
 * raster row by row, asks pattern_pixel for the RGB of the chosen pattern, and writes it with
 * alpha 255.
 */
#include "render/pattern.h"

namespace lumivane {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb alignment_pixel(std::uint32_t x, std::uint32_t y) {
    // Three-pixel lines centred on x 800 and y 450, the raster's middle, drawn over everything
    // else.
    if ((x >= 799 && x <= 801) || (y >= 449 && y <= 451))
        return {188, 188, 188};
    // 17 columns across and rows of 150 pixels make a 17 × 6 grid. The two outer columns on each
    // side take one colour per row in rows 1 to 4; every other cell follows a checkerboard.
    const std::uint32_t column = 17 * x / pattern_width;
    const std::uint32_t row = y / 150;
    static constexpr std::array<Rgb, 4> side_colours{Rgb{171, 22, 27}, Rgb{15, 156, 33},
                                                     Rgb{31, 61, 198}, Rgb{184, 170, 19}};
    const bool side_column = column <= 1 || column >= 15;
    if (side_column && row >= 1 && row <= 4)
        return side_colours[row - 1];
    if ((column + row) % 2 == 0)
        return {154, 154, 154};
    return {0, 0, 0};
}

Rgb colour_bar_pixel(std::uint32_t x, std::uint32_t y) {
    if (y < 600) {
        static constexpr std::array<Rgb, 8> bars{
            Rgb{235, 235, 235}, Rgb{235, 235, 16}, Rgb{16, 235, 235}, Rgb{16, 235, 16},
            Rgb{235, 16, 235},  Rgb{235, 16, 16},  Rgb{16, 16, 235},  Rgb{16, 16, 16}};
        return bars[x / 200];
    }
    // Below the eight 200-pixel bars come 16 grey steps, each 100 pixels wide, rising by 17 from 0
    // to 255.
    const auto grey = static_cast<std::uint8_t>(17 * (x / 100));
    return {grey, grey, grey};
}

Rgb pattern_pixel(std::size_t index, std::uint32_t x, std::uint32_t y) {
    switch (index) {
        case 0:
            return alignment_pixel(x, y);
        case 1:
            return {255, 255, 255};
        case 2:
            return {0, 0, 0};
        // Any index past 2 draws colour bars.
        default:
            return colour_bar_pixel(x, y);
    }
}

}  // namespace

Image generate_pattern(std::size_t index) {
    Image image{pattern_width, pattern_height,
                std::vector<std::uint8_t>(4u * pattern_width * pattern_height)};
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < pattern_height; ++y) {
        for (std::uint32_t x = 0; x < pattern_width; ++x) {
            const Rgb rgb = pattern_pixel(index, x, y);
            *out++ = rgb[0];
            *out++ = rgb[1];
            *out++ = rgb[2];
            *out++ = 255;
        }
    }
    return image;
}

}  // namespace lumivane
