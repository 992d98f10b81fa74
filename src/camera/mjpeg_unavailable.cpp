// MJPEG in a build without libjpeg-turbo: such frames are refused with a clear line (the Windows
// build's cameras deliver RGB32 through the system's own conversion instead).

#include "camera/pixel_conversion.h"

namespace lumivane {

MjpegDecoder::MjpegDecoder() = default;

MjpegDecoder::~MjpegDecoder() = default;

Status MjpegDecoder::decode(std::span<const std::uint8_t>, const BgraTarget&) {
    return make_error("This build cannot decode MJPEG camera pictures.");
}

}  // namespace lumivane
