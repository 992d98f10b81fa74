/*
 * Generates the projector's calibration pictures: a white and a black frame, then Gray-code planes
 * each followed by its inverse for columns and then rows, then phase-shifted sinusoids for columns
 * and then rows. role maps a frame number to its kind, index and inverse flag, and picture renders
 * that role, so the decoder reads the same order back through role. Each picture varies along one
 * axis only.
 */
#include "calibration/patterns.h"

#include <cmath>
#include <numbers>

namespace lumivane::calibration {

namespace {

constexpr std::size_t FLAT_FRAMES = 2;  // white, black

// Lit when the Gray code of the pixel's half-period index has this plane's bit set; plane 0 is the
// most significant of gray_bits bits, and the inverse frame flips it.
std::uint8_t gray_level(const PatternLayout& layout, std::uint32_t pixel, std::uint32_t plane,
                        bool inverse) {
    const std::uint32_t index = half_period_index(layout, pixel);
    const std::uint32_t gray = index ^ (index >> 1);
    const bool lit = ((gray >> (layout.gray_bits - 1 - plane)) & 1u) != 0;
    return lit != inverse ? 255 : 0;
}

// The sinusoid's level at the centre of `pixel` for phase step `step`.
std::uint8_t phase_level(const PatternLayout& layout, std::uint32_t pixel, std::uint32_t step) {
    const double angle =
        2.0 * std::numbers::pi *
        ((pixel + 0.5) / layout.period - static_cast<double>(step) / layout.phase_steps);
    // Maps cos from [−1, 1] to [0, 255]: angle 0 gives 255, angle π gives 0.
    return static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * std::cos(angle)));
}

}  // namespace

std::uint32_t half_period_index(const PatternLayout& layout, std::uint32_t pixel) {
    // Half periods are period/2 pixels wide: period 16 puts pixels 0–7 in index 0 and 8–15 in
    // index 1.
    return pixel / (layout.period / 2);
}

std::size_t PatternSequence::size() const {
    // Each bit gives a plane and its inverse for each of two axes, and each phase step one frame
    // per axis: gray_bits 10, phase_steps 4 gives 2 + 40 + 8 = 50.
    return FLAT_FRAMES + 4 * std::size_t{layout_.gray_bits} + 2 * std::size_t{layout_.phase_steps};
}

FrameRole PatternSequence::role(std::size_t frame) const {
    if (frame < FLAT_FRAMES)
        return {frame == 0 ? FrameKind::White : FrameKind::Black, 0, false};
    frame -= FLAT_FRAMES;
    const std::size_t gray_frames = 2 * std::size_t{layout_.gray_bits};
    if (frame < 2 * gray_frames) {
        const auto kind = frame < gray_frames ? FrameKind::GrayColumns : FrameKind::GrayRows;
        const std::size_t within = frame % gray_frames;
        // Within an axis even frames are planes and odd ones their inverses: sequence frame 5 is
        // within 3, plane 1, inverse.
        return {kind, static_cast<std::uint32_t>(within / 2), within % 2 == 1};
    }
    frame -= 2 * gray_frames;
    const auto kind = frame < layout_.phase_steps ? FrameKind::PhaseColumns : FrameKind::PhaseRows;
    // The phase frames' index is the step.
    return {kind, static_cast<std::uint32_t>(frame % layout_.phase_steps), false};
}

GreyImage PatternSequence::picture(std::size_t frame) const {
    GreyImage image{layout_.width, layout_.height, {}};
    image.pixels.resize(std::size_t{layout_.width} * layout_.height);
    const FrameRole r = role(frame);
    const bool columns = r.kind == FrameKind::GrayColumns || r.kind == FrameKind::PhaseColumns;
    // Every frame varies along one axis only: one line of levels serves every row or column.
    std::vector<std::uint8_t> line(columns ? layout_.width : layout_.height);
    for (std::uint32_t i = 0; i < line.size(); ++i) {
        switch (r.kind) {
            case FrameKind::White:
                line[i] = 255;
                break;
            case FrameKind::Black:
                line[i] = 0;
                break;
            case FrameKind::GrayColumns:
            case FrameKind::GrayRows:
                line[i] = gray_level(layout_, i, r.index, r.inverse);
                break;
            case FrameKind::PhaseColumns:
            case FrameKind::PhaseRows:
                line[i] = phase_level(layout_, i, r.index);
                break;
        }
    }
    for (std::uint32_t y = 0; y < layout_.height; ++y)
        for (std::uint32_t x = 0; x < layout_.width; ++x)
            image.pixels[std::size_t{y} * layout_.width + x] = line[columns ? x : y];
    return image;
}

PatternSequence pattern_sequence(std::uint32_t width, std::uint32_t height) {
    // Only width and height are given; the other layout fields keep their defaults.
    return PatternSequence(PatternLayout{width, height});
}

}  // namespace lumivane::calibration
