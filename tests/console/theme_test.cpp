/*
 * Checks the console theme and font loading against fixed expected values. apply_theme must set
 * each listed colour slot and the shape and spacing sizes, and ACCENT_COLOUR must match its packed
 * form. load_fonts, given an ordered list of candidate font files, must skip unusable entries,
 * fill all four text sizes and fall back to ImGui's built-in font when the list is empty.
 * proportional_font_files must put a font from a given Windows directory ahead of the DejaVu path
 * when that file exists there.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "console/theme.h"

namespace lumivane {
namespace {

// Fixed system path the font tests depend on; the first font test fails outright when the file is
// missing.
const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Converts 0–255 channels to ImGui's 0–1 floats at full opacity; for example, 255 becomes 1.0 and
// 42 becomes about 0.165.
ImVec4 rgb(int r, int g, int b) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

TEST(Theme, ColoursFollowTheConsoleTable) {
    ImGuiStyle style;
    apply_theme(style);
    struct Case {
        ImGuiCol slot;
        ImVec4 colour;
        const char* what;
    };
    const Case cases[] = {
        {ImGuiCol_Text, rgb(231, 232, 237), "text"},
        {ImGuiCol_WindowBg, rgb(42, 44, 51), "window fill"},
        {ImGuiCol_PopupBg, rgb(42, 44, 51), "popup fill"},
        {ImGuiCol_MenuBarBg, rgb(35, 37, 42), "panel fill"},
        {ImGuiCol_Border, rgb(83, 85, 94), "window outline"},
        {ImGuiCol_FrameBg, rgb(53, 56, 65), "inactive widget"},
        {ImGuiCol_Button, rgb(53, 56, 65), "inactive button"},
        {ImGuiCol_FrameBgHovered, rgb(69, 72, 82), "hovered widget"},
        {ImGuiCol_ButtonHovered, rgb(69, 72, 82), "hovered button"},
        {ImGuiCol_FrameBgActive, rgb(75, 64, 46), "pressed widget"},
        {ImGuiCol_ButtonActive, rgb(75, 64, 46), "pressed button"},
        {ImGuiCol_Header, rgb(81, 66, 38), "selection fill"},
        {ImGuiCol_TextSelectedBg, rgb(81, 66, 38), "text selection"},
        {ImGuiCol_ScrollbarBg, rgb(29, 31, 36), "extreme background"},
        {ImGuiCol_TableRowBgAlt, rgb(53, 56, 65), "striping"},
    };
    // The colour channels are compared within 1e-6 to absorb float rounding in the divisions by
    // 255, while alpha must be exactly 1.
    for (const Case& c : cases) {
        const ImVec4& got = style.Colors[c.slot];
        EXPECT_NEAR(got.x, c.colour.x, 1e-6) << c.what;
        EXPECT_NEAR(got.y, c.colour.y, 1e-6) << c.what;
        EXPECT_NEAR(got.z, c.colour.z, 1e-6) << c.what;
        EXPECT_EQ(got.w, 1.0f) << c.what;
    }
    // The packed accent constant must equal ImGui's own packing of the same colour, so that code
    // drawing with the constant and code drawing with a float colour agree.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(rgb(255, 184, 70)), ACCENT_COLOUR);
}

TEST(Theme, ShapesAndSpacingFollowTheConsoleTable) {
    ImGuiStyle style;
    apply_theme(style);
    EXPECT_EQ(style.WindowRounding, 3.0f);
    EXPECT_EQ(style.FrameRounding, 3.0f);
    EXPECT_EQ(style.WindowBorderSize, 1.0f);
    // The framed widgets outline themselves, one colour per state; ImGui's single border would
    // cover that outline.
    EXPECT_EQ(style.FrameBorderSize, 0.0f);
    EXPECT_EQ(style.ItemSpacing.x, 7.0f);
    EXPECT_EQ(style.ItemSpacing.y, 8.0f);
    EXPECT_EQ(style.WindowPadding.x, 11.0f);
    EXPECT_EQ(style.WindowPadding.y, 11.0f);
    EXPECT_EQ(style.FramePadding.x, 9.0f);
    // A widget with body text is exactly the interactive height.
    EXPECT_EQ(BODY_TEXT_SIZE + 2.0f * style.FramePadding.y, 24.0f);
}

// Names the file behind a font's first source, or returns an empty string for a null font or a
// font with no source; the tests use it to see which candidate supplied each size.
std::string first_source_name(const ImFont* font) {
    return font != nullptr && font->ConfigDataCount > 0 ? std::string(font->ConfigData[0].Name)
                                                        : std::string();
}

TEST(Fonts, ProportionalFontAtEveryTextSizeAndBadFilesSkipped) {
    ASSERT_TRUE(std::filesystem::exists(DEJAVU)) << "scripts/setup installs DejaVu Sans";
    std::filesystem::path garbage =
        std::filesystem::temp_directory_path() / "lumivane-garbage-font.ttf";
    // Writes a file that has the font extension but is not a font, so load_fonts meets a file that
    // exists yet cannot be used.
    std::ofstream(garbage) << "not a font";

    ImFontAtlas atlas;
    // The candidates run missing file, unreadable file, real font; every size still coming from
    // DejaVu shows that load_fonts passes over the first two.
    Fonts fonts = load_fonts(atlas, {"/nonexistent/font.ttf", garbage.string(), DEJAVU});
    ASSERT_TRUE(atlas.Build());
    std::filesystem::remove(garbage);

    struct Case {
        const ImFont* font;
        float size;
    };
    // Expected sizes: small 11, body and button 13, heading 17.
    for (const Case& c : {Case{fonts.small, 11.0f}, Case{fonts.body, 13.0f},
                          Case{fonts.button, 13.0f}, Case{fonts.heading, 17.0f}}) {
        ASSERT_NE(c.font, nullptr);
        EXPECT_EQ(c.font->FontSize, c.size);
        EXPECT_NE(first_source_name(c.font).find("DejaVuSans"), std::string::npos)
            << first_source_name(c.font);
    }
    // The console's own characters are there, not the fallback glyph.
    for (ImWchar c : {ImWchar(0x00D7), ImWchar(0x2026), ImWchar(0x00B7)}) {
        // FindGlyphNoFallback returns null instead of the fallback glyph, so a non-null result
        // shows the character was loaded.
        const ImFontGlyph* glyph = fonts.body->FindGlyphNoFallback(c);
        EXPECT_NE(glyph, nullptr) << "U+" << std::hex << c;
    }
}

// With no candidate files at all, the heading and small sizes still come out at 17 and 11.
TEST(Fonts, WithoutAnyFontFileTheBuiltInFontServesEverySize) {
    ImFontAtlas atlas;
    Fonts fonts = load_fonts(atlas, {});
    ASSERT_TRUE(atlas.Build());
    ASSERT_NE(fonts.heading, nullptr);
    EXPECT_EQ(fonts.heading->FontSize, 17.0f);
    EXPECT_EQ(fonts.small->FontSize, 11.0f);
}

TEST(Fonts, SegoeUnderWindirLeadsAndItsAbsenceIsHarmless) {
    std::filesystem::path windir = std::filesystem::temp_directory_path() / "lumivane-windir-test";
    // Clears any leftovers from an earlier run so that the Fonts folder starts empty.
    std::filesystem::remove_all(windir);
    std::filesystem::create_directories(windir / "Fonts");

    // With the Fonts folder empty, the list starts with DejaVu, and a null directory gives the
    // same list.
    std::vector<std::string> without = proportional_font_files(windir.string().c_str());
    ASSERT_FALSE(without.empty());
    EXPECT_EQ(std::filesystem::path(without.front()), std::filesystem::path(DEJAVU));
    EXPECT_EQ(proportional_font_files(nullptr), without);

    // A copy of the DejaVu file under the expected name is enough for it to be listed first, ahead
    // of DejaVu.
    std::filesystem::copy_file(DEJAVU, windir / "Fonts" / "segoeui.ttf");
    std::vector<std::string> with = proportional_font_files(windir.string().c_str());
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(std::filesystem::path(with.front()), windir / "Fonts" / "segoeui.ttf");
    EXPECT_EQ(std::filesystem::path(with.back()), std::filesystem::path(DEJAVU));
    std::filesystem::remove_all(windir);
}

}  // namespace
}  // namespace lumivane
