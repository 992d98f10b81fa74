// The Displays tab: the displays drawn to scale as cards, their context menu, and the source
// pickers of the Settings tab.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "console/console.h"

namespace lumivane {
namespace {

// A dashed rectangle outline: 4-point dashes with 3-point gaps.
void dashed_rect(ImDrawList& list, ImVec2 min, ImVec2 max, ImU32 colour) {
    // Each side runs its own dash pattern from its starting corner, so the four sides are dashed
    // independently.
    const auto dashed_line = [&](ImVec2 a, ImVec2 b) {
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        // A zero-length side is skipped because the direction below divides by the length.
        if (length <= 0.0f)
            return;
        const ImVec2 d{(b.x - a.x) / length, (b.y - a.y) / length};
        // The last dash is clipped to the side's length, so no dash runs past the corner.
        for (float t = 0.0f; t < length; t += DASH_PERIOD) {
            const float e = std::min(t + DASH_LENGTH, length);
            list.AddLine({a.x + d.x * t, a.y + d.y * t}, {a.x + d.x * e, a.y + d.y * e}, colour,
                         1.0f);
        }
    };
    dashed_line(min, {max.x, min.y});
    dashed_line({max.x, min.y}, max);
    dashed_line(max, {min.x, max.y});
    dashed_line({min.x, max.y}, min);
}

// The App is read-only here: every action is queued through `asks`. Most entries are enabled only
// while outputs are off. Alignment can also be configured while outputs run, provided the display
// already has a projector.
void display_context_menu(const App& app, AppRequests& asks, const DisplayInfo& display) {
    const auto projector = app.projector_of(display.id);
    const bool outputs_off = !app.run.outputs_active;
    if (ImGui::MenuItem("Configure alignment", nullptr, false,
                        projector.has_value() || outputs_off)) {
        asks.ask(&App::select_display, display.id);
        asks.ask(&App::enter_alignment);
    }
    if (!projector) {
        if (ImGui::MenuItem("Assign projector", nullptr, false, outputs_off))
            asks.ask(&App::ensure_output_for_display, display.id);
        // Lists every output of the project, so an output can be moved onto this display from
        // wherever it is now.
        if (outputs_off && ImGui::BeginMenu("Move existing projector here")) {
            for (std::size_t i = 0; i < app.project.outputs.size(); ++i) {
                // Pushes the index as the ID, so outputs that share a name still get distinct menu
                // items.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::MenuItem(app.project.outputs[i].name.c_str()))
                    asks.ask(&App::move_output_to_display, i, display.id);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        // A display without a projector has nothing to enable or remove, so the menu ends here.
        return;
    }
    // The checkbox edits a local copy. The change reaches the project only through the queued
    // request, and the popup closes once it is asked.
    bool enabled = app.project.outputs[*projector].enabled;
    if (widget::checkbox("Enable projector", &enabled)) {
        asks.ask(&App::set_output_enabled, *projector, enabled);
        ImGui::CloseCurrentPopup();
    }
    // Removal also waits until no alignment is active, besides requiring outputs to be off.
    if (ImGui::MenuItem("Remove projector", nullptr, false,
                        outputs_off && !app.alignment.alignment_active)) {
        asks.ask(&App::remove_projector, *projector);
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

// Fits the bounding box of all displays into the area at one uniform scale, centred, and insets
// each card by CARD_INSET. The result has one card per display, in the same order. For example,
// two 1920 x 1080 displays at (0,0) and (1920,0) in an 800 x 400 area from (0,0) give a box of
// 3840 x 1080. The scale is then min(800/3840, 400/1080) = 0.2083, and the first card is centred
// at (200, 200) with a half-size of (200, 112.5) before the inset.
std::vector<CardRect> display_map_cards(const std::vector<DisplayInfo>& displays, ImVec2 area_min,
                                        ImVec2 area_max) {
    std::vector<CardRect> cards;
    // An empty list or a degenerate area yields no cards, and callers then draw none.
    if (displays.empty() || area_max.x <= area_min.x || area_max.y <= area_min.y)
        return cards;
    // The box starts at the first display and grows to cover the rest, so negative desktop
    // coordinates are handled.
    float box_left = static_cast<float>(displays.front().left);
    float box_top = static_cast<float>(displays.front().top);
    float box_right = box_left;
    float box_bottom = box_top;
    for (const auto& d : displays) {
        box_left = std::min(box_left, static_cast<float>(d.left));
        box_top = std::min(box_top, static_cast<float>(d.top));
        box_right = std::max(box_right, static_cast<float>(d.left) + static_cast<float>(d.width));
        box_bottom = std::max(box_bottom, static_cast<float>(d.top) + static_cast<float>(d.height));
    }
    // Clamped to at least 1 so that zero-sized displays cannot make the scale divide by zero.
    const float box_width = std::max(1.0f, box_right - box_left);
    const float box_height = std::max(1.0f, box_bottom - box_top);
    const float scale =
        std::min((area_max.x - area_min.x) / box_width, (area_max.y - area_min.y) / box_height);
    const ImVec2 area_centre{(area_min.x + area_max.x) * 0.5f, (area_min.y + area_max.y) * 0.5f};
    const ImVec2 box_centre{(box_left + box_right) * 0.5f, (box_top + box_bottom) * 0.5f};
    for (const auto& d : displays) {
        const ImVec2 centre{(d.left + d.width * 0.5f - box_centre.x) * scale + area_centre.x,
                            (d.top + d.height * 0.5f - box_centre.y) * scale + area_centre.y};
        // When a display is small at this scale, the inset can make the half-size negative, and
        // the card's min then exceeds its max.
        const ImVec2 half{d.width * scale * 0.5f - CARD_INSET,
                          d.height * scale * 0.5f - CARD_INSET};
        cards.push_back(
            {{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}});
    }
    return cards;
}

// Builds three lines: the label, with " (Primary)" for the primary display; the position; and the
// resolution. For example, the first line reads "Main (Primary)", followed by "Position  0, 0".
std::string display_card_text(const DisplayInfo& display) {
    return display.label + (display.primary ? " (Primary)" : "") + "\nPosition  " +
           std::to_string(display.left) + ", " + std::to_string(display.top) + "\nResolution  " +
           std::to_string(display.width) + " \xc3\x97 " + std::to_string(display.height);
}

// No projector takes precedence. Otherwise a disabled projector shows as disabled rather than by
// name.
std::string display_card_projector_line(const App& app, const DisplayInfo& display) {
    const auto projector = app.projector_of(display.id);
    if (!projector)
        return "No projector";
    const Output& output = app.project.outputs[*projector];
    return output.enabled ? output.name : "Projector disabled";
}

// Draws the cards by hand on the window draw list, and places an invisible button over each one to
// take clicks, double-clicks and the context menu.
void draw_displays_tab(const App& app, AppRequests& asks, const Fonts& fonts) {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const ImVec2 panel_min = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ImVec2 panel_max{panel_min.x + available.x, panel_min.y + available.y};
    if (app.displays.displays.empty()) {
        const char* text = "Windows reported no connected displays";
        // The message is measured first so that it can be centred in the panel.
        const ImVec2 size = fonts.body->CalcTextSizeA(NO_DISPLAYS_TEXT_SIZE, FLT_MAX, 0.0f, text);
        list.AddText(fonts.body, NO_DISPLAYS_TEXT_SIZE,
                     {(panel_min.x + panel_max.x - size.x) * 0.5f,
                      (panel_min.y + panel_max.y - size.y) * 0.5f},
                     GREY_TEXT, text);
        return;
    }

    const auto cards =
        display_map_cards(app.displays.displays,
                          {panel_min.x + DISPLAY_MAP_MARGIN.x, panel_min.y + DISPLAY_MAP_MARGIN.y},
                          {panel_max.x - DISPLAY_MAP_MARGIN.x, panel_max.y - DISPLAY_MAP_MARGIN.y});
    // `cards[i]` belongs to `displays[i]`, because display_map_cards keeps the order of the
    // displays.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const DisplayInfo& display = app.displays.displays[i];
        const ImVec2 min = cards[i].min;
        const ImVec2 max = cards[i].max;
        // Skips cards that the inset has made empty or inverted.
        if (max.x <= min.x || max.y <= min.y)
            continue;

        // Scopes the button and popup IDs by display id, so every card has its own.
        ImGui::PushID(display.id.c_str());
        ImGui::SetCursorScreenPos(min);
        // The button accepts both mouse buttons, so a right click selects the display as well as
        // opening its menu.
        ImGui::InvisibleButton(
            "card", {max.x - min.x, max.y - min.y},
            ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        const bool hovered = ImGui::IsItemHovered();
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
            ImGui::IsItemClicked(ImGuiMouseButton_Right))
            asks.ask(&App::select_display, display.id);
        // A double-click checks hover rather than the item click; its first click has already
        // selected the display above.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            asks.ask(&App::enter_alignment);
        // ImGui opens this popup on a right click on the invisible button just submitted.
        if (ImGui::BeginPopupContextItem("display menu")) {
            display_context_menu(app, asks, display);
            ImGui::EndPopup();
        }
        ImGui::PopID();

        // The card is drawn after its button, using this frame's hover state and the selection
        // already in the App.
        const bool selected = app.console.selected_display == display.id;
        list.AddRectFilled(min, max, hovered ? CARD_FILL_HOVERED : CARD_FILL, CARD_ROUNDING);
        dashed_rect(list, min, max, selected ? ACCENT_COLOUR : CARD_OUTLINE);
        // Clips the text to the card, so long labels do not spill onto neighbouring cards.
        list.PushClipRect(min, max, true);
        const ImVec2 text_pos{min.x + CARD_TEXT_OFFSET.x, min.y + CARD_TEXT_OFFSET.y};
        list.AddText(fonts.body, CARD_PROJECTOR_TEXT_SIZE, text_pos,
                     selected ? ACCENT_COLOUR : GREY_TEXT,
                     display_card_projector_line(app, display).c_str());
        list.AddText(fonts.body, CARD_DETAILS_TEXT_SIZE,
                     {text_pos.x, text_pos.y + CARD_DETAILS_OFFSET}, CARD_TEXT,
                     display_card_text(display).c_str());
        list.PopClipRect();
    }
    // Moves the cursor to the panel's far corner, so the layout accounts for the whole area drawn
    // by hand.
    ImGui::SetCursorScreenPos(panel_max);
}

// Video input has its own picker and returns before the shared controls. Desktop and window
// capture show their own combo, followed by the cursor checkbox and the rate combo.
void draw_source_picker(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    if (app.sources.source_kind == SourceKind::VideoInput)
        return draw_video_input_picker(app, asks, memory);
    if (app.sources.source_kind == SourceKind::DesktopCapture) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Capture display");
        ImGui::SameLine();
        std::string preview = "Choose display";
        // The preview keeps "Choose display" when the chosen id matches no current display.
        for (const auto& d : app.displays.displays)
            if (app.sources.desktop_source == d.id)
                preview = d.label;
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        remember_next_frame(memory.widget_rects, "source display");
        if (widget::begin_combo("##source display", preview.c_str())) {
            for (const auto& d : app.displays.displays) {
                const std::string entry = d.label + " \xc2\xb7 " + std::to_string(d.width) +
                                          " \xc3\x97 " + std::to_string(d.height);
                if (ImGui::Selectable(entry.c_str(), app.sources.desktop_source == d.id))
                    asks.ask(&App::choose_desktop_source, d.id);
            }
            ImGui::EndCombo();
        }
    } else if (app.sources.source_kind == SourceKind::WindowCapture) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Capture window");
        ImGui::SameLine();
        std::string preview = "Choose app window";
        // The preview keeps "Choose app window" when the chosen window is no longer listed.
        for (const auto& w : app.sources.app_windows)
            if (app.sources.window_source == w.window)
                preview = w.title;
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        remember_next_frame(memory.widget_rects, "source window");
        if (widget::begin_combo("##source window", preview.c_str())) {
            for (std::size_t i = 0; i < app.sources.app_windows.size(); ++i) {
                // Index IDs keep windows that share a title distinct.
                ImGui::PushID(static_cast<int>(i));
                const AppWindow& w = app.sources.app_windows[i];
                if (ImGui::Selectable(w.title.c_str(), app.sources.window_source == w.window))
                    asks.ask(&App::choose_window_source, w.window);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        if (widget::button("Refresh windows"))
            asks.ask(&App::refresh_app_windows);
    }
    // The checkbox edits a local copy; the change is queued as a request.
    bool cursor = app.sources.capture_cursor;
    if (widget::checkbox("Cursor", &cursor))
        asks.ask(&App::set_capture_cursor, cursor);
    ImGui::SameLine();
    const auto rate_text = [](std::uint32_t rate) { return std::to_string(rate) + " FPS cap"; };
    const std::string current = rate_text(app.sources.capture_rate);
    // The width is measured over the current label as well as the three choices, so a current rate
    // that is not one of them still fits.
    const float width = widget::combo_width(
        FPS_COMBO_WIDTH, std::array{current, rate_text(30), rate_text(60), rate_text(120)});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The rectangle is stored by hand from the cursor and frame height, because the width is
    // computed here rather than by the combo.
    memory.widget_rects["fps"] = {at, {at.x + width, at.y + ImGui::GetFrameHeight()}};
    ImGui::SetNextItemWidth(width);
    if (widget::begin_combo("##fps", current.c_str())) {
        // Only 30, 60 and 120 are offered. Any other current rate shows as the preview, with no
        // entry selected.
        for (const std::uint32_t rate : {30u, 60u, 120u}) {
            const std::string entry = rate_text(rate);
            if (ImGui::Selectable(entry.c_str(), rate == app.sources.capture_rate))
                asks.ask(&App::set_capture_rate, rate);
        }
        ImGui::EndCombo();
    }
}

}  // namespace lumivane
