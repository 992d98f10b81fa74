// The floating alignment window's panels: the caption bar, the controls bar with the projector
// chooser, view toggles and page tabs (in one place on every page), the preview, the resizable
// editor panel with the side panel of the current page, and the two bottom rows with the image,
// history and undo controls. The editor panel takes the height its page needs; the preview
// shrinks to make room, down to a minimum.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "editor/canvas.h"
#include "console/editor_panels.h"

namespace lumivane {
namespace {

constexpr float TOP_BAR_MARGIN = 9.0f;
constexpr float BOTTOM_BAR_MARGIN = 9.0f;
// Vertical spacing between the two rows of the bottom bar and of the controls bar. Each bar's
// height counts it once, so it must match the ItemSpacing those bars push.
constexpr float ROW_GAP = 6.0f;
// The editor panel never gets shorter than this, even when the window is too short to also keep
// the preview minimum. In that case the preview shrinks to zero height and the panel stays.
constexpr float EDITOR_PANEL_MIN_HEIGHT = 20.0f;
// Before a page was first measured.
constexpr std::array<float, 3> EDITOR_PANEL_FIRST_HEIGHTS{190.0f, 235.0f, 210.0f};  // by page
constexpr float EDITOR_PANEL_MARGIN = 9.0f;
constexpr float CONTROLS_BAR_MARGIN = 9.0f;
// Kept free above the editor panel through the top limit passed to draw_editor_panel_area. While
// room remains, neither dragging nor a tall page can squeeze the preview below this.
constexpr float PREVIEW_MIN_HEIGHT = 120.0f;
constexpr float SPLITTER_HEIGHT = 6.0f;
constexpr float PROJECTOR_COMBO_WIDTH = 130.0f;
constexpr float CONTROL_GAP = 6.0f;
constexpr float HISTORY_NAME_WIDTH = 120.0f;
constexpr ImU32 HINT_COLOUR = GREY_TEXT;
constexpr ImU32 CENTRAL_FILL = IM_COL32(0, 0, 0, 255);
constexpr ImU32 PAGE_TAB_ACTIVE = IM_COL32(74, 78, 90, 255);
constexpr ImU32 SPLITTER_FILL = IM_COL32(83, 85, 94, 255);

constexpr const char* DRAG_HINT = "Drag points here or on the projector";

// Records the screen rectangle of the last drawn item under `label`. A label drawn again replaces
// the earlier entry.
void remember_floating(ConsoleMemory& memory, const char* label) {
    memory.floating_rects[label] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// The rectangle is recorded even for a disabled button. A disabled button never reports a click,
// because ImGui makes disabled items inert.
bool button(ConsoleMemory& memory, const char* label, bool enabled = true) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = widget::button(label);
    ImGui::EndDisabled();
    remember_floating(memory, label);
    return clicked;
}

// A checkbox of one of the editor's view switches.
void view_checkbox(const EditorState& editor, AppRequests& asks, const char* label,
                   EditorView view) {
    // A local copy: the checkbox flips it, and the change reaches the editor only through the
    // queued request, so `editor` itself is untouched this frame.
    bool shown = view_shown(editor, view);
    if (widget::checkbox(label, &shown))
        asks.ask(&App::show_view, view, shown);
}

void draw_top_bar(const App& app, const Fonts& fonts, float width, float height) {
    ImGui::SetCursorPos({0.0f, 0.0f});
    begin_panel("##floating top bar", {width, height}, RAISED_FILL,
                {TOP_BAR_MARGIN, TOP_BAR_MARGIN});
    const auto target = app.alignment_target();
    std::optional<CanvasDisplay> display;
    if (target)
        display = CanvasDisplay{target->label, std::uint32_t(target->width),
                                std::uint32_t(target->height)};
    ImGui::TextUnformatted(preview_caption(display).c_str());
    ImGui::PushFont(fonts.small);
    const float hint_width = ImGui::CalcTextSize(DRAG_HINT).x;
    // Right-aligns the hint by starting it one hint-width before the content region's right edge,
    // measured in the small font it is drawn with.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - hint_width);
    ImGui::PushStyleColor(ImGuiCol_Text, HINT_COLOUR);
    ImGui::TextUnformatted(DRAG_HINT);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    end_panel();
}

// The name field and "Add to history", then "Restore history" with its list, newest first.
void history_controls(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    ImGui::SetNextItemWidth(HISTORY_NAME_WIDTH);
    // Edits the fixed-size character buffer in place; the size passed limits how much the operator
    // can type.
    widget::input_text("##history name", memory.history_name.data(), memory.history_name.size());
    remember_floating(memory, "history name");
    ImGui::SameLine();
    if (button(memory, "Add to history")) {
        // The name runs up to the buffer's first NUL. Clearing the buffer after queueing empties
        // the field for the next entry.
        asks.ask(&App::add_to_history, std::string(memory.history_name.data()));
        memory.history_name.fill('\0');
    }
    ImGui::SameLine();
    const auto& history = app.alignment.alignment_history;
    const std::string restore = "Restore history (" + std::to_string(history.size()) + ")";
    if (button(memory, restore.c_str(), !history.empty())) {
        // Above the button: the bottom bar sits at the window's lower edge.
        ImGui::SetNextWindowPos(ImGui::GetItemRectMin(), ImGuiCond_Always, {0.0f, 1.0f});
        ImGui::OpenPopup("history list");
    }
    if (!ImGui::BeginPopup("history list"))
        return;
    // Counts down on an unsigned index without going below zero: with three entries it visits 2,
    // 1, 0, and with none it runs no pass.
    for (std::size_t index = history.size(); index-- > 0;) {
        // The "##index" suffix gives entries with equal labels distinct ImGui ids without showing
        // the number.
        const std::string label = history_label(history[index]) + "##" + std::to_string(index);
        const bool chosen = ImGui::Selectable(label.c_str());
        // Keyed by the entry's index in the history, not its row in the list, which matches the
        // index restore_history receives.
        remember_floating(memory, ("history " + std::to_string(index)).c_str());
        if (chosen)
            asks.ask(&App::restore_history, index);
    }
    ImGui::EndPopup();
}

void draw_bottom_bar(const App& app, AppRequests& asks, ConsoleMemory& memory, float top,
                     float width, float height) {
    ImGui::SetCursorPos({0.0f, top});
    begin_panel("##floating bottom bar", {width, height}, RAISED_FILL,
                {BOTTOM_BAR_MARGIN, BOTTOM_BAR_MARGIN});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {CONTROL_GAP, ROW_GAP});
    // The label is centred on the frame height of the combo beside it. history_controls starts the
    // second row, since no SameLine comes before it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Image");
    ImGui::SameLine();
    calibration_pattern_combo(app, asks, memory.floating_rects);
    ImGui::SameLine();
    ImGui::BeginDisabled(!app.live_source_available());
    view_checkbox(app.alignment.editor, asks, "Live source", EditorView::LiveSource);
    ImGui::EndDisabled();

