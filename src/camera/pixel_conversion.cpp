/*
 * Converts camera frames in YUYV, NV12, MJPEG or BGRA into a BGRA target, writing each row at the
 * target's own pitch. CameraFrameConverter::convert first checks the frame against
 * min_frame_bytes, then hands it to one converter per format; MJPEG goes to the decoder. The YUV
 * paths share one BT.601 fixed-point formula. For each row, the SSE2 routine converts as many
 * whole groups of eight pixels as fit from the row's start, and the scalar put_pixel finishes the
 * rest. Without SSE2 the row routines return 0 and the scalar code does every pixel.
 */
#include "camera/pixel_conversion.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumivane {
namespace {

// BT.601 studio range in 8.8 fixed point: 255/219 for luma, the usual matrix for chroma.
constexpr int LUMA_SCALE = 298;
// Chroma coefficients, scaled by 256 like LUMA_SCALE.
constexpr int V_TO_RED = 409;
constexpr int U_TO_GREEN = -100;
constexpr int V_TO_GREEN = -208;
constexpr int U_TO_BLUE = 516;

// The shift removes the 8 fractional bits; the clamp then keeps the result within a byte.
inline std::uint8_t clamp_channel(int fixed) {
    return static_cast<std::uint8_t>(std::clamp(fixed >> 8, 0, 255));
}

inline void put_pixel(std::uint8_t* out, int y, int u, int v) {
    // Adds half of 256 so the shift rounds. Y = 235 at neutral chroma gives 298 × 219 + 128 =
    // 65390, then 255; Y = 16 gives 0.
    const int luma = LUMA_SCALE * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp_channel(luma + U_TO_BLUE * d);
    out[1] = clamp_channel(luma + U_TO_GREEN * d + V_TO_GREEN * e);
    out[2] = clamp_channel(luma + V_TO_RED * e);
    out[3] = 255;
}

#if defined(__SSE2__)
// Eight pixels at once in 16-bit lanes: `luma` holds Y for each pixel, `chroma` U, V for each pair.
// Values enter shifted left by 7 (luma) and the coefficients by 5, so the high half of each product
// keeps 4 fractional bits; packing with unsigned saturation clamps.
constexpr int SIMD_PIXELS = 8;

// With Y shifted by 7 and a coefficient by 5, mulhi yields Y·coef·4096 / 65536 = Y·coef / 16,
// which is the product over 256 with 4 fractional bits. Adding 8 rounds before the final shift by
// 4. (255 − 16) × 128 = 30592 still fits a 16-bit lane.
inline void put_eight_pixels(__m128i luma, __m128i chroma, std::uint8_t* out) {
    const __m128i y = _mm_slli_epi16(_mm_sub_epi16(luma, _mm_set1_epi16(16)), 7);
    // Chroma lanes alternate U, V: even lanes hold U and odd lanes hold V.
    const __m128i uv = _mm_slli_epi16(_mm_sub_epi16(chroma, _mm_set1_epi16(128)), 7);
    // Each pair's U and V, repeated for both of its pixels.
    const __m128i low_words = _mm_set1_epi32(0x0000ffff);
    // U: the even lane is kept and copied into the odd lane above it. V below: the odd lane is
    // kept and copied down into the even lane.
    const __m128i u = _mm_or_si128(_mm_and_si128(uv, low_words), _mm_slli_epi32(uv, 16));
    const __m128i v = _mm_or_si128(_mm_andnot_si128(low_words, uv), _mm_srli_epi32(uv, 16));
    const __m128i base =
        _mm_add_epi16(_mm_mulhi_epi16(y, _mm_set1_epi16(LUMA_SCALE << 5)), _mm_set1_epi16(8));
    const __m128i blue = _mm_add_epi16(base, _mm_mulhi_epi16(u, _mm_set1_epi16(U_TO_BLUE << 5)));
    const __m128i green =
        _mm_add_epi16(_mm_add_epi16(base, _mm_mulhi_epi16(u, _mm_set1_epi16(U_TO_GREEN << 5))),
                      _mm_mulhi_epi16(v, _mm_set1_epi16(V_TO_GREEN << 5)));
    const __m128i red = _mm_add_epi16(base, _mm_mulhi_epi16(v, _mm_set1_epi16(V_TO_RED << 5)));
    // Drops the 4 fractional bits; packing with unsigned saturation clamps to 0..255.
    const __m128i b8 = _mm_packus_epi16(_mm_srai_epi16(blue, 4), _mm_setzero_si128());
    const __m128i g8 = _mm_packus_epi16(_mm_srai_epi16(green, 4), _mm_setzero_si128());
    const __m128i r8 = _mm_packus_epi16(_mm_srai_epi16(red, 4), _mm_setzero_si128());
    // Interleaves to B, G, R, A per pixel: 32 bytes for eight pixels, written in two stores.
    const __m128i blue_green = _mm_unpacklo_epi8(b8, g8);
    const __m128i red_alpha = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xff)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blue_green, red_alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_unpackhi_epi16(blue_green, red_alpha));
}

// Converts the row's first pixels, a multiple of eight; returns how many.
std::uint32_t yuyv_row_simd(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
    const __m128i low_bytes = _mm_set1_epi16(0x00ff);
    std::uint32_t x = 0;
    for (; x + SIMD_PIXELS <= width; x += SIMD_PIXELS) {
        // Sixteen bytes hold eight YUYV pixels. As 16-bit lanes, the low bytes are Y and the high
        // bytes are U, V alternating.
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        put_eight_pixels(_mm_and_si128(packed, low_bytes), _mm_srli_epi16(packed, 8), out + 4 * x);
    }
    return x;
}

