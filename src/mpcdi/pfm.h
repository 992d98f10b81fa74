#pragma once
// Three-channel float maps (PFM, "PF"), little-endian.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane::mpcdi {

// Which row a PFM file stores first. Netpbm's convention is the bottom row.
enum class RowOrder { BottomFirst, TopFirst };

// A width x height map of three floats per pixel, row by row from the top.
struct FloatMap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::array<float, 3>> pixels;
};

std::string encode_pfm(const FloatMap& map, RowOrder order);

// Reads a three-channel PFM of either byte order, at most `max_side` pixels wide and high.
Result<FloatMap> decode_pfm(std::string_view bytes, RowOrder order, std::uint32_t max_side);

}  // namespace lumivane::mpcdi
