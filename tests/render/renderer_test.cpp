/*
 * Checks the projection renderer on a real OpenGL context by drawing into a 64 x 64 framebuffer
 * and comparing the bytes read back with CPU oracles built from the pixel-math functions (shade,
 * mask_coverage, blend_map_value, srgb_decode_8bit) and from a reference homography. The
 * GpuRenderer fixture binds its target before it creates the renderer. Each test then follows one
 * path: upload a picture into a source slot, prepare an output into a ProjectionPaint, paint that
 * into the bound framebuffer and read it back. Beyond pixels, the tests pin down which resources
 * are rebuilt (through the renderer's counters), when a correction map replaces the mesh, how
 * generations move, and that partial redraws driven by change_since equal whole ones. Source
 * pictures are seeded, so every run sees the same bytes.
 */
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <tuple>

#include "gl_test_context.h"
#include "project/blend_map.h"
#include "project/mesh.h"
#include "render/mask_raster.h"
#include "render/pixel_math.h"
#include "support/reference_perspective.h"

namespace lumivane {
namespace {

using testing_gl::Framebuffer;
using Bytes = std::vector<std::uint8_t>;

// All byte offsets in pixel_of, differences and the oracles assume a side x side target with 4
// bytes per pixel. Pixel centres sit at (p + 0.5) / side, so with a crop width of 0.5 the source
// is 128 wide and pixel 0 samples texel coordinate 0.5 / 64 * 0.5 * 128 = 0.5, the centre of texel
// 0.
constexpr int side = 64;  // framebuffer size; sources are sized so that samples hit texel centres

// An RGBA source picture (sRGB bytes).
struct Picture {
    // Rows are packed with no padding: rgba holds 4 * width * height bytes, and pixel (x, y)
    // starts at 4 * (y * width + x).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};

// Draws RGB values uniformly from 0 to max_value inclusive. The seeded mt19937 gives the same
// picture for a given seed on every run, so failures reproduce. A low max_value keeps the picture
// dark, where the black lift and its taper stay visible.
Picture random_picture(std::uint32_t width, std::uint32_t height, std::uint8_t max_value,
                       bool random_alpha, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, max_value);
    Picture picture{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        for (int c = 0; c < 3; ++c)
            picture.rgba.push_back(static_cast<std::uint8_t>(value(random)));
        // Random alpha rescales a 0..max_value draw to 0..255 with integer division, e.g. 30 with
        // max_value 60 gives 30 * 255 / 60 = 127; otherwise alpha is 255. Alpha is drawn after the
        // three colours, so turning it on changes every later value from the same seed.
        picture.rgba.push_back(
            random_alpha ? static_cast<std::uint8_t>(value(random) * 255 / max_value) : 255);
    }
    return picture;
}

// Repeats one RGBA quadruple for every pixel. With a uniform source the sampled colour does not
// depend on where or how the renderer samples, which lets several tests below demand exact bytes.
Picture uniform_picture(std::uint32_t width, std::uint32_t height,
                        std::array<std::uint8_t, 4> rgba) {
    Picture picture{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        picture.rgba.insert(picture.rgba.end(), rgba.begin(), rgba.end());
    return picture;
}

// The row pitch is exactly 4 * width bytes and the order is RGBA; image_alpha chooses whether the
// renderer multiplies by the picture's alpha. The fields are positional: width, height, pitch,
// bytes, order, image alpha.
SourceFrame rgba_frame(const Picture& picture, bool image_alpha = false) {
    return {picture.width, picture.height,   4 * picture.width,
            picture.rgba,  PixelOrder::Rgba, image_alpha};
}

// The source sampled where the program samples it: at texel centres, so without any filtering.
LinearRgba texel_at(const Picture& picture, float s, float t) {
    // floor(s * width) picks the texel that contains s. The clamp keeps s = 1.0 and any position
    // off the picture on a border texel, e.g. width 4 and s = 1.0 give floor 4, clamped to texel
    // 3.
    const auto x = static_cast<std::uint32_t>(
        std::clamp(std::floor(s * picture.width), 0.0f, picture.width - 1.0f));
    const auto y = static_cast<std::uint32_t>(
        std::clamp(std::floor(t * picture.height), 0.0f, picture.height - 1.0f));
    // The row product is taken in size_t, so the offset is not computed in 32-bit arithmetic.
    const std::uint8_t* p = &picture.rgba[4 * (static_cast<std::size_t>(y) * picture.width + x)];
    // Colour bytes are sRGB and are decoded to linear light, the space shade works in. Alpha is
    // stored linearly and is only scaled to 0..1.
    return {srgb_decode_8bit(p[0]), srgb_decode_8bit(p[1]), srgb_decode_8bit(p[2]), p[3] / 255.0f};
}

std::uint8_t to_byte(float value) {
    // Clamping before scaling makes out-of-range results saturate instead of wrapping. The value
    // then rounds to nearest: 0.7354 * 255 = 187.5 rounds to 188.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

std::array<std::uint8_t, 4> pixel_of(const Bytes& pixels, int x, int y) {
    // Index of pixel (x, y) in a read-back buffer of the side x side target. The paint test below
    // checks this row order against GL's bottom-up rectangle coordinates.
    const std::size_t at = 4 * (static_cast<std::size_t>(y) * side + x);
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// Inputs of oracle_pixels. The default mask is a single fully covered texel, so coverage is 1
// everywhere, and a null blend_map means a factor of 1. source must be set, because oracle_pixels
// dereferences it.
struct Expectation {
    Settings settings;
    const Picture* source = nullptr;
    Bytes mask{255};
    std::uint32_t mask_width = 1;
    std::uint32_t mask_height = 1;
    const BlendMap* blend_map = nullptr;
};

// What the program must write over the whole framebuffer for an undistorted (identity) mesh.
Bytes oracle_pixels(const Expectation& e) {
    // Filled in row-major order, the order pixel_of and differences index, with alpha always 255.
    Bytes out;
    for (int py = 0; py < side; ++py) {
        for (int px = 0; px < side; ++px) {
            // uv is the pixel centre in 0..1 over the target. It feeds the crop mapping and also
            // the fades, mask and blend map, which are all measured in target space.
            const std::array<float, 2> uv{(px + 0.5f) / side, (py + 0.5f) / side};
            const auto& crop = e.settings.crop;
            const LinearRgba sample =
                texel_at(*e.source, crop[0] + uv[0] * crop[2], crop[1] + uv[1] * crop[3]);
            const float coverage = mask_coverage(e.mask, e.mask_width, e.mask_height, uv);
            const float blend = e.blend_map ? blend_map_value(*e.blend_map, {uv[0], uv[1]}) : 1.0f;
            const LinearRgb colour = shade(e.settings, uv, sample, coverage, blend);
            out.insert(out.end(), {to_byte(colour.r), to_byte(colour.g), to_byte(colour.b), 255});
        }
    }
    return out;
}

// Lists the pixels that differ by more than `tolerance` steps in any channel.
std::string differences(const Bytes& actual, const Bytes& expected, int tolerance) {
    std::ostringstream out;
    int count = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Both bytes promote to int before the subtraction, so the difference keeps its sign and
        // std::abs sees it. Every channel is compared, alpha included.
        if (std::abs(actual[i] - expected[i]) <= tolerance)
            continue;
        // Only the first five mismatches are spelled out. Byte index i is pixel i / 4, at column
        // (i / 4) % side and row (i / 4) / side, channel i % 4. An empty result means a match, so
        // EXPECT_EQ(differences(...), "") prints the list on failure.
        if (++count <= 5)
            out << "pixel (" << (i / 4) % side << ", " << (i / 4) / side << ") channel " << i % 4
                << ": " << int(actual[i]) << " instead of " << int(expected[i]) << "\n";
    }
    if (count > 5)
        out << count << " differences in all\n";
    return out.str();
}

// Fixture that owns a side x side target and a renderer created while that target is bound. Each
// test gets a new renderer.
class GpuRenderer : public testing::Test {
  protected:
    // The format of the target bound while the renderer is created and drawn into.
    virtual GLenum target_format() const { return GL_RGBA8; }

    void SetUp() override {
        const std::string error = testing_gl::ensure_context();
        // A fatal assertion in SetUp skips the test body, so no test body runs without a context.
        ASSERT_EQ(error, "") << "no OpenGL context";
        // The target is created and bound before ProjectionRenderer::create. Whether the renderer
        // encodes sRGB in its program follows the target bound at that moment, as GpuMatchesOracle
        // asserts and the encoding test shows with a second renderer.
        target_ = std::make_unique<Framebuffer>(side, side, target_format());
        target_->bind();
        Result<ProjectionRenderer> created = ProjectionRenderer::create();
        ASSERT_TRUE(created.ok()) << created.error();
        // The renderer lives in an optional because it only exists once create succeeds. Moving it
        // out of the Result puts it in place without a default-constructed renderer.
        renderer_.emplace(std::move(created).value());
    }

    void TearDown() override {
        // The renderer is destroyed first, while the context is still current, so the GL error
        // check that follows also covers its cleanup.
        renderer_.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    Bytes draw(const ProjectionPaint& paint) {
        // Clearing to black before each draw makes every pixel the paint does not cover read as
        // black. The oracles expect black outside the mesh and in bars.
        target_->clear(0.0f, 0.0f, 0.0f);
        // The call is qualified because the parameter named paint hides the free function. The
        // rectangle is the whole target in GL coordinates {x, y, width, height}.
        lumivane::paint(paint, {0, 0, side, side});
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return target_->pixels();
    }

    Bytes draw(const Output& output, const DrawParams& params, PixelSize size = {side, side}) {
        // size is the display size the output is prepared for, and it sets the mask's resolution.
        // The paint still covers the full 64 x 64 target, so a 5 x 3 display here means a 5 x 3
        // mask stretched over the whole framebuffer.
        return draw(renderer_->prepare_output(output, size, params));
    }

    // Builds the settings the renderer is expected to derive from an output, for the oracle. Crop
    // and curve are always copied. Fades, lift, softness, gain, gamma and the per-channel gain and
    // black are copied only when params.blend is set; otherwise the oracle keeps the Settings
    // defaults for them.
    Settings settings_of(const Output& output, const DrawParams& params, bool image_alpha) const {
        Settings settings;
        settings.crop = output.crop;
        settings.curve = output.curve;
        if (params.blend) {
            settings.edges = output.edges;
            settings.black_lift = output.black_lift;
            settings.black_lift_softness = output.black_lift_softness;
            settings.gain = output.gain;
            settings.gamma = output.gamma;
            settings.channel_gain = output.channel_gain;
            settings.channel_black = output.channel_black;
        }
        // Follows the renderer, so oracles that compare what the program itself computes agree
        // with it. The oracle test overrides this to 1, because the stored bytes end up encoded
        // whoever does the encoding.
        settings.encode_srgb = renderer_->shader_encodes_srgb() ? 1.0f : 0.0f;
        settings.image_alpha = image_alpha ? 1.0f : 0.0f;
        return settings;
    }

    std::unique_ptr<Framebuffer> target_;
    std::optional<ProjectionRenderer> renderer_;
};

// One oracle scenario. Several instances below are built positionally, so the member order (name,
// crop, edges, curve, black_offset, blend, image_alpha, max_value, gain, gamma, channel_gain,
// channel_black, blend_map, channel_lift, lift_softness) is part of their meaning. Designated
// initialisers must keep that order too.
struct OracleCase {
    std::string name;
    std::array<float, 4> crop{0, 0, 1, 1};
    std::array<float, 4> edges{0, 0, 0, 0};
    float curve = 1.0f;
    float black_offset = 0.0f;  // on every channel, unless channel_lift is given
    bool blend = true;
    bool image_alpha = false;
    std::uint8_t max_value = 255;  // a dark source shows the black-level taper
    float gain = 1.0f;
    float gamma = 1.0f;
    std::array<float, 3> channel_gain{1.0f, 1.0f, 1.0f};
    std::array<float, 3> channel_black{0.0f, 0.0f, 0.0f};
    bool blend_map = false;
    // When set, replaces black_offset with a separate lift for each channel.
    std::optional<std::array<float, 3>> channel_lift = std::nullopt;
    // 0 gives the hard step: the whole lift from the inner edge of each fade onward.
    float lift_softness = 0.0f;
};

// A blend map that does not divide the framebuffer: a ramp from dark on the left to full light on
// the right, with a hole of black texels.
BlendMap gradient_with_hole() {
    // 23 x 17 texels over a 64 x 64 target put texel borders at uneven places between pixel
    // centres. The renderer's reading of the map must therefore match blend_map_value position by
    // position, not block by block.
    constexpr std::uint32_t width = 23;
    constexpr std::uint32_t height = 17;
    std::vector<std::uint16_t> values;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The hole covers columns 5 to 8 and rows 4 to 9, 4 x 6 texels of value 0.
            const bool hole = x >= 5 && x <= 8 && y >= 4 && y <= 9;
            // Values rise from 0 at x = 0 to 65535 at x = 22, in 32-bit arithmetic whose largest
            // product is 65535 * 22 = 1441770. For example, x = 11 gives 720885 / 22 = 32767 after
            // integer division.
            values.push_back(hole ? 0 : static_cast<std::uint16_t>(65535 * x / (width - 1)));
        }
    }
    // Values are row-major with x fastest, and are moved into the map.
    return make_blend_map(width, height, std::move(values));
}

// Lets gtest print a parameter by its name instead of dumping the bytes of the whole struct.
void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

// Shader: the program writes sRGB-encoded values into a plain RGBA8 target. Hardware: the target
// is GL_SRGB8_ALPHA8 and the renderer must leave the encoding to it.
enum class Encoding { Shader, Hardware };
// A Linear mesh is drawn through itself; a Curved one (here over the identity, so the picture is
// the same), once prepared unchanged a second time, through the output's correction map.
enum class Preparation { LinearMesh, CurvedMeshRepeated };
using OracleParam = std::tuple<OracleCase, Encoding, Preparation>;

// Picks the target format from the Encoding parameter. SetUp reads target_format() before it
// creates the renderer, so the parameter decides which encoding the renderer chooses.
class GpuMatchesOracle : public GpuRenderer, public testing::WithParamInterface<OracleParam> {
  protected:
    GLenum target_format() const override {
        return std::get<Encoding>(GetParam()) == Encoding::Shader ? GL_RGBA8 : GL_SRGB8_ALPHA8;
    }
};

TEST_P(GpuMatchesOracle, EveryPixel) {
    const auto& [c, encoding, preparation] = GetParam();
    // Guards the premise: if the renderer chose the other encoding, the pixel comparison would
    // fail for a reason unrelated to the case.
    ASSERT_EQ(renderer_->shader_encodes_srgb(), encoding == Encoding::Shader);
    // 64 samples over crop width w land on texel centres of a source 64 / w texels wide.
    const Picture source = random_picture(static_cast<std::uint32_t>(std::lround(side / c.crop[2])),
                                          static_cast<std::uint32_t>(std::lround(side / c.crop[3])),
                                          c.max_value, c.image_alpha, 3);
    ASSERT_TRUE(
        renderer_->upload_source(SourceSlot::capture(), rgba_frame(source, c.image_alpha)).ok());
    Output output = new_output(7);
    output.crop = c.crop;
    output.edges = c.edges;
    output.curve = c.curve;
    // value_or takes the per-channel lift if the case gives one; otherwise black_offset goes on
    // all three channels.
    output.black_lift = c.channel_lift.value_or(
        std::array<float, 3>{c.black_offset, c.black_offset, c.black_offset});
    output.black_lift_softness = c.lift_softness;
    output.gain = c.gain;
    output.gamma = c.gamma;
    output.channel_gain = c.channel_gain;
    output.channel_black = c.channel_black;
    if (c.blend_map)
        output.blend_map = gradient_with_hole();
    // The source slot is followed by three switches. The second turns the mesh warp on, the third
    // the blend settings (which settings_of also follows), and the fourth the mask, as the warp
    // and single-texel-mask tests show by turning them off.
    const DrawParams params{SourceSlot::capture(), true, c.blend, true};
    // For CurvedMeshRepeated the first prepare's paint is thrown away. Its only effect is that the
    // output has been prepared, so the next prepare, with nothing changed, returns a correction
    // map.
    const bool mapped = preparation == Preparation::CurvedMeshRepeated;
    if (mapped) {
        output.mesh.interpolation = Interpolation::Curved;
        renderer_->prepare_output(output, {side, side}, params);
    }
    const ProjectionPaint paint = renderer_->prepare_output(output, {side, side}, params);
    // Confirms that each preparation took the path it names: a correction map appears only in the
    // repeated curved case.
    EXPECT_EQ(paint.correction != nullptr, mapped);
    const Bytes actual = draw(paint);
    Settings expected_settings = settings_of(output, params, c.image_alpha);
    expected_settings.encode_srgb = 1.0f;  // stored encoded, whoever encodes
    Expectation expectation{expected_settings, &source};
    // The blend map takes part only when blend is on, which BlendOffDropsTheBlendMap checks.
    if (c.blend && output.blend_map)
        expectation.blend_map = &*output.blend_map;
    const Bytes expected = oracle_pixels(expectation);
    // One step of tolerance absorbs rounding differences between GPU arithmetic and the CPU
    // oracle.
    EXPECT_EQ(differences(actual, expected, 1), "");
}

// Produces names such as Unchanged_ShaderEncodes_ThroughMesh. gtest requires generated test names
// to be unique and made only of letters, digits and underscores, so case names must be too.
std::string oracle_test_name(const testing::TestParamInfo<OracleParam>& info) {
    const OracleCase& c = std::get<OracleCase>(info.param);
    return c.name +
           (std::get<Encoding>(info.param) == Encoding::Shader ? "_ShaderEncodes"
                                                               : "_TargetEncodes") +
           (std::get<Preparation>(info.param) == Preparation::LinearMesh ? "_ThroughMesh"
                                                                         : "_ThroughMap");
}

// 18 cases times 2 encodings times 2 preparations give 72 tests. Positional cases rely on
// OracleCase's member order: the eighth value (60, 80 or 255) is max_value, and the eleventh and
// twelfth are channel_gain and channel_black.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuMatchesOracle,
    testing::Combine(
        testing::Values(
            OracleCase{"Unchanged"},
            OracleCase{"CropPicksTheMiddleHalf", {0.25f, 0.0f, 0.5f, 1.0f}},
            OracleCase{"CropInBothAxes", {0.5f, 0.25f, 0.5f, 0.5f}},
            OracleCase{"LinearFadesOnEverySide", {0, 0, 1, 1}, {0.27f, 0.19f, 0.33f, 0.11f}},
            OracleCase{"SteepFades", {0, 0, 1, 1}, {0.27f, 0.19f, 0.33f, 0.11f}, 2.5f},
            OracleCase{"SoftFades", {0, 0, 1, 1}, {0.27f, 0.0f, 0.0f, 0.41f}, 0.3f},
            OracleCase{"LiftOnlyOutsideFades",
                       {0, 0, 1, 1},
                       {0.27f, 0.0f, 0.19f, 0.0f},
                       1.7f,
                       0.05f,
                       true,
                       false,
                       60},
            OracleCase{"LiftWithoutFadesEverywhere",
                       {0, 0, 1, 1},
                       {0, 0, 0, 0},
                       1.0f,
                       0.05f,
                       true,
                       false,
                       60},
            OracleCase{"BlendOffDropsFadesAndLift",
                       {0, 0, 1, 1},
                       {0.27f, 0.19f, 0.33f, 0.11f},
                       2.0f,
                       0.05f,
                       false,
                       false,
                       60},
            OracleCase{"ImageAlphaDarkens", {0, 0, 1, 1}, {0, 0, 0, 0}, 1.0f, 0.0f, true, true},
            OracleCase{"ImageAlphaWithFadesAndLift",
                       {0, 0, 1, 1},
                       {0.2f, 0.3f, 0.0f, 0.0f},
                       1.0f,
                       0.03f,
                       true,
                       true,
                       80},
            OracleCase{"ColourMatchingAfterTheBlend",
                       {0, 0, 1, 1},
                       {0.2f, 0.0f, 0.3f, 0.0f},
                       1.5f,
                       0.03f,
                       true,
                       false,
                       255,
                       1.3f,
                       1.8f,
                       {1.0f, 0.8f, 0.6f},
                       {0.02f, 0.0f, 0.05f}},
            OracleCase{"GainAndGammaOnly",
                       {0, 0, 1, 1},
                       {0, 0, 0, 0},
                       1.0f,
                       0.0f,
                       true,
                       false,
                       255,
                       0.7f,
                       0.6f},
            OracleCase{"BlendOffDropsColourMatching",
                       {0, 0, 1, 1},
                       {0, 0, 0, 0},
                       1.0f,
                       0.0f,
                       false,
                       false,
                       255,
                       1.3f,
                       1.8f,
                       {1.0f, 0.8f, 0.6f},
                       {0.02f, 0.0f, 0.05f}},
            OracleCase{.name = "BlendMapWithFadesLiftAndColourMatching",
                       .edges = {0.2f, 0.0f, 0.0f, 0.15f},
                       .curve = 1.4f,
                       .black_offset = 0.04f,
                       .max_value = 90,
                       .gain = 1.2f,
                       .gamma = 1.3f,
                       .blend_map = true},
            OracleCase{.name = "BlendOffDropsTheBlendMap", .blend = false, .blend_map = true},
            // Lifts above the old 5 %, different per channel, ramping up beyond the fades.
            OracleCase{.name = "ChannelLiftsWithSoftBorder",
                       .edges = {0.25f, 0.0f, 0.2f, 0.15f},
                       .curve = 1.6f,
                       .max_value = 60,
                       .channel_lift = std::array<float, 3>{0.15f, 0.07f, 0.0f},
                       .lift_softness = 0.12f},
            OracleCase{.name = "SoftLiftUnderBlendMapAndColourMatching",
                       .edges = {0.2f, 0.1f, 0.0f, 0.0f},
                       .max_value = 90,
                       .gain = 1.1f,
                       .channel_black = {0.0f, 0.03f, 0.0f},
                       .blend_map = true,
                       .channel_lift = std::array<float, 3>{0.1f, 0.1f, 0.12f},
                       .lift_softness = 0.3f}),
        testing::Values(Encoding::Shader, Encoding::Hardware),
        testing::Values(Preparation::LinearMesh, Preparation::CurvedMeshRepeated)),
    oracle_test_name);

TEST_F(GpuRenderer, ImageAlphaOffShowsTransparentPixelsAtFullStrength) {
    // Alpha is 0 everywhere and the colour is uniform, so only the image_alpha flag decides the
    // result. Without the flag the picture shows at full strength. With it the colour is
    // multiplied by alpha 0 and drawn black, while the stored alpha stays 255.
    const Picture source = uniform_picture(side, side, {200, 100, 50, 0});
    ASSERT_TRUE(
        renderer_->upload_source(SourceSlot::calibration(), rgba_frame(source, false)).ok());
    const DrawParams params{SourceSlot::calibration(), true, true, true};
    EXPECT_EQ(pixel_of(draw(new_output(1), params), 10, 10),
              (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
    // Re-uploading the same bytes into the same slot, with only the flag set, is enough to change
    // the output.
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::calibration(), rgba_frame(source, true)).ok());
    EXPECT_EQ(pixel_of(draw(new_output(1), params), 10, 10),
              (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

Output masked_output(std::uint64_t id) {
    Output output = new_output(id);
    // Two polygons in target units: a large triangle and a smaller one near the lower right
    // corner.
    output.boundaries = {{{0.1f, 0.1f}, {0.9f, 0.2f}, {0.4f, 0.8f}},
                         {{0.6f, 0.6f}, {0.95f, 0.6f}, {0.95f, 0.95f}}};
    return output;
}

TEST_F(GpuRenderer, MaskCutsToBlackAtTheTargetResolution) {
    const Picture source = random_picture(side, side, 255, false, 5);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    const DrawParams params{SourceSlot::capture(), true, true, true};
    Output output = masked_output(2);
    // A left fade and a lift sit under the mask. Outside the polygons the oracle's coverage of 0
    // keeps the result black, lift included.
    output.edges = {0.2f, 0.0f, 0.0f, 0.0f};
    output.black_lift.fill(0.04f);

    Expectation expectation{settings_of(output, params, false), &source};
    // The oracle uses the same rasteriser at the display size, so the renderer must rasterise at
    // exactly that resolution for the bytes to agree.
    expectation.mask = rasterise_mask(side, side, output.boundaries);
    expectation.mask_width = expectation.mask_height = side;
    EXPECT_EQ(differences(draw(output, params), oracle_pixels(expectation), 1), "");
    // mask_size reports the resolution the mask was rasterised at, here the 64 x 64 display passed
    // to draw.
    EXPECT_EQ(renderer_->mask_size(2), (PixelSize{side, side}));
    // Unchanged, an output with fades and a mask is drawn through its correction map, which holds
    // the mask too.
    const ProjectionPaint mapped = renderer_->prepare_output(output, {side, side}, params);
    ASSERT_NE(mapped.correction, nullptr);
    EXPECT_EQ(differences(draw(mapped), oracle_pixels(expectation), 1), "");

    // A coarser display gives a coarser mask, read back by nearest texel.
    expectation.mask = rasterise_mask(5, 3, output.boundaries);
    // Only the mask dimensions change. mask_coverage in the oracle truncates uv to a texel and
    // clamps into the 5 x 3 raster, and the renderer's nearest lookup must match that.
    expectation.mask_width = 5;
    expectation.mask_height = 3;
    // Prepared for a 5 x 3 display but painted over the whole 64 x 64 target, so each mask texel
    // covers about 12.8 x 21.3 pixels.
    EXPECT_EQ(differences(draw(output, params, {5, 3}), oracle_pixels(expectation), 1), "");
}

// Feathered and inverted boundaries give partial coverage, which the lift and the colour matching
// come before, through the mesh and through the correction map alike; a change of style alone
// rasterises the mask again.
TEST_F(GpuRenderer, FeatheredAndInvertedMasksMatchTheOracle) {
    // max_value 120 keeps the source dark enough for the lift and the channel black to show.
    const Picture source = random_picture(side, side, 120, false, 9);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    const DrawParams params{SourceSlot::capture(), true, true, true};
    Output output = masked_output(3);
    output.edges = {0.15f, 0.0f, 0.1f, 0.0f};
    output.black_lift = {0.08f, 0.04f, 0.02f};
    output.gain = 1.2f;
    output.channel_black = {0.02f, 0.0f, 0.01f};
    // Styles pair with boundaries in order: the first polygon has a style value of 9 and is not
    // inverted, the second has 5 and is inverted.
    output.boundary_styles = {{9.0f, false}, {5.0f, true}};

    Expectation expectation{settings_of(output, params, false), &source};
    expectation.mask = rasterise_mask(side, side, output.boundaries, output.boundary_styles);
    expectation.mask_width = expectation.mask_height = side;
    // Counts mask texels strictly between 0 and 255. Without enough of them the comparisons would
    // only test hard edges, so the next assertion requires more than 64.
    const std::size_t partial = static_cast<std::size_t>(
        std::count_if(expectation.mask.begin(), expectation.mask.end(),
                      [](std::uint8_t coverage) { return coverage != 0 && coverage != 255; }));
    ASSERT_GT(partial, side);  // the fixture does feather
    EXPECT_EQ(differences(draw(output, params), oracle_pixels(expectation), 1), "");
    const ProjectionPaint mapped = renderer_->prepare_output(output, {side, side}, params);
    ASSERT_NE(mapped.correction, nullptr);
    EXPECT_EQ(differences(draw(mapped), oracle_pixels(expectation), 1), "");

    // Only the invert flag changes, with every point kept. That alone must rasterise the mask
    // exactly once more.
    output.boundary_styles[1].invert = false;
    const std::uint64_t before = renderer_->counters().mask_rasterisations;
    const Bytes restyled = draw(output, params);
    EXPECT_EQ(renderer_->counters().mask_rasterisations, before + 1);
    expectation.mask = rasterise_mask(side, side, output.boundaries, output.boundary_styles);
    EXPECT_EQ(differences(restyled, oracle_pixels(expectation), 1), "");
}

// Every case below must end with a 1 x 1 mask, whatever the display size. The uniform source and
// the default output make the expected pictures exact, so the comparison uses tolerance 0.
TEST_F(GpuRenderer, SingleTexelMasks) {
    const Picture source = uniform_picture(side, side, {90, 160, 230, 255});
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    const DrawParams params{SourceSlot::capture(), true, true, true};
    const Bytes shown = uniform_picture(side, side, {90, 160, 230, 255}).rgba;
    const Bytes black = uniform_picture(side, side, {0, 0, 0, 255}).rgba;

    struct Case {
        std::string name;
        Output output;
        DrawParams params;
        PixelSize target;
        // A reference, so both expected pictures are shared and not copied; shown and black
        // outlive the loop that reads them.
        const Bytes& expected;
    };
    // The polygons are present, but mask_enabled is off.
    Output disabled = masked_output(3);
    disabled.mask_enabled = false;
    Output corner_only = new_output(3);
    // A triangle in the top left corner that does not reach the centre of a 1 x 1 display, so the
    // single texel stays uncovered.
    corner_only.boundaries = {{{0.0f, 0.0f}, {0.3f, 0.0f}, {0.0f, 0.3f}}};
    Output centre = new_output(3);
    centre.boundaries = {{{0.4f, 0.4f}, {0.6f, 0.4f}, {0.6f, 0.6f}, {0.4f, 0.6f}}};
    const std::vector<Case> cases{
        {"full-frame boundary", new_output(3), params, {3840, 2160}, shown},
        {"mask disabled", disabled, params, {3840, 2160}, shown},
        {"mask switch off",
         masked_output(3),
         {SourceSlot::capture(), true, true, false},
         {3840, 2160},
         shown},
        {"1 x 1 display, centre covered", centre, params, {1, 1}, shown},
        {"1 x 1 display, centre outside", corner_only, params, {1, 1}, black},
        {"0 x 0 display with polygons", corner_only, params, {0, 0}, black},
    };
    for (const Case& c : cases) {
        // Removing output 3 first makes every case start from an unprepared output, so no mask
        // carries over from the previous case.
        renderer_->remove_output(3);
        EXPECT_EQ(differences(draw(c.output, c.params, c.target), c.expected, 0), "") << c.name;
        // Even at 3840 x 2160 and at 0 x 0, these cases keep a single-texel mask.
        EXPECT_EQ(renderer_->mask_size(3), (PixelSize{1, 1})) << c.name;
    }
    // Moving one point of the full-frame boundary makes it a real mask of the display's size.
    Output moved = new_output(3);
    // Moving one point by 0.0001 is enough for the boundary to stop covering the frame. The mask
    // is then rasterised at the full display size.
    moved.boundaries[0][1].y = 0.0001f;
    // Only the preparation matters here; the drawn pixels are not checked.
    draw(moved, params, {3840, 2160});
    EXPECT_EQ(renderer_->mask_size(3), (PixelSize{3840, 2160}));
}

TEST_F(GpuRenderer, EncodesInTheProgramOnlyWhenTheTargetDoesNot) {
    // White faded to exactly half: linear 0.5 at the pixel whose centre is halfway through the
    // fade.
    const Picture white = uniform_picture(side, side, {255, 255, 255, 255});
    Output output = new_output(4);
    // Left fade of 31 / 64. Pixel 15 has its centre at 15.5 / 64, half the fade width, so the fade
    // is 0.5 whatever the curve. Linear 0.5 encodes to about 0.7354, and 0.7354 * 255 rounds to
    // 188.
    output.edges = {31.0f / 64.0f, 0.0f, 0.0f, 0.0f};
    const DrawParams params{SourceSlot::calibration(), true, true, true};
    // The fixture's target is RGBA8, so this renderer encodes in its program.
    EXPECT_TRUE(renderer_->shader_encodes_srgb());
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::calibration(), rgba_frame(white)).ok());
    EXPECT_EQ(pixel_of(draw(output, params), 15, 20),
              (std::array<std::uint8_t, 4>{188, 188, 188, 255}));

    Framebuffer srgb_target(side, side, GL_SRGB8_ALPHA8);
    srgb_target.bind();
    // With GL_FRAMEBUFFER_SRGB enabled, the hardware encodes the linear shader output as it writes
    // to the sRGB target. It is switched off right after the paint so the state does not leak into
    // later draws.
    glEnable(GL_FRAMEBUFFER_SRGB);
    Result<ProjectionRenderer> hardware = ProjectionRenderer::create();
    ASSERT_TRUE(hardware.ok()) << hardware.error();
    // Created while the sRGB target is bound, this second renderer leaves the encoding to the
    // hardware.
    EXPECT_FALSE(hardware.value().shader_encodes_srgb());
    ASSERT_TRUE(hardware.value().upload_source(SourceSlot::calibration(), rgba_frame(white)).ok());
    srgb_target.clear(0, 0, 0);
    paint(hardware.value().prepare_output(output, {side, side}, params), {0, 0, side, side});
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Stored encoded once (about 0.7354, give or take the hardware's rounding): encoding on top of
    // the hardware would store about 0.87.
    const std::array<std::uint8_t, 4> half = srgb_target.pixel(15, 20);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(half[c], 188, 1) << c;
    // Pixel 40 lies beyond the fade, so it stays full white.
    EXPECT_EQ(srgb_target.pixel(40, 20), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // Rebinds the fixture's target; srgb_target and the second renderer are destroyed when the
    // test returns.
    target_->bind();
}

TEST_F(GpuRenderer, BgraFramesWithPaddedRowsShowTheSamePicture) {
    const Picture picture = random_picture(side, side, 255, false, 9);
    const DrawParams params{SourceSlot::overlay(5), true, true, true};
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::overlay(5), rgba_frame(picture)).ok());
    // The reference is the draw of the RGBA upload, itself checked against the oracle. The BGRA
    // uploads below must match it byte for byte.
    const Bytes expected = draw(new_output(5), params);
    EXPECT_EQ(differences(expected,
                          oracle_pixels({settings_of(new_output(5), params, false), &picture}), 1),
              "");

    // Three pitches: tight (256 bytes), padded by 64 bytes, and padded by 6 bytes, which leaves
    // rows that do not start on a 4-byte boundary (row 1 starts at byte 262).
    for (std::uint32_t pitch : {4u * side, 4u * side + 64u, 4u * side + 6u}) {
        // Padding is filled with 0xee, so reading any pad byte as a pixel would show as a wrong
        // colour.
        Bytes bgra(static_cast<std::size_t>(pitch) * side, 0xee);
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                const std::uint8_t* from = &picture.rgba[4 * (y * side + x)];
                std::uint8_t* to = &bgra[y * pitch + 4 * x];
                // BGRA swaps the first and third byte of each pixel; green and alpha keep their
                // places.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
        const SourceFrame frame{side, side, pitch, bgra, PixelOrder::Bgra, false};
        ASSERT_TRUE(renderer_->upload_source(SourceSlot::overlay(5), frame).ok());
        EXPECT_EQ(differences(draw(new_output(5), params), expected, 0), "") << "pitch " << pitch;
    }
}

// Uploading only the changed rectangles of padded BGRA frames keeps the rest of the texture and
// shows the same picture as whole uploads, after any sequence of small changes; rectangles
// reaching past the picture are cut at its edge.
TEST_F(GpuRenderer, ChangedRectanglesShowTheSamePictureAsWholeUploads) {
    constexpr std::uint32_t pitch = 4 * side + 64;
    const auto bgra_of = [&](const Picture& picture, std::span<const DamageRect> only) {
        // Only pixels inside `only`, clipped to the picture, are written; the rest stays junk. An
        // upload that read outside its changed rectangles would bring that junk into the texture.
        // An empty span means the whole picture.
        Bytes bgra(static_cast<std::size_t>(pitch) * side, 0xee);  // junk outside `only`
        const DamageRect all{0, 0, side, side};
        // std::span(&all, 1) views the single whole-picture rectangle, so both branches of the
        // conditional have the same span type.
        for (const DamageRect& wanted : only.empty() ? std::span(&all, 1) : only) {
            // Rectangles may start off the picture or run past its edge, and the intersection
            // clips them. For example, {-4, 10, 3, 5} ends at x = -1, so it writes no pixels.
            const DamageRect rect = intersection(wanted, all);
            for (std::int32_t y = rect.y; y < rect.bottom(); ++y)
                for (std::int32_t x = rect.x; x < rect.right(); ++x) {
                    const std::uint8_t* from = &picture.rgba[4 * (y * side + x)];
                    std::uint8_t* to = &bgra[y * pitch + 4 * x];
                    to[0] = from[2];
                    to[1] = from[1];
                    to[2] = from[0];
                    to[3] = from[3];
                }
        }
        return bgra;
    };
    // Two slots share one picture. by_rects receives only changed rectangles after its first whole
    // upload, whole receives complete frames, and their draws must match exactly.
    const SourceSlot by_rects = SourceSlot::overlay(5), whole = SourceSlot::overlay(6);
    Picture picture = random_picture(side, side, 255, false, 3);
    const Bytes first = bgra_of(picture, {});
    ASSERT_TRUE(
        renderer_->upload_source(by_rects, {side, side, pitch, first, PixelOrder::Bgra, false})
            .ok());
    std::mt19937 random(21);
    // Positions from -4 to 62 and sizes from 1 to 12 make some rectangles overhang the left, top,
    // right or bottom edge of the 64-pixel picture.
    std::uniform_int_distribution<std::int32_t> place(-4, side - 2), size(1, 12);
    for (int step = 1; step <= 30; ++step) {
        std::vector<DamageRect> changed;
        for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
            // The rectangle is recorded unclipped, as a source might report it; only the picture
            // change is clipped.
            changed.push_back({place(random), place(random), size(random), size(random)});
            const DamageRect rect = intersection(changed.back(), {0, 0, side, side});
            // Only the three colour bytes get random values; alpha stays as it was.
            for (std::int32_t y = rect.y; y < rect.bottom(); ++y)
                for (std::int32_t x = rect.x; x < rect.right(); ++x)
                    for (int c = 0; c < 3; ++c)
                        picture.rgba[4 * (y * side + x) + c] = static_cast<std::uint8_t>(random());
        }
        // Each frame carries only this step's rectangles, so the changes of earlier steps must
        // already be in the texture.
        const Bytes partial = bgra_of(picture, changed);
        ASSERT_TRUE(renderer_
                        ->upload_source(by_rects, {side, side, pitch, partial, PixelOrder::Bgra,
                                                   false, changed})
                        .ok());
        // The comparison runs only on steps 10, 20 and 30, after several partial uploads have
        // piled up.
        if (step % 10 != 0)
            continue;
        const Bytes full = bgra_of(picture, {});
        ASSERT_TRUE(
            renderer_->upload_source(whole, {side, side, pitch, full, PixelOrder::Bgra, false})
                .ok());
        // Both draws use output 5 with different slots. Tolerance is 0, because the same bytes in
        // both textures must give identical pixels.
        EXPECT_EQ(differences(draw(new_output(5), {by_rects, true, true, true}),
                              draw(new_output(5), {whole, true, true, true}), 0),
                  "")
            << "step " << step;
    }
}

TEST_F(GpuRenderer, RefusedUploadsKeepThePreviousPicture) {
    const DrawParams params{SourceSlot::capture(), true, true, true};
    const Picture red = uniform_picture(2, 2, {255, 0, 0, 255});
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(red)).ok());
    // The limit is read from the renderer, so the oversized frames below are just one pixel past
    // it.
    const std::uint32_t limit = renderer_->max_texture_size();
    const std::string limit_text =
        "Source exceeds the GPU texture limit of " + std::to_string(limit) + " pixels per side";
    // One row of limit + 1 pixels holds enough bytes for both oversized frames: a single row limit
    // + 1 wide, or limit + 1 rows of 4 bytes. They are therefore refused for their size, not for
    // missing bytes.
    const Bytes row(4 * (limit + 1), 0);
    // A zero-width frame gets the limit message too. A 2 x 2 frame with an 8-byte pitch needs 16
    // bytes but holds 12. The frame with a 4-byte pitch holds 16 bytes, but its pitch is shorter
    // than its 8-byte rows, and it gets the same byte-count message.
    const std::vector<std::pair<SourceFrame, std::string>> refused{
        {{0, 1080, 0, {}, PixelOrder::Bgra, false}, limit_text},
        {{limit + 1, 1, 4 * (limit + 1), row, PixelOrder::Rgba, false}, limit_text},
        {{1, limit + 1, 4, row, PixelOrder::Rgba, false}, limit_text},
        {{2, 2, 8, Bytes(12, 0), PixelOrder::Rgba, false},
         "Source frame holds fewer bytes than its size and row pitch need"},
        {{2, 2, 4, Bytes(16, 0), PixelOrder::Rgba, false},
         "Source frame holds fewer bytes than its size and row pitch need"},
    };
    for (const auto& [frame, text] : refused) {
        const Status status = renderer_->upload_source(SourceSlot::capture(), frame);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), text);
        // After each refusal the earlier red upload still draws.
        EXPECT_EQ(pixel_of(draw(new_output(1), params), 30, 30),
                  (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    }
}