    history_controls(app, asks, memory);
    ImGui::SameLine();
    if (button(memory, "Undo", app.can_undo()))
        asks.ask(&App::undo);
    ImGui::SameLine();
    if (button(memory, "Redo", app.can_redo()))
        asks.ask(&App::redo);
    ImGui::SameLine();
    if (button(memory, "Auto-align with camera\xe2\x80\xa6"))
        asks.ask(&App::open_auto_align);
    const char* close = "Esc  Close alignment";
    const float close_width =
        ImGui::CalcTextSize(close).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // Right-aligns the close button, but never left of the cursor. In a narrow window, with the
    // right-aligned spot at 300 and the cursor at 420, the button follows the previous one at 420
    // instead of overlapping it.
    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - close_width));
    if (button(memory, close))
        asks.ask(&App::exit_alignment);
    ImGui::PopStyleVar();
    end_panel();
}

// A view toggle, remembered as "toggle LABEL".
void view_toggle(const EditorState& editor, AppRequests& asks, ConsoleMemory& memory,
                 const char* label, EditorView view) {
    view_checkbox(editor, asks, label, view);
    remember_floating(memory, (std::string("toggle ") + label).c_str());
}

// The current page is highlighted: raised fill and amber text.
bool page_tab(const char* label, bool current) {
    if (current) {
        ImGui::PushStyleColor(ImGuiCol_Button, PAGE_TAB_ACTIVE);
        ImGui::PushStyleColor(ImGuiCol_Text, ACCENT_COLOUR);
    }
    const bool clicked = widget::button(label);
    if (current)
        ImGui::PopStyleColor(2);
    return clicked;
}

