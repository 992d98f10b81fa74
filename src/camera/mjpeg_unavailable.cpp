// MJPEG in a build without libjpeg-turbo (today the Windows build): such frames are refused with
// a clear line.

#include "camera/pixel_conversion.h"

namespace lumivane {

MjpegDecoder::MjpegDecoder() = default;

MjpegDecoder::~MjpegDecoder() = default;

Status MjpegDecoder::decode(std::span<const std::uint8_t>, const BgraTarget&) {
    return make_error("This build cannot decode MJPEG camera pictures.");
}

}  // namespace lumivane