TEST_F(GpuRenderer, SourceTexturesAreReusedWhileSizeAndOrderStay) {
    const DrawParams params{SourceSlot::capture(), true, true, true};
    const Picture red = uniform_picture(2, 2, {255, 0, 0, 255});
    const Picture green = uniform_picture(2, 2, {0, 255, 0, 255});
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(red)).ok());
    // The paint is prepared before the green upload. Because the second RGBA upload of the same
    // size reuses the texture, this paint shows green below.
    const ProjectionPaint first = renderer_->prepare_output(new_output(1), {side, side}, params);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(green)).ok());
    EXPECT_EQ(renderer_->counters().source_textures_created, 1u);
    EXPECT_EQ(renderer_->prepare_output(new_output(1), {side, side}, params).source, first.source);
    EXPECT_EQ(pixel_of(draw(first), 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

    // Four BGRA pixels of 255, 0, 0, 255, which is blue in BGRA order. The change of order forces
    // a new texture, although the size stays.
    const Bytes blue_bgra{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    ASSERT_TRUE(
        renderer_
            ->upload_source(SourceSlot::capture(), {2, 2, 8, blue_bgra, PixelOrder::Bgra, false})
            .ok());
    EXPECT_EQ(renderer_->counters().source_textures_created, 2u);
    const ProjectionPaint second = renderer_->prepare_output(new_output(1), {side, side}, params);
    // The new texture has a different handle, while the paint prepared earlier keeps the old one,
    // which still holds green.
    EXPECT_NE(second.source, first.source);
    EXPECT_EQ(pixel_of(draw(second), 1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    // The earlier draw still holds the texture it was prepared with.
    EXPECT_EQ(pixel_of(draw(first), 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(GpuRenderer, SlotsWithoutPicturesDrawBlack) {
    const Bytes black = uniform_picture(side, side, {0, 0, 0, 255}).rgba;
    const DrawParams overlay{SourceSlot::overlay(9), true, true, true};
    Output lifted = new_output(9);
    // Nothing has been uploaded to overlay 9 yet, so the output draws exactly black.
    EXPECT_EQ(differences(draw(lifted, overlay), black, 0), "");
    ASSERT_TRUE(renderer_
                    ->upload_source(SourceSlot::overlay(9),
                                    rgba_frame(uniform_picture(1, 1, {9, 9, 9, 255})))
                    .ok());
    // Any non-zero red shows that the 1 x 1 picture of value 9 reaches the output.
    EXPECT_NE(pixel_of(draw(lifted, overlay), 0, 0)[0], 0);
    // Removing the source returns the slot to drawing black.
    renderer_->remove_source(SourceSlot::overlay(9));
    EXPECT_EQ(differences(draw(lifted, overlay), black, 0), "");
}

TEST_F(GpuRenderer, EachResourceIsRebuiltOnlyWhenItsOwnInputChanges) {
    const DrawParams params{SourceSlot::capture(), true, true, true};
    Output output = masked_output(11);
    // No source is uploaded. The counters track meshes, settings and masks, none of which needs a
    // picture.
    const ProjectionPaint first = renderer_->prepare_output(output, {side, side}, params);
    const ResourceCounters initial = renderer_->counters();
    // A new output costs one of each on its first prepare.
    EXPECT_EQ(initial.mesh_uploads, 1u);
    EXPECT_EQ(initial.settings_writes, 1u);
    EXPECT_EQ(initial.mask_rasterisations, 1u);

    // Prepares the current output once and checks how many mesh uploads, settings writes and mask
    // rasterisations that prepare caused, labelling failures with what. It returns the paint so
    // handles can be compared.
    auto expect_changes = [&](const char* what, int mesh, int settings, int mask) {
        const ResourceCounters before = renderer_->counters();
        const ProjectionPaint paint = renderer_->prepare_output(output, {side, side}, params);
        const ResourceCounters after = renderer_->counters();
        EXPECT_EQ(after.mesh_uploads - before.mesh_uploads, static_cast<std::uint64_t>(mesh))
            << what;
        EXPECT_EQ(after.settings_writes - before.settings_writes,
                  static_cast<std::uint64_t>(settings))
            << what;
        EXPECT_EQ(after.mask_rasterisations - before.mask_rasterisations,
                  static_cast<std::uint64_t>(mask))
            << what;
        return paint;
    };

    ProjectionPaint paint = expect_changes("nothing", 0, 0, 0);
    EXPECT_EQ(paint.mesh, first.mesh);
    EXPECT_EQ(paint.mask, first.mask);
    EXPECT_EQ(paint.settings, first.settings);

    // A lift change only rewrites the settings.
    output.black_lift.fill(0.02f);
    paint = expect_changes("black offset", 0, 1, 0);
    EXPECT_EQ(paint.settings, first.settings);  // rewritten in place
    EXPECT_EQ(paint.mask, first.mask);

    // Moving a boundary point rebuilds the mask into a new handle, while mesh and settings stay.
    output.boundaries[0][2].x = 0.45f;
    paint = expect_changes("boundary point", 0, 0, 1);
    EXPECT_NE(paint.mask, first.mask);
    EXPECT_EQ(paint.mesh, first.mesh);

    // Moving mesh point 4 uploads a new mesh and leaves settings and mask alone.
    output.mesh.points[4].position.x = 0.55f;
    paint = expect_changes("mesh point", 1, 0, 0);
    EXPECT_NE(paint.mesh, first.mesh);

    // Mask interpolation belongs to the mask, so only the mask is rebuilt.
    output.mask_interpolation = Interpolation::Curved;
    expect_changes("mask interpolation", 0, 0, 1);

    // A blend map is uploaded once; the copies of it that every undo step keeps share its values.
    const std::uint64_t uploads = renderer_->counters().blend_map_uploads;
    // Adding a 2 x 2 map costs no mesh, settings or mask work.
    output.blend_map = make_blend_map(2, 2, {0, 65535, 30000, 65535});
    paint = expect_changes("blend map", 0, 0, 0);
    EXPECT_NE(paint.blend_map, nullptr);
    // Copying the output copies its blend map. Preparing the copy must not upload the map again,
    // so there is one upload in total since the map was set.
    const Output copy = output;
    paint = renderer_->prepare_output(copy, {side, side}, params);
    EXPECT_EQ(renderer_->counters().blend_map_uploads, uploads + 1);
    // Removing the map gives a null map handle and no further upload.
    output.blend_map.reset();
    paint = expect_changes("blend map removed", 0, 0, 0);
    EXPECT_EQ(paint.blend_map, nullptr);
    EXPECT_EQ(renderer_->counters().blend_map_uploads, uploads + 1);
    // A Curved mesh causes a new mesh upload only, and its index count becomes 3 * 8192.
    output.mesh.interpolation = Interpolation::Curved;
    paint = expect_changes("curved warp", 1, 0, 0);
    EXPECT_EQ(paint.index_count, 3u * 8192u);

    // The first draw stays drawable with its own resources after they were all replaced.
    renderer_->remove_output(11);
    // After remove_output and the replacement of all its resources, the first paint still draws;
    // draw checks that no GL error comes of it.
    const Bytes old_mask_picture = draw(first);
    EXPECT_EQ(pixel_of(old_mask_picture, 30, 30)[3], 255);

    // Preparing id 11 again after removal builds all three resources anew, with handles that
    // differ from both the first paint and the latest one.
    const ProjectionPaint fresh = expect_changes("same id after removal", 1, 1, 1);
    EXPECT_NE(fresh.settings, first.settings);
    EXPECT_NE(fresh.mask, paint.mask);
    EXPECT_NE(fresh.mesh, paint.mesh);
}

TEST_F(GpuRenderer, CurvedOutputsDrawThroughACorrectionMapOnceUnchanged) {
    const Picture source = random_picture(side, side, 80, false, 17);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    const DrawParams params{SourceSlot::capture(), true, true, true};
    Output output = masked_output(6);
    output.mesh.points[4].position = {0.55f, 0.45f};
    output.mesh.interpolation = Interpolation::Curved;
    output.edges = {0.2f, 0.0f, 0.15f, 0.0f};
    output.curve = 1.8f;
    output.black_lift.fill(0.03f);

    // The first prepare after the edits draws through the mesh. The correction map only appears
    // once the output is prepared again without a change.
    const ProjectionPaint edited = renderer_->prepare_output(output, {side, side}, params);
    EXPECT_EQ(edited.correction, nullptr);
    const ProjectionPaint unchanged = renderer_->prepare_output(output, {side, side}, params);
    ASSERT_NE(unchanged.correction, nullptr);
    EXPECT_EQ(renderer_->prepare_output(output, {side, side}, params).correction,
              unchanged.correction);
    // The two unchanged prepares share one map: the third call returns the same map and builds no
    // other.
    EXPECT_EQ(renderer_->counters().correction_maps, 1u);
    // Moving from mesh to map keeps the generation, since the picture stays the same.
    EXPECT_EQ(unchanged.generation, edited.generation);
    // Map and mesh must give the same picture within one step.
    EXPECT_EQ(differences(draw(unchanged), draw(edited), 1), "");

    // A new source picture keeps the map; a changed correction drops it until it stays put.
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    // Uploading a new picture into the slot leaves the map in place.
    EXPECT_EQ(renderer_->prepare_output(output, {side, side}, params).correction,
              unchanged.correction);
    output.black_lift.fill(0.04f);
    // A change to the output's own settings drops the map on that prepare; the next unchanged
    // prepare brings a new one.
    EXPECT_EQ(renderer_->prepare_output(output, {side, side}, params).correction, nullptr);
    EXPECT_NE(renderer_->prepare_output(output, {side, side}, params).correction, nullptr);

    // Painted over a rectangle of another size than prepared for, the draw goes through the mesh.
    const ProjectionPaint small_first =
        renderer_->prepare_output(output, {side / 2, side / 2}, params);
    const ProjectionPaint small = renderer_->prepare_output(output, {side / 2, side / 2}, params);
    ASSERT_NE(small.correction, nullptr);
    // The map is built at the size it was prepared for.
    EXPECT_EQ(small.correction_size, (PixelSize{side / 2, side / 2}));
    // draw paints over the whole 64 x 64 target, which is not the prepared 32 x 32. Both draws
    // therefore go through the mesh and must match exactly.
    EXPECT_EQ(differences(draw(small), draw(small_first), 0), "");
}

// A draw's generation is what lets a window skip repainting an unchanged picture: it must stay
// while nothing changes and move on with every change of what the draw shows.
TEST_F(GpuRenderer, GenerationChangesExactlyWhenThePictureMayChange) {
    const Picture red = uniform_picture(2, 2, {255, 0, 0, 255});
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(red)).ok());
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::calibration(), rgba_frame(red)).ok());
    Output output = masked_output(5);
    DrawParams params{SourceSlot::capture(), true, true, true};
    // Generation of the starting state. Each change below must move it once and then hold it.
    std::uint64_t generation = renderer_->prepare_output(output, {side, side}, params).generation;

    // Each change acts on state captured by reference: the output, the params or the renderer. A
    // failed ASSERT inside a lambda only returns from that lambda, so the loop still checks the
    // generation.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"new source picture",
         [&] {
             // Re-uploading identical bytes still counts as a new picture.
             ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(red)).ok());
         }},
        {"other source slot", [&] { params.source = SourceSlot::calibration(); }},
        {"source removed", [&] { renderer_->remove_source(SourceSlot::calibration()); }},
        {"mesh point", [&] { output.mesh.points[4].position.x = 0.55f; }},
        {"black offset", [&] { output.black_lift.fill(0.02f); }},
        {"boundary point", [&] { output.boundaries[0][2].x = 0.45f; }},
        {"output removed", [&] { renderer_->remove_output(5); }},
    };
    // The changes build on each other in order. "source removed" removes the calibration slot that
    // the previous change switched params to, and after "output removed" the prepare creates
    // output 5 again.
    for (const auto& [what, change] : changes) {
        change();
        const std::uint64_t changed =
            renderer_->prepare_output(output, {side, side}, params).generation;
        EXPECT_NE(changed, generation) << what;
        // Preparing again with nothing changed must keep the new generation; a window that
        // compares generations would otherwise repaint an unchanged picture.
        EXPECT_EQ(renderer_->prepare_output(output, {side, side}, params).generation, changed)
            << "unchanged after " << what;
        generation = changed;
    }
}

