#pragma once
// The per-pixel arithmetic of the projection program, on the CPU: fade law, black lift, mask
// coverage and sRGB transfer. The GPU program computes the same steps; the blending editor's curve
// preview and the GPU tests use these functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "project/project.h"

namespace lumivane {

// The values of the program's Settings block, in its lane order.
struct Settings {
    std::array<float, 4> crop{0.0f, 0.0f, 1.0f, 1.0f};   // x, y, width, height in source space
    std::array<float, 4> edges{0.0f, 0.0f, 0.0f, 0.0f};  // fade widths: left, right, top, bottom
    float curve = 1.0f;                                  // fade curve exponent
    float encode_srgb = 0.0f;                            // 1.0 when the program encodes sRGB itself
    float image_alpha = 0.0f;                            // 1.0 when source alpha darkens the colour
    float black_lift_softness = 0.0f;  // the lift's ramp beyond a fade's inner edge, in uv
    // Colour matching after the blend (see Output): identity by default.
    float gain = 1.0f;
    float gamma = 1.0f;
    std::array<float, 3> channel_gain{1.0f, 1.0f, 1.0f};
    std::array<float, 3> channel_black{0.0f, 0.0f, 0.0f};
    std::array<float, 3> black_lift{0.0f, 0.0f, 0.0f};  // per channel, in linear light
    // Where the source picture lies on the content canvas: x, y, width, height in canvas units.
    std::array<float, 4> placement{0.0f, 0.0f, 1.0f, 1.0f};

    bool operator==(const Settings&) const = default;  // exact, so a NaN always counts as changed
};

// The 48-byte std140 image of Settings: crop, edges, (curve, encode_srgb, image_alpha),
// black_lift_softness.
std::array<float, 12> settings_block(const Settings& settings);

// The 48 bytes that follow settings_block in the program's Settings block: (gain, 1 / gamma, 1 when
// the colour correction is not the identity, 0), channel_gain and 0, channel_black and 0.
std::array<float, 12> colour_block(const Settings& settings);

// The 16 bytes after colour_block: black_lift and 0.
std::array<float, 4> lift_block(const Settings& settings);

// True when some channel's lift is above 0.
bool lifts_black(const Settings& settings);

// The 16 bytes after lift_block, last in the Settings block: the placement.
std::array<float, 4> fit_block(const Settings& settings);

// Where a source of `source_width` x `source_height` pixels lies on the canvas (canvas units):
// the whole canvas when stretched or without a canvas, else centred at its own aspect, inside the
// canvas (FitInside) or covering it (FillAndCrop).
std::array<float, 4> source_placement(const std::optional<ContentCanvas>& canvas, FitMode fit,
                                      std::uint32_t source_width, std::uint32_t source_height);

// The source texture position shown at crop position `uv`; none in a black bar, where a placed
// (not stretched) source leaves the canvas uncovered.
std::optional<std::array<float, 2>> texture_position(const Settings& settings,
                                                     std::array<float, 2> uv);

struct LinearRgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// A filtered source sample in linear light with its alpha.
struct LinearRgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

// Fade factor at `distance` from a side whose fade is `width` wide, with curve exponent `exponent`.
float fade(float distance, float width, float exponent);

// Product of the four side fades at source position `uv` (unit square of the crop).
float fade_brightness(std::array<float, 2> uv, const std::array<float, 4>& edges, float exponent);

// The share of the black lift at source position `uv`: 0 inside a fade, 1 from `softness` beyond
// each fade's inner edge, a smooth ramp between (a hard step when `softness` is 0); sides without a
// fade do not limit it.
float lift_weight(std::array<float, 2> uv, const std::array<float, 4>& edges, float softness);

// Mask texel that the program reads for output position `output_uv` on a width × height mask.
std::size_t mask_texel_index(std::array<float, 2> output_uv, std::uint32_t width,
                             std::uint32_t height);

// Coverage (0 or 1) of a row-major 8-bit mask at `output_uv`.
float mask_coverage(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                    std::array<float, 2> output_uv);

// Colour matching of a lit pixel: black + (1 - black) * (gain * channel_gain * colour)^(1 / gamma).
LinearRgb colour_corrected(const Settings& settings, LinearRgb colour);

// Linear colour after fade and blend map, alpha, black lift (where the blend map is above 0),
// colour matching (where the pixel is lit) and mask, before any output encoding. `blend` is the
// blend map's value at the pixel.
LinearRgb shade_linear(const Settings& settings, std::array<float, 2> uv, LinearRgba sample,
                       float coverage, float blend = 1.0f);

// What the program writes: shade_linear, then sRGB-encoded when settings.encode_srgb is on.
LinearRgb shade(const Settings& settings, std::array<float, 2> uv, LinearRgba sample,
                float coverage, float blend = 1.0f);

float srgb_encode(float linear);
float srgb_decode(float encoded);
// Linear light of an sRGB-encoded 8-bit channel.
float srgb_decode_8bit(std::uint8_t encoded);

}  // namespace lumivane
