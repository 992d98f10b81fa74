#pragma once
// Reading MPCDI files ("2d" profile, versions 1.0 and 2.0) and fitting each region's warp with a
// Curved mesh of the project.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mpcdi/mpcdi.h"
#include "mpcdi/pfm.h"
#include "project/project.h"

namespace lumivane::mpcdi {

inline constexpr std::size_t MAX_ARCHIVE_ENTRIES = 4 * MAX_OUTPUTS + 1;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 512ull << 20;

// One region as the file describes it.
struct ImportedRegion {
    std::string id;
    std::array<float, 4> rectangle{};  // x, y, width, height within the buffer
    std::uint32_t width = 0;           // the projector's resolution
    std::uint32_t height = 0;
    FloatMap warp;  // rows from the top; NaN where nothing is shown
    // The alpha map in linear light, none without one or when it lets all light through.
    std::optional<BlendMap> alpha;
    std::vector<float> beta;  // the beta map's values, empty without one
    std::uint32_t beta_width = 0;
};

struct ImportedFile {
    Dialect dialect = Dialect::Version1;
    std::vector<ImportedRegion> regions;
};

// Reads and checks the whole file; every refusal is one line naming what is wrong.
Result<ImportedFile> read_mpcdi(std::string_view bytes);

// A region as a project output: its warp fitted by a Curved mesh of the smallest density from
// 2 x 2 to 16 x 16 whose residual is at most TARGET_RESIDUAL projector pixels (else the best one),
// its rectangle as the crop, its alpha as the blend map, its beta as the lift.
struct FittedOutput {
    Output output;
    float residual = 0.0f;  // the largest distance, in projector pixels, over the warp's samples
    bool lift_approximated = false;  // the beta map was not uniform where it lifts
};

inline constexpr float TARGET_RESIDUAL = 0.5f;

Result<FittedOutput> fit_region(const ImportedRegion& region, std::uint64_t id);

}  // namespace lumivane::mpcdi
