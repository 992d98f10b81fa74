#pragma once
// The console's look: fonts of the proportional family at the console's text sizes, and the
// dark theme with the amber accent.

#include <string>
#include <vector>

#include <imgui.h>

#include "framework/framework.h"

namespace lumivane {

// Text sizes of the proportional family, in points.
inline constexpr float SMALL_TEXT_SIZE = 11.0f;
inline constexpr float BODY_TEXT_SIZE = 13.0f;
inline constexpr float BUTTON_TEXT_SIZE = 13.0f;
inline constexpr float HEADING_TEXT_SIZE = 17.0f;

// Theme colours that widgets choose explicitly (the rest live in the ImGui style).
inline constexpr ImU32 ACCENT_COLOUR = IM_COL32(255, 184, 70, 255);  // also the hyperlink colour
inline constexpr ImU32 PANEL_FILL = IM_COL32(35, 37, 42, 255);
inline constexpr ImU32 FAINT_BACKGROUND = IM_COL32(53, 56, 65, 255);
inline constexpr ImU32 EXTREME_BACKGROUND = IM_COL32(29, 31, 36, 255);
inline constexpr ImU32 WEAK_TEXT_COLOUR = IM_COL32(185, 189, 199, 255);

// Widths that ImGui takes per widget rather than from the style.
inline constexpr float SLIDER_WIDTH = 112.0f;
inline constexpr float COMBO_WIDTH = 172.0f;
inline constexpr float INTERACTIVE_HEIGHT = 24.0f;
inline const ImVec2 WINDOW_MARGIN{11.0f, 11.0f};

// The proportional fonts, one ImFont per text size (ImGui has one size per font).
struct Fonts {
    ImFont* small = nullptr;
    ImFont* body = nullptr;  // the default font
    ImFont* button = nullptr;
    ImFont* heading = nullptr;
};

// Font files for the proportional family, best first: "Fonts/segoeui.ttf" under `windir` when it
// exists, then the first proportional system font found in the usual Linux font directories.
std::vector<std::string> proportional_font_files(const char* windir);

// Loads `files` into `atlas` at every text size: the first readable font leads, later ones fill
// in its missing glyphs. Unreadable or invalid files are skipped; with none left the built-in
// font is used at those sizes.
Fonts load_fonts(ImFontAtlas& atlas, const std::vector<std::string>& files);

// The console theme on top of ImGui's dark style.
void apply_theme(ImGuiStyle& style);

// Fonts (with "WINDIR" from the environment) and theme for the current ImGui context; the
// body font becomes the default.
Fonts install_fonts_and_theme(framework::Context& context);

}  // namespace lumivane
