#include "render/pixel_math.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

TEST(Fade, ShortcutsAndCurveShape) {
    struct Case {
        float distance, width, exponent, expected;
    };
    const std::vector<Case> cases{
        {0.3f, 0.0f, 2.0f, 1.0f},    // no fade on this side
        {0.3f, -0.1f, 2.0f, 1.0f},   // negative width counts as none
        {0.05f, 0.2f, 1.0f, 0.25f},  // exponent 1: the straight ramp
        {0.0f, 0.2f, 0.25f, 0.0f},   // on the edge: exactly black even for exponents below 1
        {0.2f, 0.2f, 0.25f, 1.0f},   // the inner end of the zone: exactly full
        {0.5f, 0.2f, 3.0f, 1.0f},    // beyond the zone
        {0.05f, 0.2f, 2.0f, 0.1f},   // 0.25^2 / (0.25^2 + 0.75^2)
        {0.05f, 0.2f, 0.5f, 0.3660254f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(fade(c.distance, c.width, c.exponent), c.expected)
            << c.distance << " / " << c.width << " ^ " << c.exponent;
    for (float exponent : {0.25f, 0.7f, 1.0f, 2.5f, 4.0f})
        EXPECT_FLOAT_EQ(fade(0.1f, 0.2f, exponent), 0.5f);
}

TEST(Shade, FadesMultiplyAndLiftOnlyOutsideFadeZones) {
    Settings settings;
    settings.edges = {0.2f, 0.0f, 0.1f, 0.0f};
    settings.black_lift.fill(0.05f);
    const LinearRgba black{0.0f, 0.0f, 0.0f, 1.0f};
    // Inside a fade zone: no lift, only the fade.
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.1f, 0.5f}, {0.8f, 0.8f, 0.8f, 1.0f}, 1.0f).r, 0.4f);
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.1f, 0.5f}, black, 1.0f).r, 0.0f);
    // Corner: both fades multiply.
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.1f, 0.05f}, {0.8f, 0.8f, 0.8f, 1.0f}, 1.0f).g, 0.2f);
    // Outside the zones black receives the whole lift, a pixel at or above 0.1 none, in between a
    // taper.
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.5f, 0.5f}, black, 1.0f).b, 0.05f);
    const LinearRgb saturated =
        shade_linear(settings, {0.5f, 0.5f}, {0.0f, 0.1f, 0.0f, 1.0f}, 1.0f);
    EXPECT_FLOAT_EQ(saturated.r, 0.0f);
    EXPECT_FLOAT_EQ(saturated.g, 0.1f);
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.5f, 0.5f}, {0.05f, 0.0f, 0.0f, 1.0f}, 1.0f).g,
                    0.025f);
    // Outside the mask nothing, not even the lift, gets through.
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.5f, 0.5f}, black, 0.0f).r, 0.0f);
}

TEST(Shade, LiftPerChannelRampsUpBeyondTheFadesOverItsSoftness) {
    Settings settings;
    settings.edges = {0.2f, 0.0f, 0.0f, 0.1f};  // left and bottom fades
    settings.black_lift = {0.12f, 0.06f, 0.0f};
    settings.black_lift_softness = 0.1f;
    const LinearRgba black{0.0f, 0.0f, 0.0f, 1.0f};
    struct Case {
        std::array<float, 2> uv;
        float share;  // of the full lift
    };
    const Case cases[] = {
        {{0.1f, 0.5f}, 0.0f},     // inside the left fade
        {{0.2f, 0.5f}, 0.0f},     // on its inner edge the ramp starts
        {{0.25f, 0.5f}, 0.5f},    // half way through the softness
        {{0.3f, 0.5f}, 1.0f},     // the ramp is done
        {{0.6f, 0.02f}, 1.0f},    // the top has no fade: it does not limit the lift
        {{0.25f, 0.85f}, 0.25f},  // half way on the left times half way above the bottom fade
    };
    for (const Case& c : cases) {
        const LinearRgb lifted = shade_linear(settings, c.uv, black, 1.0f);
        EXPECT_NEAR(lifted.r, 0.12f * c.share, 1e-6f) << c.uv[0] << ", " << c.uv[1];
        EXPECT_NEAR(lifted.g, 0.06f * c.share, 1e-6f) << c.uv[0] << ", " << c.uv[1];
        EXPECT_EQ(lifted.b, 0.0f);
    }
    // Without softness the old hard step: the whole lift from the fade's inner edge on.
    settings.black_lift_softness = 0.0f;
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.2f, 0.5f}, black, 1.0f).r, 0.12f);
    EXPECT_FLOAT_EQ(shade_linear(settings, {0.19f, 0.5f}, black, 1.0f).r, 0.0f);
}

TEST(Shade, ImageAlphaSwitchAndOutputEncoding) {
    Settings settings;
    const LinearRgba transparent_red{1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(shade(settings, {0.5f, 0.5f}, transparent_red, 1.0f).r, 1.0f);
    settings.image_alpha = 1.0f;
    EXPECT_FLOAT_EQ(shade(settings, {0.5f, 0.5f}, transparent_red, 1.0f).r, 0.0f);
    settings.image_alpha = 0.0f;
    settings.encode_srgb = 1.0f;
    EXPECT_NEAR(shade(settings, {0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f).r, 0.7354f, 1e-4f);
    for (int v = 0; v < 256; v += 15)
        EXPECT_NEAR(srgb_encode(srgb_decode_8bit(static_cast<std::uint8_t>(v))) * 255.0f, v, 1e-3f);
}

TEST(MaskLookup, TruncatesAndClampsIntoTheTexture) {
    EXPECT_EQ(mask_texel_index({0.0f, 0.0f}, 4, 2), 0u);
    EXPECT_EQ(mask_texel_index({0.999f, 0.49f}, 4, 2), 3u);
    EXPECT_EQ(mask_texel_index({1.0f, 1.0f}, 4, 2), 7u);   // the far border reads the last texel
    EXPECT_EQ(mask_texel_index({-0.3f, 1.7f}, 4, 2), 4u);  // off-raster positions clamp
    EXPECT_EQ(mask_texel_index({0.6f, 0.6f}, 1, 1), 0u);
}

TEST(SettingsBlock, LaneOrderOfTheUniform) {
    Settings settings{
        {0.1f, 0.2f, 0.3f, 0.4f}, {0.01f, 0.02f, 0.03f, 0.04f}, 2.0f, 1.0f, 0.0f, 0.05f};
    EXPECT_EQ(settings_block(settings),
              (std::array<float, 12>{0.1f, 0.2f, 0.3f, 0.4f, 0.01f, 0.02f, 0.03f, 0.04f, 2.0f, 1.0f,
                                     0.0f, 0.05f}));
    settings.black_lift = {0.1f, 0.02f, 0.15f};
    EXPECT_EQ(lift_block(settings), (std::array<float, 4>{0.1f, 0.02f, 0.15f, 0.0f}));
}

}  // namespace
}  // namespace lumivane
