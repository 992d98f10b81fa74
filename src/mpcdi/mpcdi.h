#pragma once
// MPCDI files ("2d" profile): the warp, blend and black-level correction of every output, for
// media servers and other players.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mpcdi/pfm.h"
#include "project/project.h"

namespace lumivane::mpcdi {

// Version 1.0 in the spelling the widespread reference reader requires, or version 2.0.
enum class Dialect { Version1, Version2 };

// A 32 x 32 warp grid (the lowest level, read by every receiver) or one sample every
// `dense_step` projector pixels.
enum class WarpGrid { Grid32, Dense };

struct ExportOptions {
    Dialect dialect = Dialect::Version1;
    WarpGrid grid = WarpGrid::Grid32;
    std::uint32_t dense_step = 4;
};

inline constexpr std::uint32_t COARSE_GRID = 32;
inline constexpr std::uint32_t MAX_PROJECTOR_SIDE = 16384;

// One output and the resolution of its projector in pixels. `source_placement` is where the
// source lies on the content canvas (x, y, width, height in canvas units, as the renderer places
// it): the file's buffer is the source itself, so a fitted source moves the region on it, and what
// falls in a black bar beside it is left unshown.
struct ExportRegion {
    Output output;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<float, 4> source_placement{0.0f, 0.0f, 1.0f, 1.0f};
};

// The row order of the warp grids: version 1.0 files follow the Netpbm convention of the
// reference reader (bottom row first); version 2.0 files store the top row first, as its text says.
RowOrder warp_row_order(Dialect dialect);

// The region ids of the outputs: each name with characters outside letters, digits, space, '-',
// '_' and '.' replaced by '_', "Output {id}" for an empty name, and " ({id})" added to repeats.
std::vector<std::string> region_ids(const std::vector<ExportRegion>& regions);

// The archive's bytes; `date` is written as it stands ("yyyy-MM-dd HH:mm:ss").
Result<std::string> export_mpcdi(const std::vector<ExportRegion>& regions,
                                 const ExportOptions& options, std::string_view date);

}  // namespace lumivane::mpcdi
