/*
 * Turns the camera frames of one pattern sequence into per-pixel projector positions, and judges
 * exposure from the white and black frames. Every pixel read goes through grey_at, so greyscale
 * and BGRA frames decode alike. decode walks each camera pixel: the white-minus-black contrast
 * gates it, each Gray plane against its inverse adds one bit of a half-period index per axis, the
 * phase frames add sine and cosine correlation sums, and unwrap joins index and phase into one
 * position. Frame roles come from PatternSequence, so the frames must arrive in the order its
 * role() numbers them.
 */
#include "calibration/decode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace lumivane::calibration {

namespace {

// One pixel's brightness; x and y must lie inside the frame.
std::uint8_t grey_at(const FrameView& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* row = frame.pixels + std::size_t{y} * frame.row_pitch;
    if (frame.format == FrameView::Format::Grey)
        return row[x];
    const std::uint8_t* p = row + std::size_t{x} * 4;
    // BGRA puts blue at p[0], so 29, 150 and 77 weigh blue, green and red; they sum to 256, hence
    // the shift by 8, and the +128 rounds to nearest. White 255,255,255 gives (256·255 + 128) >> 8
    // = 255.
    return static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
}

// Exposure: beyond this share of saturated white pixels the sinusoids are clipped; below this
// median contrast (grey levels) the camera's noise costs precision.
constexpr double MAX_SATURATED_SHARE = 0.02;
constexpr double MIN_GOOD_CONTRAST = 60.0;

// One axis of the sequence for a pixel: the Gray-coded half-period index and the phase sums.
struct AxisSamples {
    // The Gray bits, most significant plane first, shifted in as each non-inverse plane arrives.
    std::uint32_t gray = 0;
    // Planes that differed from their inverse by less than the plane share; more than one rejects
    // the pixel.
    std::uint32_t weak_planes = 0;
    // Sums of level × sin and level × cos of each phase step's shift.
    double sine = 0.0;
    double cosine = 0.0;
};

// The position along an axis: the phase gives it modulo the period, the half-period index which
// period. Negative when the two disagree by more than the blur of a Gray-code edge allows.
float unwrap(const PatternLayout& layout, const AxisSamples& samples) {
    // Gray to binary: the XOR of all right shifts of the code. Gray 0b110 gives 6 ^ 3 ^ 1 = 4.
    std::uint32_t index = 0;
    for (std::uint32_t g = samples.gray; g != 0; g >>= 1)
        index ^= g;
    const double period = layout.period;
    // atan2 of the correlation sums gives the sinusoid's phase in periods, mapped into [0, 1).
    double phase = std::atan2(samples.sine, samples.cosine) / (2.0 * std::numbers::pi);
    if (phase < 0.0)
        phase += 1.0;
    const double wrapped = phase * period;
    // The centre of the half period the index names: period 16, index 3 gives 3.5 · 8 = 28.
    const double coarse = (index + 0.5) * period / 2.0;
    // Shifts the wrapped position by whole periods to the one nearest coarse: wrapped 13, coarse
    // 28, period 16 gives 13 + 16 · round(15/16) = 29.
    const double position = wrapped + period * std::round((coarse - wrapped) / period);
    // With period 16 the two may differ by less than 7.2; beyond that the -1 tells decode to skip
    // the pixel.
    return std::abs(position - coarse) < 0.45 * period ? static_cast<float>(position) : -1.0f;
}

}  // namespace

// The view borrows the image's pixels, so it must not outlive the image; rows are packed, so the
// pitch is the width.
FrameView view_of(const GreyImage& image) {
    return {image.pixels.data(), image.width, image.height, image.width, FrameView::Format::Grey};
}

GreyImage to_grey(const FrameView& frame) {
    GreyImage image{frame.width, frame.height, {}};
    image.pixels.resize(std::size_t{frame.width} * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x)
            image.pixels[std::size_t{y} * frame.width + x] = grey_at(frame, x, y);
    return image;
}

// decode leaves confidence 0 in every pixel it skips, so positive confidence means decoded.
std::size_t Correspondence::decoded_count() const {
    return static_cast<std::size_t>(
        std::count_if(confidence.begin(), confidence.end(), [](float c) { return c > 0.0f; }));
}

// The black frame must be at least as large as the white one, whose size the mask takes.
GreyImage footprint(const FrameView& white, const FrameView& black, float min_contrast) {
    GreyImage mask{white.width, white.height, {}};
    mask.pixels.resize(std::size_t{white.width} * white.height);
    for (std::uint32_t y = 0; y < white.height; ++y)
        for (std::uint32_t x = 0; x < white.width; ++x)
            mask.pixels[std::size_t{y} * white.width + x] =
                static_cast<float>(grey_at(white, x, y)) -
                            static_cast<float>(grey_at(black, x, y)) >=
                        min_contrast
                    ? 255
                    : 0;
    return mask;
}

ExposureCheck check_exposure(const FrameView& white, const FrameView& black,
                             const DecodeOptions& options) {
    ExposureCheck check;
    // Only lit pixels enter, so unlit camera area moves neither the median nor the saturated
    // share.
    std::vector<float> contrasts;
    std::size_t saturated = 0;
    for (std::uint32_t y = 0; y < white.height; ++y)
        for (std::uint32_t x = 0; x < white.width; ++x) {
            const float w = grey_at(white, x, y);
            const float contrast = w - static_cast<float>(grey_at(black, x, y));
            if (contrast < options.min_contrast)
                continue;
            contrasts.push_back(contrast);
            // Only white at full 255 counts as saturated.
            saturated += w >= 255.0f ? 1 : 0;
        }
    check.lit_pixels = contrasts.size();
    if (contrasts.empty()) {
        check.warning = "The camera sees no projector light: open the exposure or aim the camera.";
        return check;
    }
    // Only the element at size/2 must land in place; for an even count that is the upper median.
    std::nth_element(contrasts.begin(), contrasts.begin() + contrasts.size() / 2, contrasts.end());
    check.median_contrast = contrasts[contrasts.size() / 2];
    check.saturated_share = static_cast<double>(saturated) / static_cast<double>(contrasts.size());
    // Saturation is checked first, so a clipped image warns about saturation even when its
    // contrast is also low.
    if (check.saturated_share > MAX_SATURATED_SHARE)
        check.warning = "The camera saturates on white: lower the exposure or the gain.";
    else if (check.median_contrast < MIN_GOOD_CONTRAST)
        check.warning =
            "The camera sees too little contrast: raise the exposure or darken the room.";
    return check;
}

