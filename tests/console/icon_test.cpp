/*
 * Checks that the embedded application icon decodes into one shared 256 x 256 RGBA image and that
 * input which is not a PNG fails with an error carrying a fixed prefix plus the decoder's own
 * detail.
 */
#include <gtest/gtest.h>

#include "console/icon.h"

namespace lumivane {
namespace {

TEST(AppIcon, DecodesOnceIntoASharedRgbaImage) {
    const framework::Icon& icon = app_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    ASSERT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(icon->rgba[3], 0) << "the corner outside the rounded square is transparent";
    // Byte offset of the pixel at column 128, row 128: (128 * 256 + 128) * 4 bytes per pixel;
    // adding 3 reaches its alpha byte.
    std::size_t centre = (128u * 256u + 128u) * 4u;
    EXPECT_EQ(icon->rgba[centre + 3], 255);
    EXPECT_EQ(app_icon().get(), icon.get());
}

TEST(AppIcon, BrokenPngReportsTheDecoderError) {
    const unsigned char not_png[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    Result<framework::Icon> decoded = decode_icon(not_png, sizeof not_png);
    ASSERT_FALSE(decoded.ok());
    const std::string prefix = "The embedded Lumivane icon must be a valid PNG: ";
    EXPECT_EQ(decoded.error().rfind(prefix, 0), 0u) << decoded.error();
    EXPECT_GT(decoded.error().size(), prefix.size());
}

}  // namespace
}  // namespace lumivane