TEST_F(GpuRenderer, WarpPlacesTheSourceWhereTheMeshSays) {
    const Picture source = random_picture(32, 32, 255, false, 13);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    Output output = new_output(12);
    // Every mesh point moves to 0.25 + 0.5 times its uv, which squeezes the source into the square
    // from 0.25 to 0.75 of the target, pixels 16 to 47.
    for (Vertex& v : output.mesh.points)
        v.position = {0.25f + 0.5f * v.uv.x, 0.25f + 0.5f * v.uv.y};
    target_->clear(0.2f, 0.2f, 0.2f);
    const Bytes warped = draw(output, {SourceSlot::capture(), true, true, true});
    // The second DrawParams field is false, so the warp is off.
    const Bytes straight = draw(output, {SourceSlot::capture(), false, true, true});
    // The mesh maps the whole source into the centre half: 32 source texels onto 32 pixels.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Pixels 16 to 47 each take one of the 32 source texels, pixel x reading texel x - 16.
            // No two texels mix, so the bytes can be compared directly.
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            const std::size_t texel = 4 * (static_cast<std::size_t>(y - 16) * 32 + (x - 16));
            const auto expected =
                inside ? std::array<std::uint8_t, 4>{source.rgba[texel], source.rgba[texel + 1],
                                                     source.rgba[texel + 2], 255}
                       : std::array<std::uint8_t, 4>{0, 0, 0, 255};
            const auto actual = pixel_of(warped, x, y);
            // ASSERT stops the test at the first wrong pixel instead of reporting thousands.
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(actual[c], expected[c], 1) << x << ", " << y;
        }
    // With warp off the identity mesh fills the display whatever the output's mesh.
    EXPECT_EQ(pixel_of(straight, 0, 0),
              (std::array<std::uint8_t, 4>{source.rgba[0], source.rgba[1], source.rgba[2], 255}));
}

