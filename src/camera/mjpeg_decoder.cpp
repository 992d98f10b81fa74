// MJPEG through libjpeg-turbo's TurboJPEG interface. Camera pictures often leave out the Huffman
// tables; the library then uses the standard ones.

#include <turbojpeg.h>

#include <string>

#include "camera/pixel_conversion.h"

namespace lumivane {

MjpegDecoder::MjpegDecoder() = default;

// The handle exists only once decode has run.
MjpegDecoder::~MjpegDecoder() {
    if (handle_)
        tjDestroy(handle_);
}

Status MjpegDecoder::decode(std::span<const std::uint8_t> jpeg, const BgraTarget& target) {
    // Created on first use and kept for later frames.
    if (!handle_)
        handle_ = tjInitDecompress();
    if (!handle_)
        return make_error("Could not start the JPEG decoder.");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                            &height, &subsampling, &colorspace) != 0)
        return make_error(std::string("The camera sent a broken JPEG picture: ") +
                          tjGetErrorStr2(handle_));
    // The picture is written straight into the target, so its size must match exactly.
    if (static_cast<std::uint32_t>(width) != target.width ||
        static_cast<std::uint32_t>(height) != target.height)
        return make_error("The camera sent a " + std::to_string(width) + " × " +
                          std::to_string(height) + " picture instead of " +
                          std::to_string(target.width) + " × " + std::to_string(target.height) +
                          ".");
    // Only fatal errors fail the frame; a warning still leaves a decoded picture in the target.
    // TJFLAG_FASTDCT gives up some accuracy for speed.
    if (tjDecompress2(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), target.pixels,
                      width, static_cast<int>(target.row_pitch), height, TJPF_BGRA,
                      TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(handle_) == TJERR_FATAL)
        return make_error(std::string("The camera sent a broken JPEG picture: ") +
                          tjGetErrorStr2(handle_));
    return ok_status();
}

}  // namespace lumivane
