// Camera pixel formats to BGRA, against a plain floating-point BT.601 reference, on odd sizes and
// padded rows on both sides (random bytes reach beyond studio range, so clamping is covered);
// MJPEG against the picture that was encoded.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "camera/pixel_conversion.h"

namespace lumivane {
namespace {

// Channels are held as int so a converted byte and its expected value can be subtracted without
// unsigned wrap-around.
struct Bgra {
    int b, g, r, a;
};

// Studio-range BT.601, computed the textbook way.
Bgra reference_pixel(int y, int u, int v) {
    // Stretches the studio luma range 16..235 onto 0..255, so y = 16 gives 0 and y = 235 gives
    // 255; random bytes below 16 or above 235 go negative or past 255 and rely on the clamp in
    // channel.
    const double luma = 255.0 / 219.0 * (y - 16);
    const double cb = u - 128.0, cr = v - 128.0;
    // Rounds to the nearest integer first and then clamps to 0..255; for example y = 255 with
    // neutral chroma gives about 278.6, which becomes 255.
    auto channel = [](double value) {
        return static_cast<int>(std::clamp(std::lround(value), 0L, 255L));
    };
    return {channel(luma + 2.017 * cb), channel(luma - 0.392 * cb - 0.813 * cr),
            channel(luma + 1.596 * cr), 255};
}

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

// Padding is counted in bytes after each row's pixel data: source_padding in the camera buffer,
// target_padding in the BGRA output.
struct Size {
    std::uint32_t width, height, source_padding, target_padding;
};

// Odd widths and heights end on a pixel whose chroma pair is cut off.
const Size sizes[] = {{1, 1, 0, 0},   {2, 2, 0, 4},  {3, 5, 6, 0},
                      {17, 9, 2, 12}, {64, 7, 0, 0}, {33, 32, 40, 8}};

// Allows one step of difference per channel between the converter's integer arithmetic and the
// double reference; an ASSERT failure here returns only from this helper.
void expect_pixel(const std::vector<std::uint8_t>& out, std::size_t offset, Bgra want,
                  std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = out.data() + offset;
    const int got[4] = {p[0], p[1], p[2], p[3]};
    const int expected[4] = {want.b, want.g, want.r, want.a};
    for (int c = 0; c < 4; ++c)
        ASSERT_LE(std::abs(got[c] - expected[c]), 1)
            << "pixel " << x << "," << y << " channel " << c;
}

TEST(PixelConversion, YuyvMatchesTheReference) {
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // YUYV packs two pixels into four bytes (Y0 U Y1 V), so the width is rounded up to whole
        // pairs: width 3 gives 2 pairs, 8 bytes, plus 6 bytes of padding is 14.
        const std::uint32_t pitch = (size.width + 1) / 2 * 4 + size.source_padding;
        // Seeded with the width, so each size gets different but repeatable bytes.
        const auto yuyv = random_bytes(static_cast<std::size_t>(pitch) * size.height, size.width);
        const std::uint32_t target_pitch = size.width * 4 + size.target_padding;
        // Filled with 7 so the padding check below can tell untouched bytes from written ones.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(target_pitch) * size.height, 7);
        yuyv_to_bgra(yuyv.data(), pitch, {out.data(), size.width, size.height, target_pitch});
        for (std::uint32_t y = 0; y < size.height; ++y) {
            for (std::uint32_t x = 0; x < size.width; ++x) {
                // x / 2 * 4 finds the pixel's four-byte pair; x % 2 * 2 picks Y0 for even and Y1
                // for odd columns, while U at 1 and V at 3 are shared by both pixels of the pair.
                const std::uint8_t* pair = yuyv.data() + y * pitch + x / 2 * 4;
                expect_pixel(out, y * target_pitch + x * 4,
                             reference_pixel(pair[x % 2 * 2], pair[1], pair[3]), x, y);
            }
            // The row's padding is left alone.
            for (std::uint32_t b = size.width * 4; b < target_pitch; ++b)
                ASSERT_EQ(out[y * target_pitch + b], 7);
        }
    }
}

TEST(PixelConversion, Nv12MatchesTheReference) {
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // A chroma row holds interleaved U V pairs, one per two pixels, so it has the same byte
        // width as a luma row rounded up to even: width 3 gives 4 bytes before padding.
        const std::uint32_t pitch = (size.width + 1) / 2 * 2 + size.source_padding;
        // Rounds up, so an odd height still gets a chroma row for its last luma row: height 5
        // gives 3 chroma rows.
        const std::uint32_t chroma_rows = (size.height + 1) / 2;
        const auto frame = random_bytes(
            static_cast<std::size_t>(pitch) * (size.height + chroma_rows), size.height);
        const std::uint32_t target_pitch = size.width * 4 + size.target_padding;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(target_pitch) * size.height, 7);
        CameraFrameConverter converter;
        const CameraFrameLayout layout{CameraPixelFormat::Nv12, size.width, size.height, pitch};
        ASSERT_TRUE(
            converter.convert(layout, frame, {out.data(), size.width, size.height, target_pitch}));
        // The chroma plane follows the last luma row directly and uses the same pitch.
        const std::uint8_t* chroma = frame.data() + static_cast<std::size_t>(pitch) * size.height;
        for (std::uint32_t y = 0; y < size.height; ++y)
            for (std::uint32_t x = 0; x < size.width; ++x) {
                // Each chroma row serves two luma rows and each U V pair two columns: pixel (5, 3)
                // reads chroma row 1 at byte 4.
                const std::uint8_t* uv = chroma + y / 2 * pitch + x / 2 * 2;
                expect_pixel(out, y * target_pitch + x * 4,
                             reference_pixel(frame[y * pitch + x], uv[0], uv[1]), x, y);
            }
    }
}