void draw_editor_controls(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    const EditorState& editor = app.alignment.editor;
    const Project& project = app.project;
    const std::size_t selected = app.alignment.selected_output;
    std::vector<std::string_view> names;
    for (const Output& output : project.outputs)
        names.push_back(output.name);
    // The width is worked out from all output names, not just the selected one.
    ImGui::SetNextItemWidth(widget::combo_width(PROJECTOR_COMBO_WIDTH, names));
    // Indexes the outputs with `selected` unchecked; the only caller draws this after checking
    // that `selected` is below the output count.
    if (widget::begin_combo("##calibration projector", project.outputs[selected].name.c_str())) {
        for (std::size_t i = 0; i < project.outputs.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            // Choosing the output that is already selected queues nothing.
            if (ImGui::Selectable(project.outputs[i].name.c_str(), i == selected) && i != selected)
                asks.ask(&App::select_output, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    remember_floating(memory, "calibration projector");
    ImGui::SameLine(0.0f, CONTROL_GAP);
    if (button(memory, "Save"))
        asks.ask(&App::save_project, false);
    ImGui::SameLine(0.0f, CONTROL_GAP);
    // The toggles and the page tabs share labels ("Blending"): each row has an id scope of its
    // own, or the two widgets would take each other's clicks.
    ImGui::PushID("view");
    view_toggle(editor, asks, memory, "Warping", EditorView::Warping);
    ImGui::SameLine();
    const std::size_t current = app.alignment.selected_output;
    bool enabled = project.outputs[current].enabled;
    // Edits a copy of the output's enabled flag; the project changes only through the queued
    // request.
    if (widget::checkbox("Output", &enabled))
        asks.ask(&App::set_output_enabled, current, enabled);
    remember_floating(memory, "toggle Output");
    ImGui::SameLine();
    view_toggle(editor, asks, memory, "Blending", EditorView::Blending);
    ImGui::SameLine();
    view_toggle(editor, asks, memory, "Control points", EditorView::ControlPoints);
    ImGui::SameLine();
    view_toggle(editor, asks, memory, "Control lines", EditorView::ControlLines);
    ImGui::PopID();

    ImGui::PushID("page");
    for (const EditorPage mode :
         {EditorPage::Geometry, EditorPage::Blending, EditorPage::Masking}) {
        const std::string label(mode_name(mode));
        if (page_tab(label.c_str(), editor.editor_page == mode))
            asks.ask(&App::show_page, mode);
        remember_floating(memory, ("page " + label).c_str());
        ImGui::SameLine();
    }
    // The Help tab is highlighted while the help window is open; clicking it only ever opens it.
    if (page_tab("Help", app.console.help_open))
        asks.ask(&App::set_help_open, true);
    remember_floating(memory, "page Help");
    ImGui::PopID();
    // Beside the tabs: the row of view toggles is full at the window's narrowest.
    ImGui::SameLine(0.0f, CONTROL_GAP);
    ImGui::PushID("view");
    view_toggle(editor, asks, memory, "Identify projectors", EditorView::IdentifyProjectors);
    ImGui::PopID();
}

void draw_controls_bar(const App& app, AppRequests& asks, ConsoleMemory& memory, float top,
                       float width, float height) {
    ImGui::SetCursorPos({0.0f, top});
    begin_panel("##floating controls", {width, height}, PANEL_FILL,
                {CONTROLS_BAR_MARGIN, CONTROLS_BAR_MARGIN});
    // Keeps the horizontal item spacing but sets the row gap that the bar's height at the caller
    // was computed with.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, ROW_GAP});
    draw_editor_controls(app, asks, memory);
    ImGui::PopStyleVar();
    end_panel();
}

// The editor panel with a splitter on its top edge; returns its top.
float draw_editor_panel_area(const App& app, AppRequests& asks, ConsoleMemory& memory,
                             float top_limit, float bottom, float width) {
    // The page's index into the per-page height arrays and into the three first heights.
    const auto page = static_cast<std::size_t>(app.alignment.editor.editor_page);
    const float available = std::max(0.0f, bottom - top_limit);
    std::optional<float>& dragged = memory.editor_panel_heights[page];
    std::optional<float>& content = memory.editor_panel_content_heights[page];
    // The height comes from, in order: the operator's dragged height, else the last measured
    // content height, else the page's first height. For example, a page at index 0 that was
    // neither measured nor dragged wants 190.
    const float wanted = dragged.value_or(content.value_or(EDITOR_PANEL_FIRST_HEIGHTS[page]));
    // The upper bound is raised to the minimum so clamp always gets lo ≤ hi. With 10 pixels
    // available the panel is still 20 high and reaches above top_limit.
    const float height =
        std::clamp(wanted, EDITOR_PANEL_MIN_HEIGHT, std::max(EDITOR_PANEL_MIN_HEIGHT, available));
    const float top = bottom - height;

    ImGui::SetCursorPos({0.0f, top - SPLITTER_HEIGHT});
    ImGui::InvisibleButton("##editor splitter", {width, SPLITTER_HEIGHT});
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive())
        dragged = height - ImGui::GetIO().MouseDelta.y;
    ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                              SPLITTER_FILL);

    // Unlike the other panels this one scrolls.
    ImGui::SetCursorPos({0.0f, top});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, PANEL_FILL);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {EDITOR_PANEL_MARGIN, EDITOR_PANEL_MARGIN});
    ImGui::BeginChild("##editor panel", {width, height}, false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    draw_editor_panel(app.alignment.editor, app.project, app.alignment.selected_output,
                      asks.edits(),
                      [&memory](const char* name) { remember_floating(memory, name); });
    // In content coordinates, whatever the scrolling: the height the page needs.
    content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + EDITOR_PANEL_MARGIN;
    const ImVec2 panel_min = ImGui::GetWindowPos();
    // The visible panel rectangle in screen coordinates, not the scrolled content.
    memory.floating_rects["editor panel"] = {panel_min,
                                             {panel_min.x + width, panel_min.y + height}};
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Returns the splitter's top, so the preview ends above the splitter rather than under it.
    return top - SPLITTER_HEIGHT;
}

}  // namespace