Result<Correspondence> decode(const PatternLayout& layout, std::span<const FrameView> frames,
                              const DecodeOptions& options) {
    // An even period of at least 4 gives half periods a whole number of pixels, at least 3 phase
    // steps let the sine and cosine sums determine the phase, and gray_bits stays between 1 and
    // 24.
    if (layout.period < 4 || layout.period % 2 != 0 || layout.phase_steps < 3 ||
        layout.gray_bits == 0 || layout.gray_bits > 24)
        return make_error("The pattern layout is not one this decoder reads.");
    const PatternSequence sequence(layout);
    if (frames.size() != sequence.size())
        return make_error("The camera delivered " + std::to_string(frames.size()) +
                          " frames for a sequence of " + std::to_string(sequence.size()) + ".");
    // Frame 0 sets the size every other frame must match; frames is non-empty here, as any valid
    // sequence has its two flat frames.
    const std::uint32_t width = frames[0].width;
    const std::uint32_t height = frames[0].height;
    for (const FrameView& frame : frames)
        if (frame.width != width || frame.height != height || frame.pixels == nullptr ||
            frame.row_pitch < width * (frame.format == FrameView::Format::Bgra ? 4u : 1u))
            return make_error("The camera frames of one sequence differ in size.");

    // Roles are looked up once, not per pixel.
    std::vector<FrameRole> roles(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f)
        roles[f] = sequence.role(f);
    // sin and cos of each step's shift 2πn/N, shared by both axes.
    std::vector<double> step_sine(layout.phase_steps);
    std::vector<double> step_cosine(layout.phase_steps);
    for (std::uint32_t n = 0; n < layout.phase_steps; ++n) {
        const double shift = 2.0 * std::numbers::pi * n / layout.phase_steps;
        step_sine[n] = std::sin(shift);
        step_cosine[n] = std::cos(shift);
    }

    Correspondence result{width, height, {}, {}, {}};
    const std::size_t count = std::size_t{width} * height;
    result.x.assign(count, 0.0f);
    result.y.assign(count, 0.0f);
    result.confidence.assign(count, 0.0f);
    std::vector<float> levels(frames.size());
    for (std::uint32_t py = 0; py < height; ++py) {
        for (std::uint32_t px = 0; px < width; ++px) {
            for (std::size_t f = 0; f < frames.size(); ++f)
                levels[f] = grey_at(frames[f], px, py);
            // Frames 0 and 1 are white and black in the sequence's order.
            const float contrast = levels[0] - levels[1];
            if (contrast < options.min_contrast)
                continue;
            AxisSamples columns, rows;
            // Frames come as plane, inverse: the plane decides its bit against its own inverse.
            for (std::size_t f = 2; f < frames.size(); ++f) {
                const FrameRole& r = roles[f];
                AxisSamples& axis =
                    r.kind == FrameKind::GrayColumns || r.kind == FrameKind::PhaseColumns ? columns
                                                                                          : rows;
                if (r.kind == FrameKind::GrayColumns || r.kind == FrameKind::GrayRows) {
                    if (!r.inverse) {
                        // levels[f + 1] is this plane's inverse, which the sequence puts right
                        // after it; brighter than its inverse gives bit 1.
                        const float difference = levels[f] - levels[f + 1];
                        axis.gray = (axis.gray << 1) | (difference > 0.0f ? 1u : 0u);
                        // A pixel on a plane's edge or in the dark gives a weak plane; one per
                        // axis is allowed.
                        if (std::abs(difference) < options.min_plane_share * contrast)
                            ++axis.weak_planes;
                    }
                } else {
                    // r.index is the phase step.
                    axis.sine += levels[f] * step_sine[r.index];
                    axis.cosine += levels[f] * step_cosine[r.index];
                }
            }
            if (columns.weak_planes > 1 || rows.weak_planes > 1)
                continue;
            // For N steps of amplitude A the correlation magnitude is N·A/2, so 2/N recovers A,
            // and dividing by half the contrast compares it with a full-range sinusoid. N = 4,
            // contrast 100: scale = 2/4/50 = 0.01.
            const double scale = 2.0 / layout.phase_steps / (0.5 * contrast);
            const double modulation = scale * std::min(std::hypot(columns.sine, columns.cosine),
                                                       std::hypot(rows.sine, rows.cosine));
            if (modulation < options.min_modulation)
                continue;
            const float x = unwrap(layout, columns);
            const float y = unwrap(layout, rows);
            // Positions rejected by unwrap or beyond the projector's width and height stay
            // undecoded.
            if (x < 0.0f || y < 0.0f || x > layout.width || y > layout.height)
                continue;
            const std::size_t i = std::size_t{py} * width + px;
            result.x[i] = x;
            result.y[i] = y;
            // Modulation above half the white-black contrast would exceed 1; confidence is capped
            // there.
            result.confidence[i] = static_cast<float>(std::min(1.0, modulation));
        }
    }
    return result;
}

}  // namespace lumivane::calibration
