#pragma once
// Camera pixel formats converted to the BGRA frames every consumer of a capture expects. Luma and
// chroma follow ITU-R BT.601 with studio range (luma 16 to 235), as cameras and capture cards send
// them; results are rounded to the nearest step and clamped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

namespace lumivane {

enum class CameraPixelFormat : std::uint8_t {
    Yuyv,   // packed 4:2:2: Y0 U Y1 V for each pair of pixels
    Nv12,   // planar 4:2:0: a luma plane, then one plane of interleaved U V for 2 × 2 pixels
    Mjpeg,  // one JPEG picture per frame
    Bgra,   // already what consumers take: blue, green, red, alpha
};

std::string_view pixel_format_name(CameraPixelFormat format);

// A BGRA destination: `height` rows of `row_pitch` bytes, each starting with `width` pixels.
struct BgraTarget {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;
};

// Where the pixels of one camera frame lie in its buffer. `row_pitch` is the distance between
// rows of the (luma) plane; an NV12 chroma plane starts right after `height` luma rows with the
// same pitch. An odd width or height shares the chroma of the pair it ends.
struct CameraFrameLayout {
    CameraPixelFormat format = CameraPixelFormat::Yuyv;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;  // unused for MJPEG
};

// The smallest buffer that holds a frame of `layout` (0 for MJPEG, whose size varies).
std::size_t min_frame_bytes(const CameraFrameLayout& layout);

void yuyv_to_bgra(const std::uint8_t* yuyv, std::uint32_t row_pitch, const BgraTarget& target);
void nv12_to_bgra(const std::uint8_t* luma, std::uint32_t luma_pitch, const std::uint8_t* chroma,
                  std::uint32_t chroma_pitch, const BgraTarget& target);

// Decodes MJPEG frames with one reused decoder; the decoder itself is made on first use.
class MjpegDecoder {
  public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes one picture of exactly the target's size; an error text when the data is not a
    // JPEG picture of that size.
    Status decode(std::span<const std::uint8_t> jpeg, const BgraTarget& target);

  private:
    void* handle_ = nullptr;
};

// Converts whole camera frames of any supported format, keeping what decoding needs between
// frames so steady state allocates nothing.
class CameraFrameConverter {
  public:
    // An error text for a buffer too short for `layout` or a picture that does not decode.
    Status convert(const CameraFrameLayout& layout, std::span<const std::uint8_t> data,
                   const BgraTarget& target);

  private:
    MjpegDecoder mjpeg_;
};

}  // namespace lumivane
