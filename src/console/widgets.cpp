#include "console/widgets.h"

#include <algorithm>
#include <cstdio>

#include <imgui_internal.h>

namespace lumivane::widget {
namespace {

// Keys in each window's own storage: where an item id was last seen, and the frame and id of
// the last item that repeated an id within one frame.
constexpr ImGuiID SEEN_SEED = 0x5EE11D5u;
constexpr const char* DUPLICATE_FRAME_KEY = "##duplicate item frame";
constexpr const char* DUPLICATE_ID_KEY = "##duplicate item id";

// Notes the id the next item of `label` takes in the current window. Two items sharing an id
// steal each other's clicks, so a repeat within one frame is kept for duplicate_item_ids.
void note_item(const char* label) {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(label);
    const ImGuiID seen = ImHashData(&id, sizeof id, SEEN_SEED);
    const int frame = ImGui::GetFrameCount();
    if (storage.GetInt(seen, -1) == frame) {
        storage.SetInt(ImHashStr(DUPLICATE_FRAME_KEY), frame);
        storage.SetInt(ImHashStr(DUPLICATE_ID_KEY), static_cast<int>(id));
    }
    storage.SetInt(seen, frame);
}

// The frame of a widget whose label (if any) lies to the right of it.
struct Frame {
    ImVec2 min;
    ImVec2 max;
};

// Where the next framed item of `width` will be drawn; call before submitting it.
Frame next_frame(float width) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    return {min, {min.x + width, min.y + ImGui::GetFrameHeight()}};
}

// The outline of the last item's frame; `open` for a combo box whose list is shown. Drawn with
// the style's alpha, so a disabled widget's outline fades like the rest of it.
void outline(ImDrawList& list, const Frame& frame, bool open = false) {
    const ImU32 colour = open || ImGui::IsItemActive() ? OUTLINE_ACTIVE
                         : ImGui::IsItemHovered()      ? OUTLINE_HOVERED
                                                       : OUTLINE_INACTIVE;
    list.AddRect(frame.min, frame.max, ImGui::GetColorU32(colour), ImGui::GetStyle().FrameRounding,
                 0, OUTLINE_WIDTH);
}

void outline_last_item() {
    outline(*ImGui::GetWindowDrawList(), {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

}  // namespace

bool button(const char* label, const ImVec2& size) {
    note_item(label);
    const bool pressed = ImGui::Button(label, size);
    outline_last_item();
    return pressed;
}

bool checkbox(const char* label, bool* value) {
    note_item(label);
    const Frame box = next_frame(ImGui::GetFrameHeight());
    const bool clicked = ImGui::Checkbox(label, value);
    outline(*ImGui::GetWindowDrawList(), box);
    return clicked;
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // An open combo returns inside its list's window: the outline goes to the window it sits in.
    note_item(label);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const Frame frame = next_frame(ImGui::CalcItemWidth());
    const bool open = ImGui::BeginCombo(label, preview, flags);
    outline(list, frame, open);
    return open;
}

bool slider_float(const char* label, float* value, float min, float max, const char* format,
                  ImGuiSliderFlags flags) {
    note_item(label);
    const Frame frame = next_frame(ImGui::CalcItemWidth());
    const bool changed = ImGui::SliderFloat(label, value, min, max, format, flags);
    outline(*ImGui::GetWindowDrawList(), frame);
    return changed;
}

bool drag_float(const char* label, float* value, float speed, float min, float max,
                const char* format, ImGuiSliderFlags flags) {
    note_item(label);
    const Frame frame = next_frame(ImGui::CalcItemWidth());
    const bool changed = ImGui::DragFloat(label, value, speed, min, max, format, flags);
    outline(*ImGui::GetWindowDrawList(), frame);
    return changed;
}

bool drag_int(const char* label, int* value, float speed, int min, int max, const char* format,
              ImGuiSliderFlags flags) {
    note_item(label);
    const Frame frame = next_frame(ImGui::CalcItemWidth());
    const bool changed = ImGui::DragInt(label, value, speed, min, max, format, flags);
    outline(*ImGui::GetWindowDrawList(), frame);
    return changed;
}

bool input_text(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags) {
    note_item(label);
    const Frame frame = next_frame(ImGui::CalcItemWidth());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, TEXT_FIELD_FILL);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, TEXT_FIELD_FILL);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, TEXT_FIELD_FILL);
    const bool changed = ImGui::InputText(label, buffer, size, flags);
    ImGui::PopStyleColor(3);
    outline(*ImGui::GetWindowDrawList(), frame);
    return changed;
}

bool selectable(const char* label, bool selected, const ImVec2& size) {
    note_item(label);
    return ImGui::Selectable(label, selected, 0, size);
}

std::vector<std::string> duplicate_item_ids() {
    std::vector<std::string> found;
    const int frame = ImGui::GetFrameCount();
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const ImGuiStorage& storage = window->StateStorage;
        if (storage.GetInt(ImHashStr(DUPLICATE_FRAME_KEY), -1) != frame)
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "%08x",
                      static_cast<unsigned>(storage.GetInt(ImHashStr(DUPLICATE_ID_KEY), 0)));
        found.push_back(std::string(window->Name) + ": " + text);
    }
    return found;
}

float combo_width_for(float points, float widest) {
    // The text is clipped before the arrow button, a square of the frame's height.
    const float needed = widest + ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetFrameHeight();
    return std::max(points, needed);
}

}  // namespace lumivane::widget
