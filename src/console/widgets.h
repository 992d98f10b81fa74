#pragma once
// The framed widgets of every window (buttons, combo boxes, number and text fields, checkboxes,
// sliders) with the theme's outline for each state. Dear ImGui 1.86 has one border colour, so the
// style draws no frame border and each widget here outlines its frame right after the item, when
// its rectangle and state are known. Same arguments and results as the ImGui functions they wrap.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace lumivane::widget {

inline constexpr ImU32 OUTLINE_INACTIVE = IM_COL32(25, 27, 32, 255);
inline constexpr ImU32 OUTLINE_HOVERED = IM_COL32(185, 189, 199, 255);
inline constexpr ImU32 OUTLINE_ACTIVE = IM_COL32(255, 184, 70, 255);  // pressed, open or editing
inline constexpr ImU32 TEXT_FIELD_FILL = IM_COL32(29, 31, 36, 255);   // the extreme background
inline constexpr float OUTLINE_WIDTH = 1.0f;

bool button(const char* label, const ImVec2& size = ImVec2(0.0f, 0.0f));
bool checkbox(const char* label, bool* value);
// Pair with ImGui::EndCombo when true, as with ImGui::BeginCombo.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
bool slider_float(const char* label, float* value, float min, float max,
                  const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool drag_float(const char* label, float* value, float speed = 1.0f, float min = 0.0f,
                float max = 0.0f, const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool drag_int(const char* label, int* value, float speed = 1.0f, int min = 0, int max = 0,
              const char* format = "%d", ImGuiSliderFlags flags = 0);
// A single-line text field, on the extreme background.
bool input_text(const char* label, char* buffer, std::size_t size, ImGuiInputTextFlags flags = 0);

bool selectable(const char* label, bool selected, const ImVec2& size = ImVec2(0.0f, 0.0f));

// The windows of this frame in which two of the widgets above shared one ImGui id (such widgets
// take each other's clicks), each as "window name: id".
std::vector<std::string> duplicate_item_ids();

// The width of a combo box of `points` whose widest text is `widest` points wide in the current
// font: `points` when the text fits, wider where the font needs it.
float combo_width_for(float points, float widest);

// The same for a list of texts (anything iterable whose items convert to std::string_view).
template <typename Texts>
float combo_width(float points, const Texts& texts) {
    float widest = 0.0f;
    for (const auto& text : texts) {
        const std::string_view view(text);
        widest = std::max(widest, ImGui::CalcTextSize(view.data(), view.data() + view.size()).x);
    }
    return combo_width_for(points, widest);
}

}  // namespace lumivane::widget
