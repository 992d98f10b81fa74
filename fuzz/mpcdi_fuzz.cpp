// Fuzz target for MPCDI import: any archive must read into regions within the program's limits,
// each of which fits or is refused, or give a one-line error; never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mpcdi/mpcdi_import.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool one_line(const std::string& text) {
    return !text.empty() && text.find('\n') == std::string::npos;
}

// Fitting inverts the warp grid for each mesh point; larger grids only take longer.
constexpr std::size_t MAX_FITTED_SAMPLES = 64 * 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumivane;
    const Result<mpcdi::ImportedFile> file =
        mpcdi::read_mpcdi(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!file) {
        require(one_line(file.error()));
        return 0;
    }
    require(!file.value().regions.empty() && file.value().regions.size() <= MAX_OUTPUTS);
    for (const mpcdi::ImportedRegion& region : file.value().regions) {
        require(region.width >= 2 && region.width <= mpcdi::MAX_PROJECTOR_SIDE);
        require(region.warp.pixels.size() ==
                static_cast<std::size_t>(region.warp.width) * region.warp.height);
        if (region.warp.pixels.size() > MAX_FITTED_SAMPLES)
            continue;
        const Result<mpcdi::FittedOutput> fitted = mpcdi::fit_region(region, 1);
        if (!fitted)
            require(one_line(fitted.error()));
        else
            require(fitted.value().output.mesh.points.size() >= 4 &&
                    fitted.value().residual >= 0.0f);
    }
    return 0;
}