// Lays out the whole window from its available content region. The top and bottom bars are always
// drawn. Only while alignment is active with a valid selected output does it add the controls bar
// under the top bar and the editor panel above the bottom bar. Returns the black central preview
// rectangle in screen coordinates.
RectF draw_floating_window_panels(const App& app, AppRequests& asks, const Fonts& fonts,
                                  ConsoleMemory& memory) {
    const ImVec2 size = ImGui::GetContentRegionAvail();
    const float top_bar = ImGui::GetTextLineHeight() + 2.0f * TOP_BAR_MARGIN;
    const float bottom_bar = 2.0f * ImGui::GetFrameHeight() + ROW_GAP + 2.0f * BOTTOM_BAR_MARGIN;
    const float bottom_top = size.y - bottom_bar;
    draw_top_bar(app, fonts, size.x, top_bar);
    draw_bottom_bar(app, asks, memory, bottom_top, size.x, bottom_bar);
    float central_top = top_bar;
    float central_bottom = bottom_top;
    // This guard is what lets draw_editor_controls index the outputs by the selection.
    if (app.alignment.alignment_active &&
        app.alignment.selected_output < app.project.outputs.size()) {
        const float controls_bar =
            2.0f * ImGui::GetFrameHeight() + ROW_GAP + 2.0f * CONTROLS_BAR_MARGIN;
        draw_controls_bar(app, asks, memory, top_bar, size.x, controls_bar);
        central_top = top_bar + controls_bar;
        central_bottom = draw_editor_panel_area(app, asks, memory,
                                                central_top + PREVIEW_MIN_HEIGHT + SPLITTER_HEIGHT,
                                                bottom_top, size.x);
    }
    const ImVec2 origin = ImGui::GetWindowPos();
    const RectF central{{origin.x, origin.y + central_top},
                        {origin.x + size.x, origin.y + std::max(central_top, central_bottom)}};
    ImGui::GetWindowDrawList()->AddRectFilled({central.min.x, central.min.y},
                                              {central.max.x, central.max.y}, CENTRAL_FILL);
    if (app.console.help_open)
        draw_help_window(app, asks);
    return central;
}

}  // namespace lumivane
