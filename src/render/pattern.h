#pragma once
// The calibration pictures the program draws itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumivane {

// An 8-bit RGBA picture, rows from the top, 4 × width bytes per row.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

inline constexpr std::uint32_t pattern_width = 1600;
inline constexpr std::uint32_t pattern_height = 900;

// Labels of the patterns in chooser order: alignment pattern, white field, black field, colour
// bars.
inline constexpr std::array<std::string_view, 4> pattern_labels{"Alignment pattern", "White field",
                                                                "Black field", "Color bars"};

// Draws pattern `index` (below pattern_labels.size()) at 1600 × 900, opaque.
Image generate_pattern(std::size_t index);

}  // namespace lumivane
