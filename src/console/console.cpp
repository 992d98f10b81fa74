// The console window's panels, drawn every frame from the App's fields.

#include "console/console.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/version.h"
#include "render/calibration.h"
#include "render/pattern.h"

namespace lumivane {
namespace {

// The two calibration-image operations: ask for a file, or load the one named.
constexpr void (App::*CHOOSE_CALIBRATION_IMAGE)() = &App::load_calibration_image;
// The explicit member-pointer types each pick one overload of load_calibration_image, which the
// bare name could not do when passed to asks.ask.
constexpr void (App::*LOAD_CALIBRATION_IMAGE_FILE)(const std::filesystem::path&) =
    &App::load_calibration_image;

// Float colours are needed where ImGui takes an ImVec4, such as TextColored and the ImVec4 form of
// PushStyleColor.
ImVec4 colour(ImU32 c) {
    return ImGui::ColorConvertU32ToFloat4(c);
}

// Pushes the colour around one unformatted text, so the text is never read as a format string.
void text_coloured(ImU32 c, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// A horizontal rule across the window that adds SEPARATOR_BAND to the usual spacing between the
// rows above and below it, centred in that band (menu entries' highlights fill the spacing, so
// the band lies between them).
void separator_band() {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The cursor already sits one item spacing below the previous row, so half of that spacing is
    // taken back. With the cursor at y 100, a spacing of 8 and a band of 12, the line lies at
    // floor(100 − 4 + 6) = 102.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // AddLine centres a 1-point line on the pixel row below a whole coordinate.
    const float y = std::floor(cursor.y - spacing * 0.5f + SEPARATOR_BAND * 0.5f);
    const ImVec2 window = ImGui::GetWindowPos();
    // The line runs across the whole window from its left edge and ignores the window padding.
    ImGui::GetWindowDrawList()->AddLine({window.x, y}, {window.x + ImGui::GetWindowWidth(), y},
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    // Moving the cursor down by the band is what adds the extra space; the next row still gets the
    // usual item spacing on top.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + SEPARATOR_BAND);
}

// Opens a menu of the menu bar, or the Load/Save popup, with the margin every menu has (rather
// than the margin of the panel it is opened from).
bool begin_menu(const char* label) {
    // The padding is read when the menu's window begins, so it can be popped as soon as BeginMenu
    // returns.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, MENU_MARGIN);
    const bool open = ImGui::BeginMenu(label);
    ImGui::PopStyleVar();
    return open;
}

// Gives popups opened with OpenPopup, such as Load/Save, the same margin as the menus.
bool begin_menu_popup(const char* id) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, MENU_MARGIN);
    const bool open = ImGui::BeginPopup(id);
    ImGui::PopStyleVar();
    return open;
}

// A vertical rule between status-bar items, `spacing` points on each side.
void vertical_separator(float spacing) {
    // The Dummy reserves a 1-point-wide item of line height, so the second SameLine has an item to
    // follow.
    ImGui::SameLine(0.0f, spacing);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetTextLineHeight();
    ImGui::GetWindowDrawList()->AddLine({pos.x, pos.y}, {pos.x, pos.y + height}, STATUS_RULE, 1.0f);
    ImGui::Dummy({1.0f, height});
    ImGui::SameLine(0.0f, spacing);
}

}  // namespace

// Pushes two colours and three style values that end_panel pops. end_panel must be called whatever
// BeginChild returned, because ImGui needs EndChild after every BeginChild. AlwaysUseWindowPadding
// makes `margin` apply even though the child has no border.
bool begin_panel(const char* id, ImVec2 size, ImU32 fill, ImVec2 margin, ImGuiWindowFlags flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    const bool open =
        ImGui::BeginChild(id, size, false,
                          flags | ImGuiWindowFlags_AlwaysUseWindowPadding |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    return open;
}

// The pop counts must match begin_panel's pushes: three style values and two colours.
void end_panel() {
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

// Stores the last item's screen rectangle under `label`. A later call with the same label
// overwrites it, so each entry holds the most recent widget of that name.
void remember_widget(ConsoleMemory& memory, const char* label) {
    memory.widget_rects[label] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// Records the rectangle of the widget about to be drawn: it starts at the cursor, is as wide as
// CalcItemWidth (which honours a preceding SetNextItemWidth) and is one frame high. Call it after
// SetNextItemWidth and before the widget.
void remember_next_frame(std::map<std::string, WidgetRect>& rects, const char* label) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    rects[label] = {at, {at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()}};
}

void calibration_pattern_combo(const App& app, AppRequests& asks,
                               std::map<std::string, WidgetRect>& rects) {
    ImGui::SetNextItemWidth(widget::combo_width(CALIBRATION_COMBO_WIDTH, pattern_labels));
    remember_next_frame(rects, "calibration image");
    if (widget::begin_combo("##calibration image", app.sources.calibration_label.c_str())) {
        for (std::size_t i = 0; i < pattern_labels.size(); ++i) {
            const std::string label(pattern_labels[i]);
            // A built-in pattern is ticked only while no image file is shown and its label equals
            // the current calibration label.
            const bool shown =
                !app.sources.calibration_image && label == app.sources.calibration_label;
            // Patterns are requested by their index in pattern_labels.
            if (ImGui::Selectable(label.c_str(), shown))
                asks.ask(&App::show_pattern, i);
        }
        // Loaded images stay on offer after another picture is chosen.
        const std::vector<std::filesystem::path> images = app.sources.calibration_images;
        for (std::size_t i = 0; i < images.size(); ++i) {
            // Two files can share a display name, so the index keeps their Selectable IDs apart.
            ImGui::PushID(static_cast<int>(i));
            const std::string label = display_file_name(images[i]);
            if (ImGui::Selectable(label.c_str(), app.sources.calibration_image == images[i]))
                asks.ask(LOAD_CALIBRATION_IMAGE_FILE, images[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

namespace {

// The tab-bar button: an amber icon and a light label, highlighted while selected.
bool tab_button(const char* label, TabIcon icon, bool selected) {
    // The button's width is the padding, icon, gap and label, and its height is the taller of icon
    // and text plus padding. With a padding of 8 × 4, a 16-point icon, a gap of 6 and a 40 × 16
    // label, it is 78 × 24.
    const ImVec2 text = ImGui::CalcTextSize(label);
    const ImVec2 padding = TAB_PADDING;
    const ImVec2 size{padding.x * 2 + TAB_ICON_SIZE + TAB_ICON_GAP + text.x,
                      std::max(text.y, TAB_ICON_SIZE) + padding.y * 2};
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The label scopes the shared id "tab", so each tab gets its own ID.
    ImGui::PushID(label);
    const bool clicked = ImGui::InvisibleButton("tab", size);
    ImGui::PopID();
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const ImVec2 max{min.x + size.x, min.y + size.y};
    // Selection takes precedence over hover, so a selected tab looks the same when hovered.
    if (selected)
        list.AddRectFilled(min, max, FAINT_BACKGROUND, TAB_ROUNDING);
    else if (ImGui::IsItemHovered())
        list.AddRectFilled(min, max, TAB_HOVER_FILL, TAB_ROUNDING);
    // The icon and the label are each centred vertically in the button.
    const float icon_top = min.y + (size.y - TAB_ICON_SIZE) * 0.5f;
    draw_tab_icon(list, icon, {min.x + padding.x, icon_top},
                  {min.x + padding.x + TAB_ICON_SIZE, icon_top + TAB_ICON_SIZE});
    list.AddText(
        {min.x + padding.x + TAB_ICON_SIZE + TAB_ICON_GAP, min.y + (size.y - text.y) * 0.5f},
        TAB_LABEL, label);
    return clicked;
}

// Must follow the width formula in tab_button, because the right-aligned Minimize and Exit buttons
// are placed with it.
float tab_button_width(const char* label) {
    return TAB_PADDING.x * 2 + TAB_ICON_SIZE + TAB_ICON_GAP + ImGui::CalcTextSize(label).x;
}

// Export with the warp grid and dialect chosen in the submenu beside it.
void mpcdi_entries(const App& app, AppRequests& asks) {
    if (ImGui::MenuItem("Import MPCDI\xe2\x80\xa6"))
        asks.ask(&App::import_mpcdi);
    if (ImGui::MenuItem("Export MPCDI\xe2\x80\xa6"))
        asks.ask(&App::export_mpcdi);
    // The options submenu edits a copy of app.mpcdi_options. The copy is sent back on every frame
    // the submenu is open, whether or not it changed.
    if (!ImGui::BeginMenu("MPCDI options"))
        return;
    mpcdi::ExportOptions options = app.mpcdi_options;
    using mpcdi::Dialect;
    using mpcdi::WarpGrid;
    if (ImGui::MenuItem("32 \xc3\x97 32 warp grid", nullptr, options.grid == WarpGrid::Grid32))
        options.grid = WarpGrid::Grid32;
    if (ImGui::MenuItem("Dense warp grid (every 4th pixel)", nullptr,
                        options.grid == WarpGrid::Dense))
        options.grid = WarpGrid::Dense;
    separator_band();
    if (ImGui::MenuItem("Version 1.0", nullptr, options.dialect == Dialect::Version1))
        options.dialect = Dialect::Version1;
    if (ImGui::MenuItem("Version 2.0", nullptr, options.dialect == Dialect::Version2))
        options.dialect = Dialect::Version2;
    ImGui::EndMenu();
    asks.ask(&App::set_mpcdi_options, options);
}

// Shared by the File menu and the Load/Save popup, so both offer the same entries. save_project's
// flag is true only for "Save as".
void file_entries(const App& app, AppRequests& asks, framework::Context& context) {
    if (ImGui::MenuItem("Open\xe2\x80\xa6   Ctrl+O"))
        asks.ask(&App::open_project);
    if (ImGui::MenuItem("Save   Ctrl+S"))
        asks.ask(&App::save_project, false);
    if (ImGui::MenuItem("Save as\xe2\x80\xa6"))
        asks.ask(&App::save_project, true);
    separator_band();
    mpcdi_entries(app, asks);
    separator_band();
    // Exit asks the framework context to close instead of going through an App operation.
    if (ImGui::MenuItem("Exit"))
        context.send_close();
}

// A checkbox over one correction switch; true when clicked.
bool correction_checkbox(const char* label, const App& app, AppRequests& asks, SourceKind kind) {
    // The switch is indexed by the SourceKind's numeric value. A local copy is edited because
    // `app` is read-only.
    bool on = app.run.correction_on[static_cast<std::size_t>(kind)];
    if (!widget::checkbox(label, &on))
        return false;
    asks.ask(&App::set_correction, kind, on);
    return true;
}

const char* outputs_label(const App& app) {
    // Shared by the Warping menu and the alignment bar, so their wording matches.
    return app.run.outputs_active ? "Stop outputs" : "Start outputs";
}

ImU32 warping_colour(WarpingStatus status) {
    // Enabled leaves the switch and falls through to the green return.
    switch (status) {
        case WarpingStatus::Disabled:
            return RED_TEXT;
        case WarpingStatus::Starting:
        case WarpingStatus::Bypassed:
            return ACCENT_COLOUR;
        case WarpingStatus::Enabled:
            break;
    }
    return GREEN_TEXT;
}

// "{mode}  {status}" as one clickable label; true when clicked.
bool warping_status_label(const char* id, const std::string& mode, WarpingStatus status,
                          float right) {
    // Right-aligns the text so it ends at `right`: a 150-point text with `right` at 900 starts at
    // 750. An invisible button covers the whole text for clicks. The mode is drawn in grey and the
    // status word in its own colour.
    const std::string word(warping_status_text(status));
    const std::string text = mode + "  " + word;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    ImGui::SetCursorPosX(right - size.x);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, size);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const std::string prefix = mode + "  ";
    list.AddText(pos, GREY_TEXT, prefix.c_str());
    list.AddText({pos.x + ImGui::CalcTextSize(prefix.c_str()).x, pos.y}, warping_colour(status),
                 word.c_str());
    return clicked;
}

void draw_menu_bar(const App& app, AppRequests& asks, framework::Context& context,
                   const Fonts& fonts, ConsoleMemory& memory, float width) {
    ImGui::SetCursorPos({0.0f, 0.0f});
    if (!begin_panel("##menu bar", {width, MENU_BAR_HEIGHT}, PANEL_FILL, MENU_BAR_MARGIN,
                     ImGuiWindowFlags_MenuBar)) {
        // begin_panel has pushed its style either way, so end_panel is still needed here.
        end_panel();
        return;
    }
    if (ImGui::BeginMenuBar()) {
        // The File title's rectangle is built by hand from the cursor, the text width and the full
        // bar height, before the menu is begun.
        const ImVec2 file_at = ImGui::GetCursorScreenPos();
        memory.widget_rects["File"] = {
            file_at, {file_at.x + ImGui::CalcTextSize("File").x, file_at.y + MENU_BAR_HEIGHT}};
        if (begin_menu("File")) {
            file_entries(app, asks, context);
            ImGui::EndMenu();
        }
        if (begin_menu("View")) {
            if (ImGui::MenuItem("Info", nullptr, app.console.console_tab == ConsoleTab::Info))
                asks.ask(&App::show_console_tab, ConsoleTab::Info);
            if (ImGui::MenuItem("Displays", nullptr,
                                app.console.console_tab == ConsoleTab::Displays))
                asks.ask(&App::show_console_tab, ConsoleTab::Displays);
            if (ImGui::MenuItem("Settings", nullptr,
                                app.console.console_tab == ConsoleTab::Settings))
                asks.ask(&App::show_console_tab, ConsoleTab::Settings);
            if (ImGui::MenuItem("Refresh displays"))
                asks.ask(&App::refresh_displays);
            ImGui::EndMenu();
        }
        if (begin_menu("Warping")) {
            if (ImGui::MenuItem("Configure alignment   F3"))
                asks.ask(&App::enter_alignment);
            if (ImGui::MenuItem("Auto-align with camera\xe2\x80\xa6"))
                asks.ask(&App::open_auto_align);
            if (ImGui::MenuItem("Desktop warping", nullptr, app.run.desktop_warping.has_value()))
                asks.ask(&App::toggle_desktop_warping);
            if (ImGui::MenuItem("Window warping", nullptr, app.window_warping_on()))
                asks.ask(&App::toggle_window_warping);
            // A checkbox does not close the menu the way a MenuItem does, so the popup is closed
            // when the checkbox changes.
            if (correction_checkbox("Calibration image warping", app, asks,
                                    SourceKind::CalibrationImage))
                ImGui::CloseCurrentPopup();
            separator_band();
            if (ImGui::MenuItem(outputs_label(app)))
                asks.ask(&App::toggle_outputs);
            ImGui::EndMenu();
        }
        if (begin_menu("Help")) {
            if (ImGui::MenuItem("Controls and shortcuts"))
                asks.ask(&App::set_help_open, true);
            ImGui::EndMenu();
        }
        // The two statuses are laid out from the right edge. Window warping ends at `right`, and
        // Desktop warping ends MENU_STATUS_GAP before the Window text starts. window_text is built
        // the same way warping_status_label builds its label, so the two widths agree.
        ImGui::PushFont(fonts.small);
        const float right = ImGui::GetWindowContentRegionMax().x;
        const std::string window_text =
            "Window warping  " + std::string(warping_status_text(app.window_warping_status()));
        const float window_width = ImGui::CalcTextSize(window_text.c_str()).x;
        ImGui::SameLine();
        // Centres the label vertically in the bar, (bar height − line height) / 2 from the top.
        ImGui::SetCursorPosY((MENU_BAR_HEIGHT - ImGui::GetTextLineHeight()) * 0.5f);
        if (warping_status_label("##desktop warping status", "Desktop warping",
                                 app.desktop_warping_status(),
                                 right - window_width - MENU_STATUS_GAP))
            asks.ask(&App::toggle_desktop_warping);
        ImGui::SameLine();
        ImGui::SetCursorPosY((MENU_BAR_HEIGHT - ImGui::GetTextLineHeight()) * 0.5f);
        if (warping_status_label("##window warping status", "Window warping",
                                 app.window_warping_status(), right))
            asks.ask(&App::toggle_window_warping);
        ImGui::PopFont();
        ImGui::EndMenuBar();
    }
    end_panel();
}

void draw_tab_bar(const App& app, AppRequests& asks, framework::Context& context,
                  ConsoleMemory& memory, float width) {
    ImGui::SetCursorPos({0.0f, MENU_BAR_HEIGHT});
    // The return value is not checked because end_panel runs either way.
    begin_panel("##tab bar", {width, TAB_BAR_HEIGHT}, RAISED_FILL, TAB_BAR_MARGIN);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {TAB_SPACING, 0.0f});
    if (tab_button("Load/Save", TabIcon::LoadSave, false)) {
        // Below the button, as a menu opens below its title.
        ImGui::SetNextWindowPos({ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y});
        ImGui::OpenPopup("load save");
    }
    remember_widget(memory, "Load/Save");
    // The popup lays out with the console's spacing, exactly as the File menu does.
    ImGui::PopStyleVar();
    if (begin_menu_popup("load save")) {
        file_entries(app, asks, context);
        ImGui::EndPopup();
    }
    // Restores the tab spacing for the remaining tabs.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {TAB_SPACING, 0.0f});
    ImGui::SameLine();
    // Each page tab is highlighted while its page is shown. It records its rectangle under its
    // label and leaves the cursor on the same line for the next tab.
    const auto page_tab = [&](const char* label, TabIcon icon, ConsoleTab tab) {
        if (tab_button(label, icon, app.console.console_tab == tab))
            asks.ask(&App::show_console_tab, tab);
        remember_widget(memory, label);
        ImGui::SameLine();
    };
    page_tab("Info", TabIcon::Info, ConsoleTab::Info);
    page_tab("Displays", TabIcon::Displays, ConsoleTab::Displays);
    page_tab("Settings", TabIcon::Settings, ConsoleTab::Settings);
    // Help stays highlighted while the help window is open. Clicking it only opens the window; the
    // window's own close button hides it.
    if (tab_button("Help", TabIcon::Help, app.console.help_open))
        asks.ask(&App::set_help_open, true);

    const float right = ImGui::GetWindowContentRegionMax().x;
    const float exit_width = tab_button_width("Exit");
    const float minimize_width = tab_button_width("Minimize");
    // SameLine's position counts from the window's left edge. Exit starts at right minus its
    // width, and Minimize starts TAB_SPACING before that. With `right` at 1000, Exit 70 wide,
    // Minimize 100 wide and a spacing of 8, Minimize starts at 822 and Exit at 930.
    ImGui::SameLine(right - exit_width - TAB_SPACING - minimize_width);
    if (tab_button("Minimize", TabIcon::Minimize, false))
        context.minimize_root();
    ImGui::SameLine(right - exit_width);
    if (tab_button("Exit", TabIcon::Exit, false))
        context.send_close();
    ImGui::PopStyleVar();
    end_panel();
}

// Lays items out from left to right: the output state, the project name with " *" while unsaved,
// then the remote line and the status line only when present, each after a rule.
void draw_status_bar(const App& app, const Fonts& fonts, ImVec2 origin, float width) {
    ImGui::SetCursorPos(origin);
    begin_panel("##status bar", {width, STATUS_BAR_HEIGHT}, PANEL_FILL, STATUS_BAR_MARGIN);
    ImGui::PushFont(fonts.small);
    // The banner is lit while aligning or while outputs run.
    const bool lit = app.alignment.alignment_active || app.run.outputs_active;
    text_coloured(lit ? ACCENT_COLOUR : GREY_TEXT, std::string(banner_text(app.output_state())));
    vertical_separator(STATUS_RULE_SPACING);
    text_coloured(GREY_TEXT, app.project_name() + (app.unsaved() ? " *" : ""));
    if (app.remote.running) {
        vertical_separator(STATUS_RULE_SPACING);
        text_coloured(GREY_TEXT, remote_status_line(app.remote));
    }
    if (app.console.status) {
        vertical_separator(STATUS_RULE_SPACING);
        text_coloured(app.console.status_is_error ? ERROR_TEXT : GREY_TEXT, *app.console.status);
    }
    ImGui::PopFont();
    end_panel();
}

// The width of a source combo box of `points`, widened where the font needs it.
float source_combo_width(float points) {
    return widget::combo_width(points, source_kind_labels);
}

bool source_combo(const char* id, const App& app, AppRequests& asks, float width,
                  ConsoleMemory& memory) {
    ImGui::SetNextItemWidth(source_combo_width(width));
    // `id + 2` drops the leading "##" so the rectangle is keyed by the bare name, e.g. "##output
    // source" becomes "output source". Every id passed here must therefore start with "##".
    remember_next_frame(memory.widget_rects, id + 2);
    bool chosen = false;
    if (widget::begin_combo(
            id, source_kind_labels[static_cast<std::size_t>(app.sources.source_kind)].data())) {
        for (std::size_t i = 0; i < source_kind_labels.size(); ++i) {
            const auto kind = static_cast<SourceKind>(i);
            // Only a kind different from the current one counts. Picking the current entry sends
            // nothing, and the function returns false.
            if (ImGui::Selectable(source_kind_labels[i].data(), kind == app.sources.source_kind) &&
                kind != app.sources.source_kind) {
                asks.ask(&App::set_source_kind, kind);
                chosen = true;
            }
        }
        ImGui::EndCombo();
    }
    return chosen;
}

// The bar's left side holds the accent button and, outside alignment, a warping toggle. Its right
// side holds, from right to left, Outputs, Blackout, and then either a note or the source combo.
void draw_alignment_bar(const App& app, AppRequests& asks, ConsoleMemory& memory, ImVec2 origin,
                        float width) {
    ImGui::SetCursorPos(origin);
    begin_panel("##alignment bar", {width, ALIGNMENT_BAR_HEIGHT}, RAISED_FILL,
                ALIGNMENT_BAR_MARGIN);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(ACCENT_COLOUR));
    const char* accent =
        app.alignment.alignment_active ? "Esc  Exit alignment" : "Configure alignment";
    // The button is at least ACCENT_BUTTON_MIN_SIZE.x wide, and wider when the text plus padding
    // needs more room.
    const float accent_width =
        std::max(ACCENT_BUTTON_MIN_SIZE.x, ImGui::CalcTextSize(accent).x + ACCENT_BUTTON_PADDING);
    if (widget::button(accent, {accent_width, ACCENT_BUTTON_MIN_SIZE.y})) {
        if (app.alignment.alignment_active)
            asks.ask(&App::exit_alignment);
        else
            asks.ask(&App::enter_alignment);
    }
    ImGui::PopStyleColor();
    // Recorded under whichever label is shown, so the rectangle's key changes with the mode.
    remember_widget(memory, accent);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("F3 opens alignment. Esc returns here.");
    ImGui::SameLine();
    // Frame-high widgets are centred against the taller accent button. With a 40-point button and
    // 24-point frames, they sit 8 points lower.
    const float row_y =
        ImGui::GetCursorPosY() + (ACCENT_BUTTON_MIN_SIZE.y - ImGui::GetFrameHeight()) * 0.5f;
    ImGui::SetCursorPosY(row_y);
    if (!app.alignment.alignment_active) {
        // The desktop switch is offered when desktop warping is on, whatever the source, or when
        // the source is not window capture. Only window capture with desktop warping off offers
        // the window switch.
        const bool desktop =
            app.run.desktop_warping || app.sources.source_kind != SourceKind::WindowCapture;
        const bool on = desktop ? app.run.desktop_warping.has_value() : app.window_warping_on();
        const std::string label = std::string(on ? "Disable" : "Enable") + " " +
                                  (desktop ? "Desktop" : "Window") + " warping";
        if (widget::button(label.c_str())) {
            if (desktop)
                asks.ask(&App::toggle_desktop_warping);
            else
                asks.ask(&App::toggle_window_warping);
        }
    }

    // Right part, laid out from the right edge.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const char* outputs = outputs_label(app);
    const char* blackout = app.run.blackout ? "Restore light" : "Blackout";
    const float outputs_width = ImGui::CalcTextSize(outputs).x + style.FramePadding.x * 2;
    const float blackout_width = ImGui::CalcTextSize(blackout).x + style.FramePadding.x * 2;
    // Starts the middle item one item spacing left of Blackout. The branches below then move it
    // further left by the middle item's own width.
    float x = right - outputs_width - style.ItemSpacing.x - blackout_width - style.ItemSpacing.x;
    if (app.run.desktop_warping) {
        x -= ImGui::CalcTextSize("Warped desktops").x;
        ImGui::SameLine(x);
        // Plain text has no frame, so it is lowered by the frame padding to line up with the
        // buttons' text.
        ImGui::SetCursorPosY(row_y + style.FramePadding.y);
        ImGui::TextUnformatted("Warped desktops");
    } else if (!app.alignment.alignment_active) {
        x -= source_combo_width(BAR_SOURCE_COMBO_WIDTH);
        ImGui::SameLine(x);
        ImGui::SetCursorPosY(row_y);
        // Choosing another source from this bar also opens the Settings tab.
        if (source_combo("##output source", app, asks, BAR_SOURCE_COMBO_WIDTH, memory))
            asks.ask(&App::show_console_tab, ConsoleTab::Settings);
    }
    ImGui::SameLine(right - outputs_width - style.ItemSpacing.x - blackout_width);
    ImGui::SetCursorPosY(row_y);
    // Blackout can only be toggled while outputs run.
    ImGui::BeginDisabled(!app.run.outputs_active);
    if (widget::button(blackout))
        asks.ask(&App::toggle_blackout);
    // Recorded under the label shown, which changes with the blackout state.
    remember_widget(memory, blackout);
    ImGui::EndDisabled();
    ImGui::SameLine(right - outputs_width);
    ImGui::SetCursorPosY(row_y);
    if (widget::button(outputs))
        asks.ask(&App::toggle_outputs);
    remember_widget(memory, outputs);
    end_panel();
}

void heading(const Fonts& fonts, const char* text) {
    ImGui::PushFont(fonts.heading);
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

void weak_label(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(GREY_TEXT));
    // The text goes through "%s" so it is never read as a format string.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void draw_calibration_chooser(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    calibration_pattern_combo(app, asks, memory.widget_rects);
    ImGui::SameLine();
    // Uses the overload with no arguments, not the one that loads a named file.
    if (widget::button("Load image\xe2\x80\xa6"))
        asks.ask(CHOOSE_CALIBRATION_IMAGE);
}

// The fit mode, the canvas's size in pixels and where it comes from.
void draw_content_canvas(const App& app, AppRequests& asks, const Fonts& fonts,
                         ConsoleMemory& memory) {
    heading(fonts, "Content canvas");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Fit");
    ImGui::SameLine();
    // The fit mode's numeric value indexes fit_mode_labels.
    const auto fit = static_cast<std::size_t>(app.project.layout.fit);
    ImGui::SetNextItemWidth(widget::combo_width(COMBO_WIDTH, fit_mode_labels));
    remember_next_frame(memory.widget_rects, "fit mode");
    if (widget::begin_combo("##fit mode", fit_mode_labels[fit].data())) {
        for (std::size_t i = 0; i < fit_mode_labels.size(); ++i) {
            if (ImGui::Selectable(fit_mode_labels[i].data(), i == fit))
                asks.ask(&App::set_fit_mode, static_cast<FitMode>(i));
            // Each entry is recorded as "fit " followed by its label, and only while the list is
            // open.
            remember_widget(memory,
                            (std::string("fit ") + std::string(fit_mode_labels[i])).c_str());
        }
        ImGui::EndCombo();
    }
    // With a canvas set, its sides can be dragged; without one, the canvas is the source's own
    // size.
    if (const std::optional<ContentCanvas> canvas = app.project.layout.canvas) {
        int width = static_cast<int>(canvas->width);
        int height = static_cast<int>(canvas->height);
        const int limit = static_cast<int>(MAX_CANVAS_SIDE);
        ImGui::SetNextItemWidth(CANVAS_SIDE_WIDTH);
        // Each side is dragged between 1 and MAX_CANVAS_SIDE pixels.
        const bool wide = widget::drag_int("##canvas width", &width, 1.0f, 1, limit, "%d px");
        remember_widget(memory, "canvas width");
        ImGui::SameLine();
        ImGui::TextUnformatted("\xc3\x97");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(CANVAS_SIDE_WIDTH);
        const bool high = widget::drag_int("##canvas height", &height, 1.0f, 1, limit, "%d px");
        remember_widget(memory, "canvas height");
        // A change to either side sends the whole canvas. Values below 1 become 1 before the cast
        // to unsigned.
        if (wide || high)
            asks.ask(&App::set_canvas,
                     ContentCanvas{static_cast<std::uint32_t>(std::max(width, 1)),
                                   static_cast<std::uint32_t>(std::max(height, 1))});
        ImGui::SameLine();
        // Sending an empty canvas returns it to the source's own size.
        if (widget::button("Source's own size"))
            asks.ask(&App::set_canvas, std::nullopt);
    } else {
        weak_label("The canvas is the source's own size, so every fit shows it alike.");
    }
    // Offered whether or not a canvas is set.
    if (widget::button("Use the source's size"))
        asks.ask(&App::canvas_from_source);
}

void draw_settings_tab(const App& app, AppRequests& asks, const Fonts& fonts,
                       ConsoleMemory& memory) {
    // Draws the sections in order: source, content canvas, warping and remote control. When
    // desktop warping is on, it takes the place of the source choice in both the source and
    // warping sections.
    heading(fonts, "Projection source");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Source");
    ImGui::SameLine();
    source_combo("##settings source", app, asks, COMBO_WIDTH, memory);
    separator_band();
    if (app.run.desktop_warping) {
        weak_label("Each assigned projector shows its own warped desktop.");
    } else if (app.sources.source_kind == SourceKind::CalibrationImage) {
        draw_calibration_chooser(app, asks, memory);
    } else {
        draw_source_picker(app, asks, memory);
        // Shows Start or Stop, whichever matches live_capture's state.
        if (!app.sources.live_capture) {
            if (widget::button("Start capture"))
                asks.ask(&App::start_live_capture);
        } else if (widget::button("Stop capture")) {
            asks.ask(&App::stop_live_capture);
        }
        text_coloured(GREY_TEXT, app.live_source_line());
    }
    ImGui::Spacing();
    draw_content_canvas(app, asks, fonts, memory);
    ImGui::Spacing();
    heading(fonts, "Warping");
    // The warping section checks desktop warping first, then shows the window switch for window
    // capture, and for each other source a correction checkbox for that kind.
    if (app.run.desktop_warping) {
        if (widget::button("Disable Desktop warping"))
            asks.ask(&App::toggle_desktop_warping);
    } else if (app.sources.source_kind == SourceKind::WindowCapture) {
        const char* label =
            app.window_warping_on() ? "Disable Window warping" : "Enable Window warping";
        if (widget::button(label))
            asks.ask(&App::toggle_window_warping);
    } else if (app.sources.source_kind == SourceKind::DesktopCapture) {
        correction_checkbox("Correct captured desktop", app, asks, SourceKind::DesktopCapture);
    } else if (app.sources.source_kind == SourceKind::VideoInput) {
        correction_checkbox("Correct video input", app, asks, SourceKind::VideoInput);
    } else {
        correction_checkbox("Correct calibration image", app, asks, SourceKind::CalibrationImage);
    }
    ImGui::Spacing();
    heading(fonts, "Remote control");
    draw_remote_settings(app, asks, memory.remote);
}

void draw_info_tab(const App& app, const Fonts& fonts) {
    heading(fonts, "Info");
    // EndTable is called only when BeginTable returned true, as ImGui requires.
    if (!ImGui::BeginTable("info", 2))
        return;
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, INFO_NAME_COLUMN_WIDTH);
    const auto row = [](const char* name, const std::string& value) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(name);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(value.c_str());
    };
    // Counts the outputs whose enabled flag is set.
    const auto enabled = std::count_if(app.project.outputs.begin(), app.project.outputs.end(),
                                       [](const Output& o) { return o.enabled; });
    row("Company", "Nembrant Dirorazez");
    row("Application", "Lumivane " + std::string(LUMIVANE_VERSION));
    row("Displays", std::to_string(app.displays.displays.size()));
    row("Enabled projectors", std::to_string(enabled));
    row("Source", app.live_source_line());
    // Blackout is checked before Active, so a blacked-out run reads Blackout.
    row("Outputs", app.run.blackout ? "Blackout" : app.run.outputs_active ? "Active" : "Stopped");
    ImGui::EndTable();
    draw_remote_requests(app);
}

void draw_displays_header(const App& app, AppRequests& asks) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(("Configuration \xc2\xb7 " + app.project_name()).c_str());
    // Right-aligns the button by its text width plus the frame padding on both sides.
    const float button =
        ImGui::CalcTextSize("Refresh displays").x + ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - button);
    if (widget::button("Refresh displays"))
        asks.ask(&App::refresh_displays);
}

}  // namespace

void draw_console(const App& app, AppRequests& asks, framework::Context& context,
                  const Fonts& fonts, ConsoleMemory& memory) {
    // Stacks full-width panels from top to bottom: menu bar, tab bar, central page, alignment bar
    // and status bar. The last two are placed from the window's bottom edge.
    framework::begin_full_window("console", PANEL_FILL, {0.0f, 0.0f});
    // The console's item spacing applies to every panel below and is popped at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, CONSOLE_ITEM_SPACING);
    const ImVec2 size = ImGui::GetWindowSize();
    draw_menu_bar(app, asks, context, fonts, memory, size.x);
    draw_tab_bar(app, asks, context, memory, size.x);
    const float central_top = MENU_BAR_HEIGHT + TAB_BAR_HEIGHT;
    const float status_top = size.y - STATUS_BAR_HEIGHT;
    // With a window 800 high, a status bar of 30 and an alignment bar of 50, the status bar starts
    // at 770 and the alignment bar at 720.
    const float alignment_top = status_top - ALIGNMENT_BAR_HEIGHT;

    ImGui::SetCursorPos({0.0f, central_top});
    // std::max keeps the central panel at least 1 high when the window is too short for all the
    // bars.
    begin_panel("##central", {size.x, std::max(1.0f, alignment_top - central_top)}, PANEL_FILL,
                CENTRAL_MARGIN);
    // The tab switches only the central page; the bars around it are drawn whatever the tab.
    switch (app.console.console_tab) {
        case ConsoleTab::Displays:
            draw_displays_header(app, asks);
            draw_displays_tab(app, asks, fonts);
            break;
        case ConsoleTab::Settings:
            draw_settings_tab(app, asks, fonts, memory);
            break;
        case ConsoleTab::Info:
            draw_info_tab(app, fonts);
            break;
    }
    end_panel();

    // The bars are drawn after the central panel, at positions computed from the window height.
    draw_alignment_bar(app, asks, memory, {0.0f, alignment_top}, size.x);
    draw_status_bar(app, fonts, {0.0f, status_top}, size.x);
    ImGui::PopStyleVar();
    framework::end_full_window();
}

void draw_help_window(const App& app, AppRequests& asks) {
    // With ImGuiCond_Always, a height of 0 makes ImGui fit the height to the contents on every
    // frame.
    ImGui::SetNextWindowSize({HELP_WINDOW_WIDTH, 0.0f}, ImGuiCond_Always);
    bool open = app.console.help_open;
    const bool shown =
        ImGui::Begin("Controls and shortcuts", &open, ImGuiWindowFlags_NoSavedSettings);
    // The close button clears `open`. The close request is sent, and the window still ends
    // normally this frame.
    if (!open)
        asks.ask(&App::set_help_open, false);
    if (!shown) {
        // End is still needed when Begin returned false, for example while the window is
        // collapsed.
        ImGui::End();
        return;
    }
    weak_label(
        "Right-click a display to assign a projector. Configure alignment opens the pattern on the "
        "physical display.");
    ImGui::Separator();
    // The two key labels come from the app's shortcuts. Their c_str() pointers stay valid because
    // the strings live until the function returns.
    const auto [bypass_keys, stop_keys] = shortcut_labels(app.shortcuts);
    const char* rows[][2] = {
        {"F3", "Configure alignment"},
        {"D / I", "Toggle the alignment window / on-screen info"},
        {"C", "Center the alignment window on the projector"},
        {"P", "Show or hide each projector's number and name"},
        {"N / F12", "Select the next projector in Geometry / Blending"},
        {"F10 / M", "Switch geometry and blending / edit the mask"},
        {"F5\xe2\x80\x93"
         "F8",
         "Increase or decrease horizontal and vertical mesh density"},
        {"Left / right drag", "Move a handle normally / finely"},
        {"H / V / A + drag", "Move a row / column / all points"},
        {"Arrows", "Select the next control point"},
        {"Ctrl + arrows", "Move one pixel. Add Shift for ten."},
        {"Esc", "Close alignment"},
        {bypass_keys.c_str(), "Toggle corrections for the selected source"},
        {stop_keys.c_str(), "Stop projection and alignment"},
    };
    if (ImGui::BeginTable("controls", 2)) {
        ImGui::TableSetupColumn("keys", ImGuiTableColumnFlags_WidthFixed, HELP_KEYS_COLUMN_WIDTH);
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row[0]);
            ImGui::TableNextColumn();
            // Descriptions wrap within the second column.
            ImGui::TextWrapped("%s", row[1]);
        }
        ImGui::EndTable();
    }
    ImGui::End();
}

}  // namespace lumivane