std::uint32_t nv12_row_simd(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
                            std::uint32_t width) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t x = 0;
    for (; x + SIMD_PIXELS <= width; x += SIMD_PIXELS) {
        // Eight Y bytes and eight chroma bytes (four U, V pairs), each widened to 16 bits.
        const __m128i y =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
        const __m128i uv =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma + x)), zero);
        put_eight_pixels(y, uv, out + 4 * x);
    }
    return x;
}
#else
std::uint32_t yuyv_row_simd(const std::uint8_t*, std::uint8_t*, std::uint32_t) {
    return 0;
}
std::uint32_t nv12_row_simd(const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                            std::uint32_t) {
    return 0;
}
#endif

}  // namespace

std::string_view pixel_format_name(CameraPixelFormat format) {
    switch (format) {
        case CameraPixelFormat::Yuyv:
            return "YUYV";
        case CameraPixelFormat::Nv12:
            return "NV12";
        case CameraPixelFormat::Mjpeg:
            return "MJPEG";
        case CameraPixelFormat::Bgra:
            return "BGRA";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::size_t min_frame_bytes(const CameraFrameLayout& layout) {
    const std::size_t pitch = layout.row_pitch;
    switch (layout.format) {
        case CameraPixelFormat::Yuyv:
        case CameraPixelFormat::Bgra:
            return pitch * layout.height;
        case CameraPixelFormat::Nv12:
            // The chroma plane has half as many rows, rounded up, at the same pitch. At height 721
            // that is 721 + 361 rows of pitch bytes.
            return pitch * layout.height + pitch * ((layout.height + 1) / 2);
        case CameraPixelFormat::Mjpeg:
            // A compressed picture has no fixed minimum size.
            return 0;
    }
    return 0;
}

void yuyv_to_bgra(const std::uint8_t* yuyv, std::uint32_t row_pitch, const BgraTarget& target) {
    const std::uint32_t pairs = target.width / 2;
    for (std::uint32_t row = 0; row < target.height; ++row) {
        const std::uint8_t* in = yuyv + static_cast<std::size_t>(row) * row_pitch;
        std::uint8_t* out = target.pixels + static_cast<std::size_t>(row) * target.row_pitch;
        // The SIMD count is a multiple of eight, so halving it gives the first pair left for the
        // scalar loop. Each 4-byte group Y0 U Y1 V gives two pixels sharing U and V.
        for (std::uint32_t pair = yuyv_row_simd(in, out, target.width) / 2; pair < pairs; ++pair) {
            const std::uint8_t* p = in + 4 * pair;
            put_pixel(out + 8 * pair, p[0], p[1], p[3]);
            put_pixel(out + 8 * pair + 4, p[2], p[1], p[3]);
        }
        // An odd last pixel is converted from the next 4-byte group.
        if (target.width % 2 != 0) {
            const std::uint8_t* p = in + 4 * pairs;
            put_pixel(out + 8 * pairs, p[0], p[1], p[3]);
        }
    }
}

void nv12_to_bgra(const std::uint8_t* luma, std::uint32_t luma_pitch, const std::uint8_t* chroma,
                  std::uint32_t chroma_pitch, const BgraTarget& target) {
    for (std::uint32_t row = 0; row < target.height; ++row) {
        const std::uint8_t* y = luma + static_cast<std::size_t>(row) * luma_pitch;
        // One chroma row serves two luma rows.
        const std::uint8_t* uv = chroma + static_cast<std::size_t>(row / 2) * chroma_pitch;
        std::uint8_t* out = target.pixels + static_cast<std::size_t>(row) * target.row_pitch;
        for (std::uint32_t x = nv12_row_simd(y, uv, out, target.width); x < target.width; ++x) {
            // Both pixels of a pair read the same U, V bytes.
            const std::uint8_t* c = uv + 2 * (x / 2);
            put_pixel(out + 4 * x, y[x], c[0], c[1]);
        }
    }
}

Status CameraFrameConverter::convert(const CameraFrameLayout& layout,
                                     std::span<const std::uint8_t> data, const BgraTarget& target) {
    // Only MJPEG has no minimum, so every other format is known to fit before converting.
    if (data.size() < min_frame_bytes(layout))
        return make_error("The camera delivered a short frame (" + std::to_string(data.size()) +
                          " of " + std::to_string(min_frame_bytes(layout)) + " bytes).");
    switch (layout.format) {
        case CameraPixelFormat::Yuyv:
            yuyv_to_bgra(data.data(), layout.row_pitch, target);
            break;
        case CameraPixelFormat::Nv12:
            // The chroma plane starts right after `height` luma rows and uses the same pitch.
            nv12_to_bgra(data.data(), layout.row_pitch,
                         data.data() + static_cast<std::size_t>(layout.row_pitch) * layout.height,
                         layout.row_pitch, target);
            break;
        case CameraPixelFormat::Mjpeg:
            return mjpeg_.decode(data, target);
        case CameraPixelFormat::Bgra:
            // Copied row by row because the frame and the target may have different pitches; only
            // width × 4 bytes of each row are taken.
            for (std::uint32_t row = 0; row < layout.height; ++row)
                std::memcpy(target.pixels + static_cast<std::size_t>(row) * target.row_pitch,
                            data.data() + static_cast<std::size_t>(row) * layout.row_pitch,
                            static_cast<std::size_t>(layout.width) * 4);
            break;
    }
    return ok_status();
}

}  // namespace lumivane
