#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "render/calibration.h"
#include "render/image_decode.h"

namespace lumivane {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// A 4 × 3 RGBA picture whose left half is fully transparent.
Image half_transparent() {
    Image image{4, 3, {}};
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const bool opaque = x >= 2;
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(40 * x),
                                                     static_cast<std::uint8_t>(70 * y), 200,
                                                     static_cast<std::uint8_t>(opaque ? 255 : 0)});
        }
    return image;
}

Bytes encode_png(const Image& image) {
    Bytes out;
    stbi_write_png_to_func(append, &out, static_cast<int>(image.width),
                           static_cast<int>(image.height), 4, image.pixels.data(),
                           static_cast<int>(4 * image.width));
    return out;
}

Bytes encode_webp(const Image& image) {
    std::uint8_t* data = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(
        image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(4 * image.width), &data);
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

// A PNG that holds only its signature and header chunk: enough to read the size, nothing to decode.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

Image opaque_rgb_image() {
    Image image{5, 2, {}};
    for (std::uint32_t i = 0; i < 10; ++i)
        image.pixels.insert(image.pixels.end(), {200, 30, 90, 255});
    return image;
}

TEST(ImageDecode, LosslessFormatsKeepEveryChannelIncludingTransparentAlpha) {
    const Image expected = half_transparent();
    for (const auto& [bytes, name] :
         {std::pair{encode_png(expected), "a.png"}, std::pair{encode_webp(expected), "a.webp"}}) {
        Result<Image> image = decode_image(bytes, name, 16384);
        ASSERT_TRUE(image.ok()) << name << ": " << image.error();
        EXPECT_EQ(image.value().width, 4u);
        EXPECT_EQ(image.value().height, 3u);
        // libwebp may drop the colour of fully transparent pixels; the alpha must be 0 there.
        for (std::size_t at = 0; at < expected.pixels.size(); at += 4) {
            EXPECT_EQ(image.value().pixels[at + 3], expected.pixels[at + 3])
                << name << " pixel " << at / 4;
            if (expected.pixels[at + 3] == 255) {
                EXPECT_EQ(
                    Bytes(image.value().pixels.begin() + at, image.value().pixels.begin() + at + 3),
                    Bytes(expected.pixels.begin() + at, expected.pixels.begin() + at + 3));
            }
        }
    }
}

TEST(ImageDecode, RgbFormatsComeOutAsOpaqueRgba) {
    const Image source = opaque_rgb_image();
    Bytes bmp;
    Bytes jpeg;
    Bytes rgb;
    for (std::size_t at = 0; at < source.pixels.size(); at += 4)
        rgb.insert(rgb.end(), {200, 30, 90});
    stbi_write_bmp_to_func(append, &bmp, 5, 2, 3, rgb.data());
    stbi_write_jpg_to_func(append, &jpeg, 5, 2, 3, rgb.data(), 100);
    for (const auto& [bytes, name, tolerance] :
         {std::tuple{bmp, "a.bmp", 0}, std::tuple{jpeg, "a.jpeg", 6}}) {
        Result<Image> image = decode_image(bytes, name, 16384);
        ASSERT_TRUE(image.ok()) << name << ": " << image.error();
        ASSERT_EQ(image.value().pixels.size(), source.pixels.size()) << name;
        for (std::size_t at = 0; at < source.pixels.size(); ++at)
            EXPECT_NEAR(image.value().pixels[at], source.pixels[at], tolerance)
                << name << " byte " << at;
    }
}

TEST(ImageDecode, ContentDecidesTheFormatBeforeTheExtension) {
    const Bytes png = encode_png(half_transparent());
    EXPECT_EQ(detect_image_format(png, "photo.jpg").value(), ImageFormat::Png);
    Result<Image> image = decode_image(png, "photo.jpg", 16384);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image.value().pixels, half_transparent().pixels);

    const Bytes garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_EQ(detect_image_format(garbage, "x.WEBP").value(), ImageFormat::WebP);
    EXPECT_EQ(decode_image(garbage, "x.png", 16384).error(),
              "The image could not be decoded: not a valid PNG file.");
    EXPECT_EQ(decode_image(garbage, "x.txt", 16384).error(),
              "The file is not a PNG, JPEG, BMP or WebP image.");
}

