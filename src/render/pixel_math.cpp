/*
 * Packs Settings into arrays of 4 or 12 floats, zero-padded where fields run short, and reproduces
 * the per-pixel output shading. shade_linear applies, in order, the edge fade and blend, the
 * image's alpha, a black lift tapered by darkness and edge distance, colour correction, and then
 * mask coverage; shade adds sRGB encoding on top. texture_position maps an output coordinate
 * through the crop and placement rectangles, and source_placement derives that placement from the
 * canvas and source sizes.
 */
#include "render/pixel_math.h"

#include <algorithm>
#include <cmath>

namespace lumivane {

std::array<float, 12> settings_block(const Settings& s) {
    return {s.crop[0],  s.crop[1],  s.crop[2], s.crop[3],     s.edges[0],    s.edges[1],
            s.edges[2], s.edges[3], s.curve,   s.encode_srgb, s.image_alpha, s.black_lift_softness};
}

std::array<float, 4> lift_block(const Settings& s) {
    return {s.black_lift[0], s.black_lift[1], s.black_lift[2], 0.0f};
}

bool lifts_black(const Settings& s) {
    return std::any_of(s.black_lift.begin(), s.black_lift.end(),
                       [](float lift) { return lift > 0.0f; });
}

namespace {

bool colour_identity(const Settings& s) {
    return s.gain == 1.0f && s.gamma == 1.0f &&
           s.channel_gain == std::array<float, 3>{1.0f, 1.0f, 1.0f} &&
           s.channel_black == std::array<float, 3>{0.0f, 0.0f, 0.0f};
}

}  // namespace

std::array<float, 12> colour_block(const Settings& s) {
    // The third slot is 0 when colour correction is the identity and 1 otherwise; the fourth,
    // eighth and twelfth slots are padding.
    return {s.gain,
            1.0f / s.gamma,
            colour_identity(s) ? 0.0f : 1.0f,
            0.0f,
            s.channel_gain[0],
            s.channel_gain[1],
            s.channel_gain[2],
            0.0f,
            s.channel_black[0],
            s.channel_black[1],
            s.channel_black[2],
            0.0f};
}

std::array<float, 4> fit_block(const Settings& s) {
    return s.placement;
}

namespace {

constexpr std::array<float, 4> WHOLE_CANVAS{0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

std::array<float, 4> source_placement(const std::optional<ContentCanvas>& canvas, FitMode fit,
                                      std::uint32_t source_width, std::uint32_t source_height) {
    // A missing canvas, any zero size, or stretching places the source over the whole canvas.
    if (!canvas || fit == FitMode::Stretch || canvas->width == 0 || canvas->height == 0 ||
        source_width == 0 || source_height == 0)
        return WHOLE_CANVAS;
    const double across = double(canvas->width) / source_width;
    const double down = double(canvas->height) / source_height;
    // Example: canvas 1000 × 1000 and source 2000 × 1000 give across 0.5 and down 1. FitInside
    // takes 0.5, giving {0, 0.25, 1, 0.5}, a centred band; otherwise the larger ratio 1 gives
    // {−0.5, 0, 2, 1}, overflowing sideways.
    const double scale =
        fit == FitMode::FitInside ? std::min(across, down) : std::max(across, down);
    const auto width = static_cast<float>(scale / across);
    const auto height = static_cast<float>(scale / down);
    return {(1.0f - width) / 2.0f, (1.0f - height) / 2.0f, width, height};
}

std::optional<std::array<float, 2>> texture_position(const Settings& s, std::array<float, 2> uv) {
    const std::array<float, 2> on_canvas{s.crop[0] + uv[0] * s.crop[2],
                                         s.crop[1] + uv[1] * s.crop[3]};
    // With whole-canvas placement the position is returned unchecked, even outside 0 to 1.
    if (s.placement == WHOLE_CANVAS)
        return on_canvas;
    const std::array<float, 2> at{(on_canvas[0] - s.placement[0]) / s.placement[2],
                                  (on_canvas[1] - s.placement[1]) / s.placement[3]};
    // Positions off the placed source, such as the bars around a fitted image, have no texel.
    if (at[0] < 0.0f || at[0] > 1.0f || at[1] < 0.0f || at[1] > 1.0f)
        return std::nullopt;
    return at;
}

LinearRgb colour_corrected(const Settings& s, LinearRgb colour) {
    if (colour_identity(s))
        return colour;
    const float exponent = 1.0f / s.gamma;
    const float in[3] = {colour.r, colour.g, colour.b};
    float out[3];
    for (int c = 0; c < 3; ++c) {
        float value = std::max(in[c] * s.gain * s.channel_gain[c], 0.0f);
        if (exponent != 1.0f)
            value = std::pow(value, exponent);
        // The channel's black level raises the floor: black 0.1 and value 0.5 give 0.55.
        out[c] = s.channel_black[c] + (1.0f - s.channel_black[c]) * value;
    }
    return {out[0], out[1], out[2]};
}

float fade(float distance, float width, float exponent) {
    // A zero or negative width means that side does not fade.
    if (width <= 0.0f)
        return 1.0f;
    const float t = std::clamp(distance / width, 0.0f, 1.0f);
    // The straight ramp and both end values need no power, which keeps the edge itself exactly
    // black.
    if (exponent == 1.0f || t == 0.0f || t == 1.0f)
        return t;
    // The curve is symmetric about t = 0.5, which always maps to 0.5. With exponent 2, t = 0.25
    // gives 0.0625 / (0.0625 + 0.5625) = 0.1.
    const float a = std::pow(t, exponent);
    const float b = std::pow(1.0f - t, exponent);
    return a / (a + b);
}

namespace {

std::array<float, 4> side_distances(std::array<float, 2> uv) {
    return {uv[0], 1.0f - uv[0], uv[1], 1.0f - uv[1]};
}

float smoothstep_to_tenth(float x) {
    // 0 at or below 0, 1 at 0.1 and above, with a smooth cubic between.
    const float s = std::clamp(x / 0.1f, 0.0f, 1.0f);
    return s * s * (3.0f - 2.0f * s);
}

}  // namespace

float fade_brightness(std::array<float, 2> uv, const std::array<float, 4>& edges, float exponent) {
    const auto d = side_distances(uv);
    // The four distances are to the u = 0, u = 1, v = 0 and v = 1 sides, each faded over its own
    // width. The product darkens corners where two fades overlap.
    return fade(d[0], edges[0], exponent) * fade(d[1], edges[1], exponent) *
           fade(d[2], edges[2], exponent) * fade(d[3], edges[3], exponent);
}

float lift_weight(std::array<float, 2> uv, const std::array<float, 4>& edges, float softness) {
    const auto d = side_distances(uv);
    // Without softness the lift is all or nothing: full only at or past every side's fade width.
    if (!(softness > 0.0f))
        return d[0] >= edges[0] && d[1] >= edges[1] && d[2] >= edges[2] && d[3] >= edges[3] ? 1.0f
                                                                                            : 0.0f;
    float weight = 1.0f;
    for (std::size_t side = 0; side < 4; ++side) {
        if (edges[side] > 0.0f) {
            // The lift rises over `softness` beyond each fade band: with band 0.1 and softness
            // 0.05, distance 0.125 gives t 0.5 and weight 0.5. Sides with no band are skipped.
            const float t = std::clamp((d[side] - edges[side]) / softness, 0.0f, 1.0f);
            weight *= t * t * (3.0f - 2.0f * t);
        }
    }
    return weight;
}

std::size_t mask_texel_index(std::array<float, 2> output_uv, std::uint32_t width,
                             std::uint32_t height) {
    // Truncation towards zero, then clamping into the texture, as the program's integer conversion
    // does.
    auto texel = [](float position, std::uint32_t size) {
        const float scaled = position * static_cast<float>(size);
        // With width 4, u = 1.0 scales to 4 and clamps to texel 3; NaN becomes texel 0.
        const float limited = std::clamp(std::trunc(scaled), 0.0f, static_cast<float>(size - 1));
        return static_cast<std::size_t>(std::isnan(limited) ? 0.0f : limited);
    };
    return texel(output_uv[1], height) * width + texel(output_uv[0], width);
}

float mask_coverage(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                    std::array<float, 2> output_uv) {
    return static_cast<float>(mask[mask_texel_index(output_uv, width, height)]) / 255.0f;
}

LinearRgb shade_linear(const Settings& settings, std::array<float, 2> uv, LinearRgba sample,
                       float coverage, float blend) {
    const float brightness = fade_brightness(uv, settings.edges, settings.curve) * blend;
    // image_alpha blends between ignoring the sample's alpha (at 0) and applying it fully (at 1).
    const float alpha = 1.0f + settings.image_alpha * (sample.a - 1.0f);
    const float scale = brightness * alpha;
    LinearRgb colour{sample.r * scale, sample.g * scale, sample.b * scale};
    if (lifts_black(settings) && brightness > 0.0f) {
        // Lift tapers out through the darkest tenth of linear light, judged by the brightest
        // channel.
        const float peak = std::max({colour.r, colour.g, colour.b});
        // A brightest channel of 0.05 is halfway through the tenth, so the lift there is halved.
        const float share = lift_weight(uv, settings.edges, settings.black_lift_softness) *
                            (1.0f - smoothstep_to_tenth(peak));
        colour.r += settings.black_lift[0] * share;
        colour.g += settings.black_lift[1] * share;
        colour.b += settings.black_lift[2] * share;
    }
    // Unlit pixels (outside the mask, on the mesh's very edge) stay black: no black level there.
    if (brightness * coverage != 0.0f)
        colour = colour_corrected(settings, colour);
    return {colour.r * coverage, colour.g * coverage, colour.b * coverage};
}

LinearRgb shade(const Settings& settings, std::array<float, 2> uv, LinearRgba sample,
                float coverage, float blend) {
    const LinearRgb colour = shade_linear(settings, uv, sample, coverage, blend);
    // encode_srgb is a flag carried as a float; only values above 0.5 encode.
    if (settings.encode_srgb <= 0.5f)
        return colour;
    return {srgb_encode(colour.r), srgb_encode(colour.g), srgb_encode(colour.b)};
}

float srgb_encode(float linear) {
    // The piecewise sRGB transfer function: a linear segment below the threshold, a 1/2.4 power
    // above it.
    if (linear <= 0.0031308f)
        return 12.92f * linear;
    return 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float srgb_decode(float encoded) {
    if (encoded <= 0.04045f)
        return encoded / 12.92f;
    return std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

float srgb_decode_8bit(std::uint8_t encoded) {
    return srgb_decode(static_cast<float>(encoded) / 255.0f);
}

}  // namespace lumivane