TEST(PixelConversion, AShortBufferIsRefusedWithItsSize) {
    CameraFrameConverter converter;
    std::vector<std::uint8_t> out(4 * 4 * 4);
    // A YUYV frame of 4 rows at pitch 8 needs 32 bytes; this one has 31, and the error reports
    // both counts.
    const std::vector<std::uint8_t> frame(4 * 2 * 4 - 1);
    const Status converted =
        converter.convert({CameraPixelFormat::Yuyv, 4, 4, 8}, frame, {out.data(), 4, 4, 16});
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), "The camera delivered a short frame (31 of 32 bytes).");
    // NV12 needs the half-height chroma plane too: 3 luma rows, 2 chroma rows.
    const std::vector<std::uint8_t> luma_only(4 * 3);
    // Here 12 luma bytes arrive but 20 are needed (12 luma plus 2 chroma rows of 4); only the
    // refusal is checked.
    EXPECT_FALSE(
        converter.convert({CameraPixelFormat::Nv12, 4, 3, 4}, luma_only, {out.data(), 4, 3, 16}));
}

// A picture encoded at full quality without chroma subsampling, as BGRA.
std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& bgra, int width,
                                      int height) {
    // TJSAMP_444 keeps chroma at full resolution and quality is 100, so decoded pixels can be
    // compared one by one with the source.
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder, bgra.data(), width, width * 4, height, TJPF_BGRA, &jpeg, &size,
                          TJSAMP_444, 100, 0),
              0);
    // The compressed buffer belongs to turbojpeg, so it is copied out before tjFree releases it.
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

// A smooth picture: JPEG keeps it to within a few steps.
std::vector<std::uint8_t> gradient(int width, int height) {
    // Blue ramps with x, green with y, red stays at 128; std::max(…, 1) keeps a 1-pixel side from
    // dividing by zero, and on a 33-wide picture x = 32 reaches 255.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
            p[2] = 128;
            p[3] = 255;
        }
    return bgra;
}

TEST(PixelConversion, MjpegDecodesIntoPaddedRows) {
    // 33 × 17 is not a whole number of JPEG blocks, and 1 × 1 is the smallest picture.
    for (const auto& [width, height] : {std::pair{33, 17}, std::pair{1, 1}, std::pair{64, 48}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const auto picture = gradient(width, height);
        const auto jpeg = encode_jpeg(picture, width, height);
        // Each output row carries 20 padding bytes, which must keep their 7s.
        const std::uint32_t pitch = static_cast<std::uint32_t>(width) * 4 + 20;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch) * height, 7);
        CameraFrameConverter converter;
        // The source pitch is 0 here, since the frame is compressed bytes rather than rows.
        const Status decoded = converter.convert(
            {CameraPixelFormat::Mjpeg, std::uint32_t(width), std::uint32_t(height), 0}, jpeg,
            {out.data(), std::uint32_t(width), std::uint32_t(height), pitch});
        ASSERT_TRUE(decoded) << decoded.error();
        int worst = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 4; ++x)
                worst =
                    std::max(worst, std::abs(out[y * pitch + x] - picture[(y * width) * 4 + x]));
            for (std::uint32_t b = width * 4; b < pitch; ++b)
                ASSERT_EQ(out[y * pitch + b], 7);
        }
        EXPECT_LE(worst, 8);  // JPEG's loss at full quality, fast transform
    }
}

// The picture is 16 × 8 but the target asks for 32 × 32, and the error names both sizes.
TEST(PixelConversion, MjpegOfTheWrongSizeOrBrokenIsRefused) {
    const auto jpeg = encode_jpeg(gradient(16, 8), 16, 8);
    std::vector<std::uint8_t> out(32 * 32 * 4);
    MjpegDecoder decoder;
    const Status wrong_size = decoder.decode(jpeg, {out.data(), 32, 32, 128});
    ASSERT_FALSE(wrong_size);
    EXPECT_EQ(wrong_size.error(), "The camera sent a 16 × 8 picture instead of 32 × 32.");
    // 500 random bytes act as a broken JPEG; only the message prefix is fixed, since the rest
    // comes from the decoder.
    const auto noise = random_bytes(500, 3);
    const Status broken = decoder.decode(noise, {out.data(), 16, 8, 64});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("The camera sent a broken JPEG picture: "))
        << broken.error();
    // The decoder still works after a failure.
    EXPECT_TRUE(decoder.decode(jpeg, {out.data(), 16, 8, 64}));
}

}  // namespace
}  // namespace lumivane