TEST(ImageDecode, LimitsAreCheckedFromTheHeader) {
    // The header-only files cannot be decoded, so only a check made before decoding yields these
    // texts.
    EXPECT_EQ(decode_image(png_header_only(20000, 100), "wide.png", 16384).error(),
              "The image is 20000 x 100 pixels, more than the limit of 16384 pixels per side.");
    EXPECT_EQ(decode_image(png_header_only(9000, 8000), "big.png", 16384).error(),
              "The image needs more than the decoder memory limit of 256 MiB.");
    EXPECT_EQ(decode_image(encode_webp(half_transparent()), "a.webp", 3).error(),
              "The image is 4 x 3 pixels, more than the limit of 3 pixels per side.");
    // 8192 × 8192 × 4 bytes is exactly 256 MiB: allowed, then refused only because there is no
    // pixel data.
    EXPECT_NE(decode_image(png_header_only(8192, 8192), "edge.png", 16384).error(),
              "The image needs more than the decoder memory limit of 256 MiB.");
}

TEST(ImageDecode, TruncatedFilesFailWithTheDecodersText) {
    const Bytes png = encode_png(opaque_rgb_image());
    const Bytes webp = encode_webp(opaque_rgb_image());
    for (const Bytes& whole : {png, webp}) {
        const Bytes truncated(whole.begin(),
                              whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
        Result<Image> image = decode_image(truncated, "cut", 16384);
        ASSERT_FALSE(image.ok());
        EXPECT_TRUE(image.error().starts_with("The image could not be decoded: ")) << image.error();
    }
}

// A picture whose header claims 8192 x 8192 RGBA, 256 MiB of pixels, with a few bytes of data:
// refused before the decoder sizes its inflate buffer from the header, which would pass the
// memory limit by the row filter bytes.
TEST(ImageDecode, DataTooShortForTheHeaderIsRefusedBeforeDecoding) {
    Bytes png = encode_png(half_transparent());
    constexpr std::size_t HEADER_WIDTH = 16;
    for (std::size_t field : {HEADER_WIDTH, HEADER_WIDTH + 4}) {
        const Bytes side{0, 0, 0x20, 0};
        std::copy(side.begin(), side.end(), png.begin() + static_cast<std::ptrdiff_t>(field));
    }
    EXPECT_EQ(decode_image(png, "claims.png", 16384).error(),
              "The image could not be decoded: not enough pixels.");
}

// Files the decoder library mishandles on its own: it would fill a Huffman table past its end, put
// an unknown chunk's raw name, line breaks included, into its reason, and grow a buffer to whatever
// length a data chunk claims, and decode a picture of zero width.
TEST(ImageDecode, CorruptFilesTheDecoderMishandlesGiveOneLineErrors) {
    Bytes jpeg;
    stbi_write_jpg_to_func(append, &jpeg, 4, 3, 4, half_transparent().pixels.data(), 90);
    const Bytes huffman_marker{0xFF, 0xC4};
    const auto table =
        std::search(jpeg.begin(), jpeg.end(), huffman_marker.begin(), huffman_marker.end());
    ASSERT_NE(table, jpeg.end());
    // Marker, length and table class come first; sixteen code counts adding up to 512 follow.
    std::fill(table + 5, table + 21, std::uint8_t{32});
    EXPECT_EQ(decode_image(jpeg, "a.jpg", 16384).error(),
              "The image could not be decoded: bad DHT header.");

    Bytes png = encode_png(half_transparent());
    constexpr std::ptrdiff_t AFTER_HEADER_CHUNK = 33;
    const Bytes odd_chunk{0, 0, 0, 0, '\r', '\n', 0x1A, 0xC3, 0, 0, 0, 0};
    png.insert(png.begin() + AFTER_HEADER_CHUNK, odd_chunk.begin(), odd_chunk.end());
    EXPECT_EQ(decode_image(png, "a.png", 16384).error(),
              "The image could not be decoded: ???? PNG chunk not known.");

    // A data chunk that claims 2 GiB in a file of a few hundred bytes is refused before any buffer
    // grows.
    Bytes claims_more = encode_png(half_transparent());
    const Bytes data_type{'I', 'D', 'A', 'T'};
    const auto data =
        std::search(claims_more.begin(), claims_more.end(), data_type.begin(), data_type.end());
    ASSERT_NE(data, claims_more.end());
    const Bytes claimed_length{0x7F, 0xFF, 0xFF, 0xF0};
    std::copy(claimed_length.begin(), claimed_length.end(), data - 4);
    EXPECT_EQ(decode_image(claims_more, "a.png", 16384).error(),
              "The image could not be decoded: outofdata.");

    // A BMP header of zero width, which stb decodes to an image of no pixels.
    Bytes bmp;
    stbi_write_bmp_to_func(append, &bmp, 4, 3, 4, half_transparent().pixels.data());
    constexpr std::size_t BMP_WIDTH = 18;
    std::fill_n(bmp.begin() + BMP_WIDTH, 4, std::uint8_t{0});
    EXPECT_EQ(decode_image(bmp, "a.bmp", 16384).error(),
              "The image could not be decoded: it has no pixels.");
}

// A JPEG whose scan names Huffman tables the file never defines: the decoder reads them from
// whatever its allocation held, so a table left by an earlier file could decode it, or send a
// code's symbol index past the table. It decodes the same each time instead, the undefined tables
// giving no colour.
TEST(ImageDecode, ScanNamingUndefinedHuffmanTablesDecodesTheSameWhateverCameBefore) {
    Bytes rgb;
    for (std::uint8_t i = 0; i < 16; ++i)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(15 * i), 30, 200});
    Bytes written;
    stbi_write_jpg_to_func(append, &written, 4, 4, 3, rgb.data(), 90);
    const Bytes scan_marker{0xFF, 0xDA};
    const auto scan =
        std::search(written.begin(), written.end(), scan_marker.begin(), scan_marker.end());
    ASSERT_NE(scan, written.end());
    // Marker, length and component count, then (component, tables) for luma and both chroma.
    constexpr std::ptrdiff_t CHROMA_TABLES[] = {8, 10};

    // The chroma tables moved from slot 1 to slot 2, which the other file never defines.
    Bytes defines_slot_2 = written;
    const Bytes huffman_marker{0xFF, 0xC4};
    const auto tables = std::search(defines_slot_2.begin(), defines_slot_2.end(),
                                    huffman_marker.begin(), huffman_marker.end());
    ASSERT_NE(tables, defines_slot_2.end());
    const std::ptrdiff_t tables_end =
        (tables - defines_slot_2.begin()) + 2 + (tables[2] << 8 | tables[3]);
    for (auto table = tables + 4; table - defines_slot_2.begin() < tables_end;) {
        if ((*table & 15) == 1)
            *table = static_cast<std::uint8_t>((*table & 0xF0) | 2);
        int symbols = 0;
        for (int i = 1; i <= 16; ++i)
            symbols += table[i];
        table += 17 + symbols;
    }
    Bytes names_undefined = written;
    for (std::ptrdiff_t at : CHROMA_TABLES) {
        defines_slot_2[static_cast<std::size_t>(scan - written.begin() + at)] = 0x22;
        names_undefined[static_cast<std::size_t>(scan - written.begin() + at)] = 0x22;
    }

    const Result<Image> first = decode_image(names_undefined, "a.jpg", 16384);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::vector<std::uint8_t>& grey = first.value().pixels;
    for (std::size_t at = 0; at < grey.size(); at += 4) {
        EXPECT_EQ(grey[at], grey[at + 1]) << "pixel " << at / 4;
        EXPECT_EQ(grey[at], grey[at + 2]) << "pixel " << at / 4;
    }
    const Result<Image> coloured = decode_image(defines_slot_2, "b.jpg", 16384);
    ASSERT_TRUE(coloured.ok()) << coloured.error();
    EXPECT_GT(coloured.value().pixels[2], coloured.value().pixels[0] + 100)
        << "the first pixel is blue";
    const Result<Image> again = decode_image(names_undefined, "a.jpg", 16384);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value().pixels, grey);
}

