#pragma once
// From the camera frames of a pattern sequence to where each camera pixel sees the projector.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "calibration/patterns.h"

namespace lumivane::calibration {

// One captured camera frame, greyscale or BGRA, rows `row_pitch` bytes apart.
struct FrameView {
    enum class Format : std::uint8_t { Grey, Bgra };
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_pitch = 0;
    Format format = Format::Grey;
};

FrameView view_of(const GreyImage& image);

// A frame's brightness as one byte per pixel (BGRA through Rec. 601 luma weights).
GreyImage to_grey(const FrameView& frame);

struct DecodeOptions {
    // White minus black must clear this (grey levels) for a pixel to count at all.
    float min_contrast = 16.0f;
    // The sinusoids' amplitude must reach this share of half the white-black contrast: blur,
    // a seam between projectors or a pixel seeing two periods all lower it.
    float min_modulation = 0.3f;
    // Each Gray plane must differ from its inverse by this share of white minus black, except the
    // one plane per direction whose edge the pixel may straddle: noise in the dark never does.
    float min_plane_share = 0.25f;
};

// Per camera pixel (row by row): the projector position it sees, in projector pixels with pixel
// centres at .5, and a confidence in [0, 1] that is 0 where nothing was decoded.
struct Correspondence {
    std::uint32_t width = 0;  // camera pixels
    std::uint32_t height = 0;
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> confidence;
    std::size_t decoded_count() const;
};

// The camera pixels where a projector lights the surface: white minus black clears the contrast.
GreyImage footprint(const FrameView& white, const FrameView& black, float min_contrast = 16.0f);

// How well the camera's exposure suits the patterns, from its white and black frames over the
// pixels the projector lights (white clears black by the decoder's minimum contrast).
struct ExposureCheck {
    double saturated_share = 0.0;  // of the lit pixels, white at 255
    double median_contrast = 0.0;  // white minus black, grey levels
    std::size_t lit_pixels = 0;
    // One line for the operator when the exposure should change; empty when it suits.
    std::string warning;
};
ExposureCheck check_exposure(const FrameView& white, const FrameView& black,
                             const DecodeOptions& options = {});

// Decodes the frames of `layout`'s sequence, in the order shown; a one-line error when the count
// or the sizes do not match.
Result<Correspondence> decode(const PatternLayout& layout, std::span<const FrameView> frames,
                              const DecodeOptions& options = {});

}  // namespace lumivane::calibration
