// Fuzz target for calibration image decoding: any input, in any of the four formats, must give an
// image within the size and memory limits or a one-line error, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "render/image_decode.h"

namespace {

// The largest texture side a common OpenGL implementation allows; the program passes its
// renderer's.
constexpr std::uint32_t MAX_DIMENSION = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lumivane::Result<lumivane::Image> image =
        lumivane::decode_image(std::span(data, size), "calibration.png", MAX_DIMENSION);
    if (!image) {
        if (image.error().empty() || image.error().find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    const lumivane::Image& decoded = image.value();
    const std::uint64_t bytes = 4ull * decoded.width * decoded.height;
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > MAX_DIMENSION ||
        decoded.height > MAX_DIMENSION || bytes > lumivane::image_memory_limit ||
        decoded.pixels.size() != bytes) {
        std::abort();
    }
    return 0;
}