// The source as the program's linear sampler reads it: the four nearest texels in linear light.
LinearRgba bilinear_at(const Picture& picture, float s, float t) {
    // After the - 0.5 shift, texel centres sit at whole numbers, so x's fraction is the weight of
    // the right neighbour. Width 4 and s = 0.5 give x = 1.5 and fx = 0.5, so texels 1 and 2 each
    // weigh one half.
    const float x = s * picture.width - 0.5f;
    const float y = t * picture.height - 0.5f;
    const float fx = x - std::floor(x);
    const float fy = y - std::floor(y);
    LinearRgba sum{0.0f, 0.0f, 0.0f, 0.0f};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const float weight = (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy);
            // Neighbours are fetched through texel_at at their centres. Its clamp makes a
            // neighbour beyond the border repeat the edge texel.
            const LinearRgba texel = texel_at(picture, (std::floor(x) + dx + 0.5f) / picture.width,
                                              (std::floor(y) + dy + 0.5f) / picture.height);
            // The weights are applied to decoded linear values, so the filtering happens in linear
            // light, not on the sRGB bytes.
            sum = {sum.r + weight * texel.r, sum.g + weight * texel.g, sum.b + weight * texel.b,
                   sum.a + weight * texel.a};
        }
    return sum;
}

// A smooth picture whose red and green grow with x and y: a misplaced sample shows as a wrong
// shade.
Picture gradient_picture(std::uint32_t width, std::uint32_t height) {
    // Red rises with x and green with y, from 0 to 255 across the picture, while blue stays 128.
    // With width 64, x = 32 gives 32 * 255 / 63 = 129.
    Picture picture{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            picture.rgba.insert(picture.rgba.end(),
                                {static_cast<std::uint8_t>(x * 255 / (width - 1)),
                                 static_cast<std::uint8_t>(y * 255 / (height - 1)), 128, 255});
    return picture;
}

using SourcePosition = std::optional<std::array<float, 2>>;

// Compares the inner pixels with the colour `colour_at` gives for the source position that
// `position_at` names (none: black); pixels beside an edge between the two kinds are left out,
// where the rasteriser's or the sampler's own rule decides.
std::string outline_differences(
    const Bytes& actual, const std::function<SourcePosition(int, int)>& position_at,
    const std::function<LinearRgb(int, int, std::array<float, 2>)>& colour_at, int tolerance) {
    std::ostringstream out;
    int count = 0;
    // Only inner pixels are checked, so each one has four neighbours to test for an edge.
    for (int y = 1; y + 1 < side; ++y)
        for (int x = 1; x + 1 < side; ++x) {
            const SourcePosition at = position_at(x, y);
            // A pixel is skipped when any of its four neighbours differs in whether it shows the
            // source. Along such borders the rasteriser's and the sampler's rules decide the
            // colour, not the mapping.
            const bool edge = position_at(x - 1, y).has_value() != at.has_value() ||
                              position_at(x + 1, y).has_value() != at.has_value() ||
                              position_at(x, y - 1).has_value() != at.has_value() ||
                              position_at(x, y + 1).has_value() != at.has_value();
            if (edge)
                continue;
            // Pixels with no source position must be black.
            std::array<std::uint8_t, 3> expected{0, 0, 0};
            if (at) {
                const LinearRgb colour = colour_at(x, y, *at);
                expected = {to_byte(colour.r), to_byte(colour.g), to_byte(colour.b)};
            }
            const auto pixel = pixel_of(actual, x, y);
            // Only the three colour channels are compared; alpha is not checked here.
            for (int c = 0; c < 3; ++c) {
                if (std::abs(pixel[c] - expected[c]) <= tolerance)
                    continue;
                if (++count <= 5)
                    out << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(pixel[c])
                        << " instead of " << int(expected[c]) << "\n";
            }
        }
    if (count > 5)
        out << count << " differences in all\n";
    return out.str();
}

// What a Perspective output must show, pixel by pixel, from the textbook homography of each cell.
std::string keystone_differences(const Bytes& actual, const Output& output, const Picture& source,
                                 const Settings& settings, const Bytes& mask, int tolerance) {
    return outline_differences(
        actual,
        [&](int x, int y) -> SourcePosition {
            // perspective_uv gives the source position for the target pixel centre, or nothing
            // where the mesh does not reach.
            const auto uv =
                reference::perspective_uv(output.mesh, {(x + 0.5f) / side, (y + 0.5f) / side});
            return uv ? SourcePosition(std::array<float, 2>{uv->x, uv->y}) : std::nullopt;
        },
        [&](int x, int y, std::array<float, 2> uv) {
            // The mask is looked up at the target pixel centre, while the colour is sampled at the
            // source position.
            const float coverage =
                mask_coverage(mask, side, side, {(x + 0.5f) / side, (y + 0.5f) / side});
            return shade(settings, uv, bilinear_at(source, uv[0], uv[1]), coverage);
        },
        tolerance);
}

// A 2 x 2 Perspective mesh is an exact four-corner keystone, drawn through its mesh and, with fades
// and a mask that make it worth one, through its correction map; the same corners drawn Linear
// crease the picture along the diagonal.
TEST_F(GpuRenderer, PerspectiveKeystoneMatchesTheHomographyOfItsCorners) {
    const Picture source = gradient_picture(64, 64);
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
    Output output = new_output(21);
    // A 2 x 2 grid has only its four corners, so the Perspective mesh is a single four-corner
    // homography. Three corners move below, and point 2 stays.
    output.mesh = regular_grid(2, 2);
    output.mesh.interpolation = Interpolation::Perspective;
    output.mesh.points[0].position = {0.2f, 0.05f};
    output.mesh.points[1].position = {0.75f, 0.1f};
    output.mesh.points[3].position = {1.0f, 0.95f};
    const DrawParams params{SourceSlot::capture(), true, true, true};
    Settings settings = settings_of(output, params, false);
    // The expected bytes are sRGB-encoded, as stored in the RGBA8 target.
    settings.encode_srgb = 1.0f;

    // A tolerance of 2 allows for GPU filtering and interpolation rounding. The mask is all 255,
    // so coverage is full.
    EXPECT_EQ(keystone_differences(draw(output, params), output, source, settings,
                                   Bytes(side * side, 255), 2),
              "");

    Output linear = output;
    // A new id gives the Linear variant its own resources instead of rebuilding those of output
    // 21.
    linear.id = 22;
    linear.mesh.interpolation = Interpolation::Linear;
    // With the same corners drawn Linear, the picture must depart from the homography by more than
    // the tolerance somewhere.
    EXPECT_NE(keystone_differences(draw(linear, params), output, source, settings,
                                   Bytes(side * side, 255), 2),
              "");

    output.edges = {0.2f, 0.0f, 0.15f, 0.0f};
    output.boundaries = {{{0.1f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.3f, 0.8f}}};
    settings = settings_of(output, params, false);
    settings.encode_srgb = 1.0f;
    // Prepared twice; the second, unchanged prepare yields the correction map checked below.
    renderer_->prepare_output(output, {side, side}, params);
    const ProjectionPaint mapped = renderer_->prepare_output(output, {side, side}, params);
    ASSERT_NE(mapped.correction, nullptr);
    const Bytes mask = rasterise_mask(side, side, output.boundaries);
    EXPECT_EQ(keystone_differences(draw(mapped), output, source, settings, mask, 2), "");
}

// What an identity mesh must show with the source placed on the canvas: black in the bars, else
// the bilinear sample.
std::string placement_differences(const Bytes& actual, const Picture& source,
                                  const Settings& settings, int tolerance) {
    return outline_differences(
        actual,
        [&](int x, int y) {
            // texture_position gives where the placed source is read for a target pixel centre, or
            // nothing inside a bar.
            return texture_position(settings, {(x + 0.5f) / side, (y + 0.5f) / side});
        },
        [&](int x, int y, std::array<float, 2> at) {
            const std::array<float, 2> uv{(x + 0.5f) / side, (y + 0.5f) / side};
            return shade(settings, uv, bilinear_at(source, at[0], at[1]), 1.0f);
        },
        tolerance);
}

// One placement scenario on the canvas, with the bar sizes and the top row measured by hand.
struct FitCase {
    std::string name;
    FitMode fit = FitMode::Stretch;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::array<float, 4> crop{0, 0, 1, 1};
    // Measured independently of the oracle: the black columns and rows on each side (pixels of the
    // 64 x 64 target) and the source row shown at the top (0 to 1).
    int bar_columns = 0;
    int bar_rows = 0;
    // The green of the first row below the bars, in the middle column, must equal this value times
    // 255, within 6.
    float top_row = 0.0f;
};

// A source on a 2:1 canvas (128 x 64), drawn through the mesh and, with fades on a curved mesh,
// through the correction map: a square source fitted inside keeps its aspect between bars, a wide
// one gets bars above and below, filling crops the overflow, and stretching is the plain crop.
TEST_F(GpuRenderer, SourcesArePlacedOnTheCanvasByTheFitMode) {
    // On the 128 x 64 canvas, a 48 x 48 source fitted inside fills 64 x 64, leaving 32 canvas
    // columns on each side, which are 16 target pixels. A 256 x 64 source fitted inside becomes
    // 128 x 32 with 16 rows above and below. A filled square becomes 128 x 128 and shows rows 32
    // to 95, so the top is source row 0.25. A half-width crop shows canvas columns 0 to 63, of
    // which 32 are bar, stretched to 32 target pixels.
    const FitCase cases[] = {
        {"StretchIgnoresTheAspect", FitMode::Stretch, 48, 48, {0, 0, 1, 1}, 0, 0, 0.0f},
        {"SquareFitsInsideBetweenSideBars", FitMode::FitInside, 48, 48, {0, 0, 1, 1}, 16, 0, 0.0f},
        {"WideFitsInsideBetweenTopAndBottomBars",
         FitMode::FitInside,
         256,
         64,
         {0, 0, 1, 1},
         0,
         16,
         0.0f},
        {"SquareFillsAndLosesTopAndBottom",
         FitMode::FillAndCrop,
         48,
         48,
         {0, 0, 1, 1},
         0,
         0,
         0.25f},
        {"CropOfAFittedSourceSeesOneBar", FitMode::FitInside, 48, 48, {0, 0, 0.5f, 1}, 32, 0, 0.0f},
    };
    const ContentCanvas canvas{128, 64};
    // Each case gets a new output id from 41 on, so no case reuses another's resources.
    std::uint64_t id = 40;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = gradient_picture(c.source_width, c.source_height);
        ASSERT_TRUE(renderer_->upload_source(SourceSlot::capture(), rgba_frame(source)).ok());
        Output output = new_output(++id);
        output.crop = c.crop;
        DrawParams params{SourceSlot::capture(), true, true, true};
        params.canvas = canvas;
        params.fit = c.fit;
        Settings settings = settings_of(output, params, false);
        settings.encode_srgb = 1.0f;
        // settings_of leaves placement out, so the oracle gets it from source_placement for the
        // same canvas, fit and source size.
        settings.placement = source_placement(canvas, c.fit, c.source_width, c.source_height);

        const Bytes drawn = draw(output, params);
        EXPECT_EQ(placement_differences(drawn, source, settings, 2), "");
        // The crop's left edge is the canvas's; the bar on the right exists only for a full crop.
        const auto black = [&](int x, int y) {
            const auto pixel = pixel_of(drawn, x, y);
            return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0;
        };
        // With a bar, its last column must be black. With none, the expression becomes column 0,
        // which must not be black. Column bar_columns itself, on the border, is not checked; the
        // column after it must never be black.
        EXPECT_EQ(black(c.bar_columns - 1 + (c.bar_columns == 0), side / 2), c.bar_columns > 0);
        EXPECT_FALSE(black(c.bar_columns + 1, side / 2));
        EXPECT_EQ(black(side / 2, c.bar_rows - 1 + (c.bar_rows == 0)), c.bar_rows > 0);
        EXPECT_FALSE(black(side / 2, c.bar_rows + 1));
        // Green encodes the source row, so its value just below the bars shows where the picture
        // starts, e.g. 0.25 * 255, about 64, for the filled square.
        EXPECT_NEAR(pixel_of(drawn, side / 2, c.bar_rows)[1], c.top_row * 255.0f, 6.0f);

        // Fades on a Curved mesh, prepared twice, produce a correction map, and the oracle
        // receives the same fades.
        output.edges = {0.2f, 0.0f, 0.0f, 0.1f};
        output.mesh.interpolation = Interpolation::Curved;
        renderer_->prepare_output(output, {side, side}, params);
        const ProjectionPaint mapped = renderer_->prepare_output(output, {side, side}, params);
        ASSERT_NE(mapped.correction, nullptr);
        settings.edges = output.edges;
        EXPECT_EQ(placement_differences(draw(mapped), source, settings, 2), "");
    }
}

