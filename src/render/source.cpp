#include "render/source.h"

namespace lumivane {

std::string texture_limit_message(std::uint32_t limit) {
    return "Source exceeds the GPU texture limit of " + std::to_string(limit) + " pixels per side";
}

Status check_source_frame(const SourceFrame& frame, std::uint32_t limit) {
    if (frame.width == 0 || frame.height == 0 || frame.width > limit || frame.height > limit)
        return make_error(texture_limit_message(limit));
    // A short buffer or a pitch below the row width would make the upload read past the pixels.
    const std::uint64_t row_bytes = 4ull * frame.width;
    const std::uint64_t needed =
        static_cast<std::uint64_t>(frame.bytes_per_row) * (frame.height - 1) + row_bytes;
    if (frame.bytes_per_row < row_bytes || frame.pixels.size() < needed)
        return make_error("Source frame holds fewer bytes than its size and row pitch need");
    return ok_status();
}

}  // namespace lumivane
