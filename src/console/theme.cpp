/*
 * Builds the console's font atlas and ImGui style. Font files are gathered first (Segoe UI under
 * WINDIR, then the most preferred Linux font found on disk). Each file is read and checked with
 * stb_truetype before ImGui sees it, then loaded at every text size, with later files merged into
 * the first as glyph fallbacks. With no usable file, ImGui's built-in font is used instead.
 * apply_theme overwrites colours and metrics on top of the dark style; rebuild_fonts clears the
 * current atlas before loading, so repeated calls replace fonts rather than add to them, and
 * install_fonts_and_theme runs both.
 */
#include "console/theme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

namespace lumivane {

namespace {

// Latin-1, Latin Extended-A, general punctuation (dashes, ellipsis), arrows and the minus sign.
constexpr ImWchar GLYPH_RANGES[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x2190,
                                    0x21FF, 0x2212, 0x2212, 0};

// Proportional fonts commonly installed on Linux desktops, preferred first.
constexpr const char* LINUX_FONT_NAMES[] = {"DejaVuSans.ttf", "LiberationSans-Regular.ttf",
                                            "NotoSans-Regular.ttf", "FreeSans.ttf"};

// System directories come first, then per-user ones only when HOME is set. The order matters,
// because find_linux_font keeps the first path seen for each name.
std::vector<std::filesystem::path> linux_font_directories() {
    std::vector<std::filesystem::path> directories{"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME")) {
        directories.push_back(std::filesystem::path(home) / ".local/share/fonts");
        directories.push_back(std::filesystem::path(home) / ".fonts");
    }
    return directories;
}

std::optional<std::string> find_linux_font() {
    // emplace never overwrites, so a name already found in an earlier directory keeps that path.
    std::map<std::string, std::string> found;  // file name -> first path seen
    for (const auto& directory : linux_font_directories()) {
        // The error_code forms make a missing or unreadable directory end its own walk instead of
        // throwing; skip_permission_denied passes over subdirectories that cannot be opened.
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            // Files match on name alone, at any depth under the directory.
            std::string name = it->path().filename().string();
            for (const char* wanted : LINUX_FONT_NAMES)
                if (name == wanted)
                    found.emplace(name, it->path().string());
        }
    }
    // The preference order of LINUX_FONT_NAMES decides, not the directory: FreeSans under
    // /usr/share/fonts loses to DejaVuSans found only in ~/.fonts.
    for (const char* wanted : LINUX_FONT_NAMES)
        if (auto hit = found.find(wanted); hit != found.end())
            return hit->second;
    return std::nullopt;
}

struct FontFile {
    std::string name;
    std::vector<char> bytes;
};

// Returns nullopt for a file that is missing, unreadable, empty or not recognised as TrueType.
std::optional<std::vector<char>> read_font(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // The extra parentheses keep this a variable definition rather than a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (file.bad() || bytes.empty())
        return std::nullopt;
    // ImGui asserts on data it cannot parse, so only valid TrueType data gets that far.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The offset of the first face, which also picks the first font of a collection; it is
    // negative when the data is not recognised.
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data, offset))
        return std::nullopt;
    return bytes;
}

// The first file creates the font, and each later one is merged into it (MergeMode) for the glyphs
// it adds. The first file's ImFont is returned; with no files, the built-in font is used at this
// size.
ImFont* add_font_at(ImFontAtlas& atlas, const std::vector<FontFile>& fonts, float size) {
    if (fonts.empty()) {
        ImFontConfig config;
        config.SizePixels = size;
        return atlas.AddFontDefault(&config);
    }
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        ImFontConfig config;
        config.MergeMode = i > 0;
        // Labels the font, for example "segoeui.ttf, 13px", or "segoeui.ttf, 19.5px" at scale 1.5.
        std::snprintf(config.Name, sizeof config.Name, "%s, %gpx", fonts[i].name.c_str(),
                      double(size));
        // The atlas frees its copy; the caller keeps the original bytes.
        const std::vector<char>& bytes = fonts[i].bytes;
        // load_fonts passes the same bytes for three sizes, so each atlas entry needs its own copy
        // from ImGui's allocator.
        void* copy = IM_ALLOC(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        ImFont* added =
            atlas.AddFontFromMemoryTTF(copy, int(bytes.size()), size, &config, GLYPH_RANGES);
        if (i == 0)
            font = added;
    }
    return font;
}

