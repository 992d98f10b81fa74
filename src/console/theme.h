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
inline constexpr float VIDEO_MODE_COMBO_WIDTH = 258.0f;      // "1920 × 1080 · 29.97 fps · MJPEG"
inline constexpr float CAMERA_CONTROL_LABEL_WIDTH = 104.0f;  // "White balance" and its gap
inline constexpr float CAMERA_SLIDER_WIDTH = 200.0f;
// The auto-align panel: its first size, the camera preview's box, the content corners' handles
// and the measuring progress bar.
inline const ImVec2 AUTO_ALIGN_PANEL_SIZE{620.0f, 600.0f};
inline const ImVec2 AUTO_ALIGN_PREVIEW_BOX{580.0f, 330.0f};
inline constexpr float CORNER_HANDLE_RADIUS = 7.0f;
inline constexpr float PROGRESS_BAR_WIDTH = 320.0f;
inline constexpr float CANVAS_SIDE_WIDTH = 80.0f;  // each of the canvas's width and height fields
// The video input's preview fits this box, keeping the picture's proportions.
inline const ImVec2 VIDEO_PREVIEW_BOX{320.0f, 180.0f};
inline constexpr float INTERACTIVE_HEIGHT = 24.0f;
inline const ImVec2 WINDOW_MARGIN{11.0f, 11.0f};

// Colours of the console beyond the ImGui style.
inline constexpr ImU32 GREY_TEXT = WEAK_TEXT_COLOUR;
inline constexpr ImU32 ERROR_TEXT = IM_COL32(251, 154, 141, 255);
inline constexpr ImU32 GREEN_TEXT = IM_COL32(147, 209, 121, 255);
inline constexpr ImU32 RED_TEXT = IM_COL32(247, 143, 134, 255);
inline constexpr ImU32 RAISED_FILL = IM_COL32(42, 44, 51, 255);
inline constexpr ImU32 TAB_LABEL = IM_COL32(234, 234, 234, 255);
inline constexpr ImU32 TAB_HOVER_FILL = IM_COL32(53, 56, 65, 140);
inline constexpr ImU32 STATUS_RULE = IM_COL32(83, 85, 94, 255);
inline constexpr ImU32 CARD_FILL = FAINT_BACKGROUND;
inline constexpr ImU32 CARD_FILL_HOVERED = IM_COL32(66, 69, 77, 255);
inline constexpr ImU32 CARD_OUTLINE = IM_COL32(103, 106, 118, 255);
inline constexpr ImU32 CARD_TEXT = IM_COL32(232, 232, 232, 255);

// The console's layout, in points: the bands from top to bottom and what sits in them.
inline constexpr float MENU_BAR_HEIGHT = 26.0f;
inline const ImVec2 MENU_BAR_MARGIN{4.0f, 0.0f};
inline constexpr float MENU_STATUS_GAP = 16.0f;  // between the two warping labels of the menu bar
inline constexpr float TAB_BAR_HEIGHT = 40.0f;
inline const ImVec2 TAB_BAR_MARGIN{5.0f, 5.0f};
inline constexpr float TAB_SPACING = 4.0f;
inline constexpr float TAB_ICON_SIZE = 14.0f;
inline constexpr float TAB_ICON_GAP = 6.0f;  // between a tab's icon and its label
inline const ImVec2 TAB_PADDING{9.0f, 6.0f};
inline constexpr float TAB_ROUNDING = 3.0f;
inline const ImVec2 CENTRAL_MARGIN{9.0f, 9.0f};
inline const ImVec2 CONSOLE_ITEM_SPACING{7.0f, 8.0f};
inline constexpr float ALIGNMENT_BAR_HEIGHT = 47.0f;
inline const ImVec2 ALIGNMENT_BAR_MARGIN{8.0f, 8.0f};
inline const ImVec2 ACCENT_BUTTON_MIN_SIZE{148.0f, 29.0f};
inline constexpr float ACCENT_BUTTON_PADDING = 18.0f;  // beyond the label's width
inline constexpr float BAR_SOURCE_COMBO_WIDTH = 133.0f;
inline constexpr float STATUS_BAR_HEIGHT = 25.0f;
inline const ImVec2 STATUS_BAR_MARGIN{10.0f, 4.0f};
inline constexpr float STATUS_RULE_SPACING = 6.0f;
inline const ImVec2 MENU_MARGIN{6.0f, 6.0f};  // inside every menu and the Load/Save popup
inline constexpr float SEPARATOR_BAND =
    6.0f;  // what a separator adds between two rows, rule centred
inline constexpr float CALIBRATION_COMBO_WIDTH = 178.0f;
inline constexpr float FPS_COMBO_WIDTH = 93.0f;
inline constexpr float INFO_NAME_COLUMN_WIDTH = 150.0f;
inline constexpr float HELP_WINDOW_WIDTH = 420.0f;
inline constexpr float HELP_KEYS_COLUMN_WIDTH = 130.0f;

// The display map: its margin inside the tab, and each card's text.
inline const ImVec2 DISPLAY_MAP_MARGIN{28.0f, 16.0f};
inline constexpr float CARD_INSET = 2.0f;  // each card shrinks by this on every side
inline constexpr float CARD_ROUNDING = 1.0f;
inline const ImVec2 CARD_TEXT_OFFSET{10.0f, 8.0f};
inline constexpr float CARD_PROJECTOR_TEXT_SIZE = 12.0f;
inline constexpr float CARD_DETAILS_TEXT_SIZE = 12.5f;
inline constexpr float CARD_DETAILS_OFFSET = 20.0f;  // below the projector line
inline constexpr float NO_DISPLAYS_TEXT_SIZE = 14.0f;
inline constexpr float DASH_LENGTH = 4.0f;
inline constexpr float DASH_PERIOD = 7.0f;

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

// Loads `files` into `atlas` at every text size, rasterised for `display_scale` pixels per point
// (the framework draws them back at their size in points): the first readable font leads, later
// ones fill in its missing glyphs. Unreadable or invalid files are skipped; with none left the
// built-in font is used at those sizes.
Fonts load_fonts(ImFontAtlas& atlas, const std::vector<std::string>& files,
                 float display_scale = 1.0f);

// The console theme on top of ImGui's dark style.
void apply_theme(ImGuiStyle& style);

// Replaces the fonts of the current ImGui context's atlas by the proportional fonts (with
// "WINDIR" from the environment) rasterised for `display_scale`; the body font becomes the default.
Fonts rebuild_fonts(float display_scale);

// Fonts for `display_scale` and theme for the current ImGui context.
Fonts install_fonts_and_theme(framework::Context& context, float display_scale);

}  // namespace lumivane