TEST_F(GpuRenderer, PaintCoversItsRectangleAndLeavesStateForTheGui) {
    // Uploads and mask rebuilds keep the caller's texture and unpack settings.
    GLuint callers_texture = 0;
    // The caller's texture binding and an unpack row length of 7 must survive an upload and a mask
    // rebuild; 7 is simply a value the test can recognise afterwards.
    glGenTextures(1, &callers_texture);
    glBindTexture(GL_TEXTURE_2D, callers_texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    const Picture white = uniform_picture(1, 1, {255, 255, 255, 255});
    ASSERT_TRUE(renderer_->upload_source(SourceSlot::calibration(), rgba_frame(white)).ok());
    // masked_output brings a mask to rasterise at 32 x 16. DrawParams gives only the slot, so the
    // other fields keep their defaults.
    renderer_->prepare_output(masked_output(2), {32, 16}, {SourceSlot::calibration()});
    GLint value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), callers_texture);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
    EXPECT_EQ(value, 7);
    // Restores the default row length before the caller's texture is deleted, so uploads later in
    // the test run are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDeleteTextures(1, &callers_texture);

    const ProjectionPaint paint =
        renderer_->prepare_output(new_output(1), {32, 16}, {SourceSlot::calibration()});
    target_->clear(0.0f, 0.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ZERO);  // would blank the draw if the paint blended
    // Texture unit 3 is made active, so the check below shows that paint returns to unit 0.
    glActiveTexture(GL_TEXTURE3);
    lumivane::paint(
        paint,
        {8, 40, 32, 16});  // GL origin: rows 40..55 from the bottom are rows 8..23 from the top
    // After the paint, blending is off, unit 0 is active and no vertex array is bound, whatever
    // the caller had set.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Bytes pixels = target_->pixels();
    const std::array<std::uint8_t, 4> white_pixel{255, 255, 255, 255};
    const std::array<std::uint8_t, 4> blue_pixel{0, 0, 255, 255};
    // The corners of the painted rectangle, columns 8 to 39 and rows 8 to 23 counted from the top,
    // are white. The pixels just outside on each side stay blue from the clear.
    EXPECT_EQ(pixel_of(pixels, 8, 8), white_pixel);
    EXPECT_EQ(pixel_of(pixels, 39, 23), white_pixel);
    EXPECT_EQ(pixel_of(pixels, 7, 8), blue_pixel);
    EXPECT_EQ(pixel_of(pixels, 40, 23), blue_pixel);
    EXPECT_EQ(pixel_of(pixels, 8, 7), blue_pixel);
    EXPECT_EQ(pixel_of(pixels, 8, 24), blue_pixel);
}