// Scales 0–255 channels to 0–1 and makes the colour opaque; 255 becomes 1.0 and 128 about 0.502.
ImVec4 rgb(int r, int g, int b) {
    return ImVec4(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

}  // namespace

// A null or empty windir skips the Windows check. The Linux search runs regardless, so the result
// holds zero, one or two files, with Segoe UI first when present.
std::vector<std::string> proportional_font_files(const char* windir) {
    std::vector<std::string> files;
    if (windir != nullptr && *windir != '\0') {
        std::filesystem::path segoe = std::filesystem::path(windir) / "Fonts" / "segoeui.ttf";
        std::error_code error;
        if (std::filesystem::is_regular_file(segoe, error))
            files.push_back(segoe.string());
    }
    if (auto system_font = find_linux_font())
        files.push_back(*system_font);
    return files;
}

// Files that fail read_font are dropped before the atlas sees them. Sizes are multiplied by
// display_scale, so body text at scale 2 is rasterised at 26 px.
Fonts load_fonts(ImFontAtlas& atlas, const std::vector<std::string>& files, float display_scale) {
    std::vector<FontFile> fonts;
    for (const std::string& file : files)
        if (auto bytes = read_font(file))
            fonts.push_back(
                FontFile{std::filesystem::path(file).filename().string(), std::move(*bytes)});
    Fonts result;
    result.body = add_font_at(atlas, fonts, BODY_TEXT_SIZE * display_scale);
    // Shares the body font because BUTTON_TEXT_SIZE equals BODY_TEXT_SIZE; changing that constant
    // alone does not change the button font.
    result.button = result.body;  // same size as the body text
    result.small = add_font_at(atlas, fonts, SMALL_TEXT_SIZE * display_scale);
    result.heading = add_font_at(atlas, fonts, HEADING_TEXT_SIZE * display_scale);
    return result;
}

// Starting from StyleColorsDark keeps dark defaults for every colour not set below. Several values
// repeat the theme.h constants (panel equals PANEL_FILL, accent equals ACCENT_COLOUR), so changing
// one means changing both.
void apply_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    const ImVec4 text = rgb(231, 232, 237);
    const ImVec4 panel = rgb(35, 37, 42);
    const ImVec4 window = rgb(42, 44, 51);
    const ImVec4 outline = rgb(83, 85, 94);  // windows, popups, rules and tables
    const ImVec4 faint = rgb(53, 56, 65);
    const ImVec4 extreme = rgb(29, 31, 36);
    const ImVec4 selection = rgb(81, 66, 38);
    const ImVec4 accent = rgb(255, 184, 70);
    const ImVec4 hovered = rgb(69, 72, 82);
    const ImVec4 pressed = rgb(75, 64, 46);
    const ImVec4 open = rgb(60, 62, 69);
    const ImVec4 hovered_outline = rgb(185, 189, 199);

    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = text;
    colours[ImGuiCol_WindowBg] = window;
    colours[ImGuiCol_PopupBg] = window;
    colours[ImGuiCol_MenuBarBg] = panel;
    colours[ImGuiCol_Border] = outline;
    colours[ImGuiCol_FrameBg] = faint;  // the inactive widget fill
    colours[ImGuiCol_FrameBgHovered] = hovered;
    colours[ImGuiCol_FrameBgActive] = pressed;
    colours[ImGuiCol_Button] = faint;
    colours[ImGuiCol_ButtonHovered] = hovered;
    colours[ImGuiCol_ButtonActive] = pressed;
    colours[ImGuiCol_Header] = selection;
    colours[ImGuiCol_HeaderHovered] = hovered;
    colours[ImGuiCol_HeaderActive] = open;
    colours[ImGuiCol_TextSelectedBg] = selection;
    colours[ImGuiCol_CheckMark] = text;
    colours[ImGuiCol_SliderGrab] = hovered_outline;
    colours[ImGuiCol_SliderGrabActive] = accent;
    colours[ImGuiCol_Separator] = outline;
    colours[ImGuiCol_SeparatorHovered] = hovered_outline;
    colours[ImGuiCol_SeparatorActive] = accent;
    colours[ImGuiCol_ResizeGrip] = faint;
    colours[ImGuiCol_ResizeGripHovered] = hovered;
    colours[ImGuiCol_ResizeGripActive] = accent;
    colours[ImGuiCol_Tab] = faint;
    colours[ImGuiCol_TabHovered] = hovered;
    colours[ImGuiCol_TabActive] = pressed;
    colours[ImGuiCol_TabUnfocused] = panel;
    colours[ImGuiCol_TabUnfocusedActive] = faint;
    colours[ImGuiCol_TitleBg] = panel;
    colours[ImGuiCol_TitleBgActive] = faint;
    colours[ImGuiCol_TitleBgCollapsed] = panel;
    colours[ImGuiCol_ScrollbarBg] = extreme;
    colours[ImGuiCol_ScrollbarGrab] = faint;
    colours[ImGuiCol_ScrollbarGrabHovered] = hovered;
    colours[ImGuiCol_ScrollbarGrabActive] = pressed;
    colours[ImGuiCol_TableHeaderBg] = faint;
    colours[ImGuiCol_TableRowBgAlt] = faint;
    colours[ImGuiCol_TableBorderStrong] = outline;
    colours[ImGuiCol_TableBorderLight] = outline;
    colours[ImGuiCol_NavHighlight] = accent;
    colours[ImGuiCol_DragDropTarget] = accent;

    style.WindowRounding = 3.0f;
    style.ChildRounding = 3.0f;
    style.PopupRounding = 3.0f;
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.TabRounding = 3.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    // Framed widgets outline themselves per state (console/widgets.h).
    style.FrameBorderSize = 0.0f;
    style.ItemSpacing = ImVec2(7.0f, 8.0f);
    style.WindowPadding = WINDOW_MARGIN;
    // One padding serves every framed widget: 9 points beside the label, and vertical padding
    // that makes a body-text widget exactly the interactive height.
    style.FramePadding = ImVec2(9.0f, (INTERACTIVE_HEIGHT - BODY_TEXT_SIZE) / 2.0f);
}

// Clear destroys every font in the atlas, so ImFont pointers from an earlier Fonts no longer point
// to live fonts. An unset WINDIR gives null, which skips the Windows font.
Fonts rebuild_fonts(float display_scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    Fonts fonts =
        load_fonts(*io.Fonts, proportional_font_files(std::getenv("WINDIR")), display_scale);
    io.FontDefault = fonts.body;
    return fonts;
}

// The context parameter is not used; the fonts and style of the current ImGui context are
// replaced.
Fonts install_fonts_and_theme(framework::Context&, float display_scale) {
    Fonts fonts = rebuild_fonts(display_scale);
    apply_theme(ImGui::GetStyle());
    return fonts;
}

}  // namespace lumivane