// Files of a few bytes whose decoding needs more than the decoder memory limit, though their
// headers are within every limit: a 1 x 1 picture whose data inflates to 170 MB, and an
// 8000 x 8000 black RGB picture whose decoding buffers add up to more than 256 MiB.
TEST(ImageDecode, DecompressionBombsStopAtTheMemoryLimit) {
    for (const char* name : {"inflate_bomb.png", "oversized_decode.png"}) {
        const std::filesystem::path path = std::filesystem::path(LUMIVANE_RENDER_TEST_DATA) / name;
        ASSERT_LT(std::filesystem::file_size(path), 256u * 1024u) << name;
        EXPECT_EQ(load_image_file(path, 16384).error(),
                  "The image needs more than the decoder memory limit of 256 MiB.")
            << name;
    }
    // The allowance is the decode's own: a normal picture decodes right after a refused one.
    EXPECT_TRUE(decode_image(encode_png(half_transparent()), "a.png", 16384).ok());
}

TEST(SourceFrameCheck, RefusesEmptyOversizedAndShortFrames) {
    const std::string limit_text = "Source exceeds the GPU texture limit of 16 pixels per side";
    const std::string short_text =
        "Source frame holds fewer bytes than its size and row pitch need";
    const Bytes bytes(4 * 16 * 3 + 8, 0);
    const std::span<const std::uint8_t> all(bytes);
    struct Case {
        SourceFrame frame;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases{
        {{0, 3, 64, all, PixelOrder::Rgba, false}, limit_text},
        {{16, 0, 64, all, PixelOrder::Rgba, false}, limit_text},
        {{17, 1, 68, all, PixelOrder::Rgba, false}, limit_text},
        {{1, 17, 4, all, PixelOrder::Rgba, false}, limit_text},
        {{16, 3, 64, all, PixelOrder::Bgra, false}, ""},
        {{16, 3, 60, all, PixelOrder::Bgra, false}, short_text},  // pitch below the row
        {{15, 3, 68, all.first(2 * 68 + 60), PixelOrder::Rgba, false},
         ""},  // the last row needs no padding
        {{15, 3, 68, all.first(2 * 68 + 59), PixelOrder::Rgba, false}, short_text},
    };
    for (const Case& c : cases) {
        const Status status = check_source_frame(c.frame, 16);
        EXPECT_EQ(status.ok() ? "" : status.error(), c.error)
            << c.frame.width << " x " << c.frame.height;
    }
}

// Stands in for the renderer: keeps the last accepted frame, refuses as the renderer does.
class RecordingSink : public SourceSink {
  public:
    explicit RecordingSink(std::uint32_t limit) : limit_(limit) {}
    Status upload_source(const SourceSlot& slot, const SourceFrame& frame) override {
        if (Status valid = check_source_frame(frame, limit_); !valid)
            return valid;
        last_slot = slot;
        last_frame = frame;
        last_pixels.assign(frame.pixels.begin(), frame.pixels.end());
        ++uploads;
        return ok_status();
    }
    std::uint32_t max_texture_size() const override { return limit_; }

    std::optional<SourceSlot> last_slot;
    SourceFrame last_frame;
    Bytes last_pixels;
    int uploads = 0;

  private:
    std::uint32_t limit_;
};

class CalibrationFiles : public testing::Test {
  protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("lumivane-render-" +
                      std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const std::filesystem::path path = directory_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path directory_;
};

TEST_F(CalibrationFiles, PatternsAreUploadedOpaqueAndNameTheSource) {
    RecordingSink sink(16384);
    CalibrationStatus calibration{"old", "some error", true};
    show_pattern(sink, 3, calibration);
    EXPECT_EQ(calibration.label, "Color bars");
    EXPECT_EQ(calibration.status, "");
    EXPECT_FALSE(calibration.status_is_error);
    ASSERT_EQ(sink.last_slot, SourceSlot::calibration());
    EXPECT_EQ(sink.last_frame.bytes_per_row, 6400u);
    EXPECT_EQ(sink.last_frame.pixel_order, PixelOrder::Rgba);
    EXPECT_FALSE(sink.last_frame.image_alpha);
    EXPECT_EQ(sink.last_pixels, generate_pattern(3).pixels);

    RecordingSink small_gpu(1024);
    show_pattern(small_gpu, 0, calibration);
    EXPECT_EQ(calibration.label, "Color bars");
    EXPECT_EQ(calibration.status, "Source exceeds the GPU texture limit of 1024 pixels per side");
    EXPECT_TRUE(calibration.status_is_error);

    // A pattern number past the list (a remote request, a stale index) changes nothing.
    const int uploads = sink.uploads;
    show_pattern(sink, pattern_labels.size(), calibration);
    EXPECT_EQ(calibration.label, "Color bars");
    EXPECT_EQ(calibration.status, "There is no calibration pattern 5.");
    EXPECT_EQ(sink.uploads, uploads);
}

TEST_F(CalibrationFiles, LoadedImageReplacesThePictureWithImageAlphaOn) {
    RecordingSink sink(16384);
    CalibrationStatus calibration{"Alignment pattern", "", false};
    load_calibration_image(sink, write("Stage left.jpg", encode_png(half_transparent())),
                           calibration);
    EXPECT_EQ(calibration.label, "Stage left.jpg");
    EXPECT_EQ(calibration.status, "Calibration image loaded");
    EXPECT_FALSE(calibration.status_is_error);
    EXPECT_TRUE(sink.last_frame.image_alpha);
    EXPECT_EQ(sink.last_frame.width, 4u);
    EXPECT_EQ(sink.last_frame.bytes_per_row, 16u);
    EXPECT_EQ(sink.last_pixels, half_transparent().pixels);
}

TEST_F(CalibrationFiles, FailuresKeepThePreviousPictureAndLabel) {
    const Bytes png = encode_png(half_transparent());
    const Bytes truncated(png.begin(), png.begin() + 40);
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {directory_ / "missing.png", "Could not load image. The file could not be opened."},
        {write("garbage.bmp", {1, 2, 3, 4, 5}),
         "Could not load image. The image could not be decoded: not a valid BMP file."},
        {write("wide.png", png_header_only(20000, 100)),
         "Could not load image. The image is 20000 x 100 pixels, more than the limit of 16384 "
         "pixels per side."},
    };
    for (const auto& [path, text] : cases) {
        RecordingSink sink(16384);
        CalibrationStatus calibration{"Alignment pattern", "", false};
        load_calibration_image(sink, path, calibration);
        EXPECT_EQ(calibration.status, text);
        EXPECT_TRUE(calibration.status_is_error);
        EXPECT_EQ(calibration.label, "Alignment pattern");
        EXPECT_EQ(sink.uploads, 0);
    }
    RecordingSink sink(16384);
    CalibrationStatus calibration{"Alignment pattern", "", false};
    load_calibration_image(sink, write("cut.png", truncated), calibration);
    EXPECT_TRUE(
        calibration.status.starts_with("Could not load image. The image could not be decoded: "))
        << calibration.status;
    EXPECT_EQ(sink.uploads, 0);
}

TEST(CalibrationLabel, FileNameIsValidUtf8) {
    EXPECT_EQ(display_file_name(std::filesystem::path(u8"/shows/h\u00e9lo.png")),
              "h\xc3\xa9lo.png");
#ifndef _WIN32
    // Only POSIX file names are raw bytes that may be invalid UTF-8.
    EXPECT_EQ(display_file_name("/shows/bad\xff\xc3.png"), "bad\xef\xbf\xbd\xef\xbf\xbd.png");
#endif
    EXPECT_EQ(display_file_name("/shows/"), "");
}

}  // namespace
}  // namespace lumivane