// Drawing only what a source change reaches, into a picture that keeps the rest, must give the
// picture of a whole redraw, through every kind of mesh, a crop and a correction map.
struct PartialCase {
    const char* name;
    // Edits the fresh output into the kind of mesh under test.
    std::function<void(Output&)> shape;
};

void PrintTo(const PartialCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the partial-redraw test once for each mesh kind, on the fixture's target and renderer.
class PartialRedraw : public GpuRenderer, public testing::WithParamInterface<PartialCase> {};

TEST_P(PartialRedraw, EqualsAWholeRedrawAfterRandomChanges) {
    // Magnified about three times, so bilinear filtering carries a change beyond its own pixels.
    constexpr std::uint32_t source_side = 20;
    const SourceSlot slot = SourceSlot::capture();
    Picture picture = random_picture(source_side, source_side, 255, false, 8);
    ASSERT_TRUE(renderer_->upload_source(slot, rgba_frame(picture)).ok());
    Output output = new_output(30);
    GetParam().shape(output);
    const DrawParams params{slot, true, true, true};
    // This first prepare is discarded, so a mesh that qualifies for a correction map gets one from
    // the paint below.
    renderer_->prepare_output(output, {side, side}, params);
    // kept plays the window: it keeps its pixels between redraws and has only the changed region
    // painted into it. It uses the fixture's format, so the two pictures compare byte for byte.
    Framebuffer kept(side, side, target_format());
    kept.bind();
    kept.clear(0.0f, 0.0f, 0.0f);
    const ProjectionPaint first = renderer_->prepare_output(output, {side, side}, params);
    paint(first, {0, 0, side, side});
    // shown is the generation kept currently displays; change_since is asked what changed after
    // it.
    std::uint64_t shown = first.generation;

    std::mt19937 random(31);
    // Positions from -2 to 18 and sizes from 1 to 4 let rectangles overhang the 20-texel picture
    // on any side.
    std::uniform_int_distribution<std::int32_t> place(-2, source_side - 2), size(1, 4);
    // Starts at the full area of 4096 pixels and keeps the smallest region seen, to show below
    // that some redraws were partial.
    std::int64_t smallest_region = std::int64_t{side} * side;
    for (int step = 0; step < 40; ++step) {
        // Up to three uploads reach one redraw, as when a window draws less often than the
        // capture delivers; every one of them is prepared, as every program frame does.
        for (int upload = std::uniform_int_distribution<int>(1, 3)(random); upload > 0; --upload) {
            std::vector<DamageRect> changed;
            for (int n = std::uniform_int_distribution<int>(1, 2)(random); n > 0; --n) {
                changed.push_back({place(random), place(random), size(random), size(random)});
                const DamageRect rect =
                    intersection(changed.back(), {0, 0, source_side, source_side});
                for (std::int32_t y = rect.y; y < rect.bottom(); ++y)
                    for (std::int32_t x = rect.x; x < rect.right(); ++x)
                        for (int c = 0; c < 3; ++c)
                            picture.rgba[4 * (y * source_side + x) + c] =
                                static_cast<std::uint8_t>(random());
            }
            SourceFrame frame = rgba_frame(picture);
            // The frame holds the whole picture and names the rectangles that changed.
            frame.changed = changed;
            ASSERT_TRUE(renderer_->upload_source(slot, frame).ok());
            // A prepare after each upload, so change_since has to gather changes over several
            // prepares.
            renderer_->prepare_output(output, {side, side}, params);
        }
        const ProjectionPaint painted = renderer_->prepare_output(output, {side, side}, params);
        // The target pixels that may differ since shown. It must never be the whole output while
        // only the source changes.
        const DamageRegion region = renderer_->change_since(output.id, shown);
        ASSERT_FALSE(region.whole());
        std::int64_t area = 0;
        for (const DamageRect& rect : region.rects())
            area += rect.area();
        smallest_region = std::min(smallest_region, area);

        kept.bind();
        // Paints only the region into kept, over the pixels of earlier redraws.
        paint_region(painted, {0, 0, side, side}, region);
        shown = painted.generation;
        const Bytes partial = kept.pixels();
        // The whole redraw used as the reference goes into the fixture's target, which is bound
        // again first.
        target_->bind();
        // Tolerance 0: a partial redraw must leave exactly the bytes of a whole one.
        ASSERT_EQ(differences(partial, draw(painted), 0), "") << "step " << step;
    }
    // Some region must have been smaller than half of the 4096 pixels, or the redraws were whole
    // in effect.
    EXPECT_LT(smallest_region, side * side / 2);  // the redraws were partial
    // After the last redraw nothing is pending.
    EXPECT_TRUE(renderer_->change_since(output.id, shown).empty());

    // Anything but the source picture changes the whole output, and so does a redraw too far
    // behind for the history to reach.
    output.mesh.points[0].position.x += 0.01f;
    // A mesh point is not part of the source picture, so the whole output counts as changed.
    renderer_->prepare_output(output, {side, side}, params);
    EXPECT_TRUE(renderer_->change_since(output.id, shown).whole());
    // Generation 0 is too far behind for the history to reach, and an id the renderer does not
    // know has no history; both answer whole.
    EXPECT_TRUE(renderer_->change_since(output.id, 0).whole());
    EXPECT_TRUE(renderer_->change_since(output.id + 1, shown).whole());
}

// Three meshes: a warped default grid, a cropped Perspective keystone, and a Curved mesh with
// fades and a mask that draws through its correction map.
INSTANTIATE_TEST_SUITE_P(
    Meshes, PartialRedraw,
    testing::Values(PartialCase{"WarpedGrid",
                                [](Output& o) {
                                    // Moves only point 4 of the default mesh.
                                    o.mesh.points[4].position = {0.6f, 0.35f};
                                }},
                    PartialCase{"CroppedKeystone",
                                [](Output& o) {
                                    o.mesh = regular_grid(2, 2);
                                    o.mesh.interpolation = Interpolation::Perspective;
                                    o.mesh.points[0].position = {0.2f, 0.05f};
                                    o.mesh.points[3].position = {1.0f, 0.95f};
                                    // With this crop, only source changes between 0.25 and 0.75
                                    // across and 0.1 and 0.8 down are shown.
                                    o.crop = {0.25f, 0.1f, 0.5f, 0.7f};
                                }},
                    PartialCase{"CurvedThroughACorrectionMap",
                                [](Output& o) {
                                    // A Curved mesh with fades and a boundary, as in the
                                    // correction-map tests, so from the second prepare on the
                                    // output draws through its map.
                                    o.mesh.points[4].position = {0.55f, 0.45f};
                                    o.mesh.interpolation = Interpolation::Curved;
                                    o.edges = {0.2f, 0.0f, 0.15f, 0.0f};
                                    o.boundaries = {{{0.1f, 0.1f}, {0.9f, 0.2f}, {0.4f, 0.8f}}};
                                }}),
    [](const testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane
