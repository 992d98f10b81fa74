#include "console/editor_panels.h"

#include "console/widgets.h"
#include "project/overlaps.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace lumivane {
namespace {

const ImVec4 EXPLANATION_COLOUR{185 / 255.0f, 189 / 255.0f, 199 / 255.0f, 1.0f};
const ImVec4 SELECTED_SIDE_COLOUR{255 / 255.0f, 184 / 255.0f, 70 / 255.0f, 1.0f};
const ImVec4 SIDE_COLOUR = EXPLANATION_COLOUR;
constexpr ImU32 PLOT_BACKGROUND = IM_COL32(53, 56, 65, 255);
constexpr ImU32 PLOT_GRID = IM_COL32(90, 94, 105, 255);
constexpr ImU32 PLOT_CURVE = IM_COL32(255, 184, 70, 255);
const ImVec2 SIDE_BUTTON{77.0f, 24.0f};
constexpr float MOVEMENT_WIDTH = 118.0f;
constexpr float AXIS_WIDTH = 100.0f;
const ImVec2 PLOT_SIZE{112.0f, 93.0f};
constexpr float PLOT_STRIP = 115.0f;
constexpr float PLOT_MARGIN = 5.0f;
constexpr int PLOT_POINTS = 81;
constexpr float DENSITY_SPEED = 0.25f;
constexpr float POINT_SPEED = 0.002f;
constexpr float POINT_ZERO = 0.0005f;       // below this a three-decimal field would show -0.000
constexpr float CROP_PERCENT_SPEED = 0.5f;  // 0.005 per pixel, shown in percent
constexpr float FIELD_WIDTH = 90.0f;

constexpr const char* FOLD_MESSAGE =
    "Curved interpolation would fold this mesh. Adjust the points and try again.";
constexpr const char* PERSPECTIVE_FOLD_MESSAGE =
    "Perspective needs every cell to be a convex quad. Adjust the points and try again.";
constexpr std::array<const char*, 4> MOVEMENT_LABELS = {"Single", "Horizontal row",
                                                        "Vertical column", "All points"};
constexpr std::array<const char*, 3> AXIS_LABELS = {"Move XY", "Move X", "Move Y"};
constexpr std::array<const char*, 4> SIDE_LABELS = {"Left", "Right", "Top", "Bottom"};

void note(const RememberWidget& remember, const char* name) {
    if (remember)
        remember(name);
}

void explanation(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, EXPLANATION_COLOUR);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void heading(const char* text) {
    ImGui::Spacing();
    ImGui::TextUnformatted(text);
}

void tooltip(const char* text) {
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text);
}

bool button_enabled(const char* label, bool enabled, ImVec2 size = {0.0f, 0.0f}) {
    if (!enabled)
        ImGui::BeginDisabled();
    const bool pressed = widget::button(label, size);
    if (!enabled)
        ImGui::EndDisabled();
    return pressed && enabled;
}

bool interpolation_choice(EditorState& state, Output& output) {
    heading("Interpolation curve");
    const Interpolation before = output.mesh.interpolation;
    if (widget::selectable("Linear", before == Interpolation::Linear, {80.0f, 0.0f})) {
        set_interpolation(state, output, Interpolation::Linear);
    }
    tooltip("Straight segments between calibration points.");
    ImGui::SameLine();
    if (widget::selectable("Curved", before == Interpolation::Curved, {80.0f, 0.0f})) {
        set_interpolation(state, output, Interpolation::Curved);
    }
    tooltip("Smooth spline through calibration points.");
    ImGui::SameLine();
    if (ImGui::Selectable("Perspective", before == Interpolation::Perspective, 0, {80.0f, 0.0f})) {
        set_interpolation(state, output, Interpolation::Perspective);
    }
    tooltip(
        "Each grid cell keeps straight lines straight: a 2 x 2 grid is a four-corner keystone. "
        "Inserted points are dropped; add points with a denser grid.");
    if (state.curve_fold_error)
        explanation(FOLD_MESSAGE);
    if (state.perspective_fold_error)
        explanation(PERSPECTIVE_FOLD_MESSAGE);
    return output.mesh.interpolation != before;
}

bool density_row(EditorState& state, Output& output, const char* label, bool columns,
                 const char* more_key, const char* fewer_key) {
    bool changed = false;
    ImGui::PushID(label);
    int value = static_cast<int>(output.mesh.grid[columns ? 0 : 1]);
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_int(label, &value, DENSITY_SPEED, 2, 16, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        const auto v = static_cast<std::uint64_t>(std::clamp(value, 2, 16));
        changed = columns ? set_density(state, output, v, output.mesh.grid[1])
                          : set_density(state, output, output.mesh.grid[0], v);
    }
    ImGui::SameLine();
    if (widget::button("+"))
        changed = step_density(state, output, columns, true) || changed;
    tooltip((std::string("Change ") + label + " mesh density (" + more_key + ")").c_str());
    ImGui::SameLine();
    if (widget::button("\xe2\x88\x92"))
        changed = step_density(state, output, columns, false) || changed;
    tooltip((std::string("Change ") + label + " mesh density (" + fewer_key + ")").c_str());
    ImGui::PopID();
    return changed;
}

template <typename Enum, std::size_t N>
void setting_combo(const char* id, Enum& value, const std::array<const char*, N>& labels,
                   float width, const RememberWidget& remember) {
    ImGui::SetNextItemWidth(widget::combo_width(width, labels));
    const auto current = static_cast<std::size_t>(value);
    if (widget::begin_combo(id, labels[current])) {
        for (std::size_t i = 0; i < N; ++i) {
            if (ImGui::Selectable(labels[i], i == current))
                value = static_cast<Enum>(i);
        }
        ImGui::EndCombo();
    }
    note(remember, id + 2);  // without the "##"
}

// A position as the three-decimal fields show it: a value that rounds to zero shows as 0.000,
// never as -0.000.
Vec2 shown(Vec2 p) {
    const auto zeroed = [](float v) { return std::abs(v) < POINT_ZERO ? 0.0f : v; };
    return {zeroed(p.x), zeroed(p.y)};
}

bool point_fields(EditorState& state, Output& output, const RememberWidget& remember) {
    if (state.selection.kind != HandleKind::ControlPoint || output.mesh.points.empty())
        return false;
    const std::size_t index = std::min(state.selection.index, output.mesh.points.size() - 1);
    ImGui::Text("Point %d", static_cast<int>(index + 1));
    if (state.selection.index >= output.mesh.points.size())
        return false;
    Vec2 at = shown(output.mesh.points[index].position);
    bool changed = false;
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("X", &at.x, POINT_SPEED, MIN_COORDINATE, MAX_COORDINATE, "%.3f"))
        changed = type_control_point(state, output, index, at);
    note(remember, "point X");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("Y", &at.y, POINT_SPEED, MIN_COORDINATE, MAX_COORDINATE, "%.3f"))
        changed = type_control_point(state, output, index, at) || changed;
    note(remember, "point Y");
    return changed;
}

// One image-area field in percent. Dragging changes it by CROP_PERCENT_SPEED per pixel; a
// double-click or Ctrl+click opens a text field read as percent, as shown ("25" or "25%"), applied
// on Enter.
bool crop_field(EditorState& state, Output& output, const char* label, CropField field,
                const RememberWidget& remember) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGui::PushID(label);
    const ImGuiID typing = ImGui::GetID("typing");
    const ImGuiID focus = ImGui::GetID("focus");
    const float value = output.crop[static_cast<std::size_t>(field)];
    bool changed = false;
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (storage->GetBool(typing)) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.1f%%", static_cast<double>(value) * 100.0);
        if (storage->GetBool(focus)) {
            ImGui::SetKeyboardFocusHere();
            storage->SetBool(focus, false);
        }
        const ImGuiInputTextFlags flags =
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
        if (widget::input_text("##typed", text.data(), text.size(), flags)) {
            changed = set_crop_field_text(output, field, text.data(), &state.notice);
            storage->SetBool(typing, false);
        } else if (ImGui::IsItemDeactivated()) {
            storage->SetBool(typing, false);
        }
        ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(label);
    } else {
        const FieldRange range = crop_range(field);
        float percent = value * 100.0f;
        if (widget::drag_float(label, &percent, CROP_PERCENT_SPEED, range.min * 100.0f,
                               range.max * 100.0f, "%.1f%%", ImGuiSliderFlags_NoInput)) {
            changed = set_crop_field(output, field, percent / 100.0f, &state.notice);
        }
        const bool open_text =
            ImGui::IsItemHovered() && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ||
                                       (ImGui::IsItemClicked() && ImGui::GetIO().KeyCtrl));
        if (open_text) {
            storage->SetBool(typing, true);
            storage->SetBool(focus, true);
        }
        note(remember, (std::string("crop ") + label).c_str());
    }
    ImGui::PopID();
    return changed;
}

bool crop_fields(EditorState& state, Output& output, const RememberWidget& remember) {
    heading("Image area (ROI)");
    bool changed = false;
    ImGui::PushID("crop");
    changed = crop_field(state, output, "X", CropField::X, remember) || changed;
    ImGui::SameLine();
    changed = crop_field(state, output, "Y", CropField::Y, remember) || changed;
    changed = crop_field(state, output, "Width", CropField::Width, remember) || changed;
    ImGui::SameLine();
    changed = crop_field(state, output, "Height", CropField::Height, remember) || changed;
    if (widget::button("Reset ROI")) {
        reset_crop(output);
        changed = true;
    }
    ImGui::PopID();
    return changed;
}

bool geometry_panel(EditorState& state, Output& output, const RememberWidget& remember) {
    bool changed = interpolation_choice(state, output);
    heading("Control points");
    changed = density_row(state, output, "Horiz.", true, "F5", "F6") || changed;
    changed = density_row(state, output, "Vert.", false, "F7", "F8") || changed;
    if (button_enabled(state.adding ? "Cancel adding" : "Add point",
                       can_add_point(state, output))) {
        toggle_adding_point(state, output);
    }
    if (output.mesh.interpolation == Interpolation::Perspective)
        explanation("Perspective keeps a plain grid: add points with a denser grid.");
    note(remember, "Add point");
    if (state.adding)
        explanation("Click inside the projected image or along a mesh edge to insert a point.");
    if (widget::button("Reset geometry")) {
        reset_geometry(output);
        changed = true;
    }
    ImGui::TableNextColumn();
    heading("Move");
    setting_combo("##movement", state.movement, MOVEMENT_LABELS, MOVEMENT_WIDTH, remember);
    ImGui::SameLine();
    setting_combo("##axis", state.axis, AXIS_LABELS, AXIS_WIDTH, remember);
    changed = point_fields(state, output, remember) || changed;
    return crop_fields(state, output, remember) || changed;
}

void fade_curve_plot(float curve) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImGui::Dummy({width, PLOT_STRIP});
    const ImVec2 min{strip.x + (width - PLOT_SIZE.x) / 2.0f,
                     strip.y + (PLOT_STRIP - PLOT_SIZE.y) / 2.0f};
    const ImVec2 max{min.x + PLOT_SIZE.x, min.y + PLOT_SIZE.y};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled({min.x - PLOT_MARGIN, min.y - PLOT_MARGIN},
                        {max.x + PLOT_MARGIN, max.y + PLOT_MARGIN}, PLOT_BACKGROUND);
    for (int g = 1; g <= 4; ++g) {
        const float f = 0.2f * static_cast<float>(g);
        draw->AddLine({min.x + f * PLOT_SIZE.x, min.y}, {min.x + f * PLOT_SIZE.x, max.y},
                      PLOT_GRID);
        draw->AddLine({min.x, max.y - f * PLOT_SIZE.y}, {max.x, max.y - f * PLOT_SIZE.y},
                      PLOT_GRID);
    }
    std::array<ImVec2, PLOT_POINTS> points{};
    for (int i = 0; i < PLOT_POINTS; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(PLOT_POINTS - 1);
        const float a = std::pow(t, curve);
        const float b = std::pow(1.0f - t, curve);
        const float y = a / (a + b);
        points[static_cast<std::size_t>(i)] = {min.x + t * PLOT_SIZE.x, max.y - y * PLOT_SIZE.y};
    }
    draw->AddPolyline(points.data(), PLOT_POINTS, PLOT_CURVE, ImDrawFlags_None, 2.0f);
}

constexpr std::array<const char*, 3> CHANNELS = {"Red", "Green", "Blue"};

// The black lift outside the fades: one slider for all channels, one per channel, and the width
// over which its border ramps up.
bool black_lift_controls(Output& output, const RememberWidget& remember) {
    bool changed = false;
    float black = largest_black_lift(output) * 100.0f;
    if (widget::slider_float("Black offset", &black, 0.0f, MAX_BLACK_LIFT * 100.0f, "%.2f%%"))
        changed = set_black_offset(output, black / 100.0f);
    tooltip("Lift shadows outside this projector\xe2\x80\x99s edge fades. Set to 0% to turn off.");
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        ImGui::PushID(CHANNELS[c]);
        float lift = output.black_lift[c] * 100.0f;
        if (widget::slider_float((std::string(CHANNELS[c]) + " offset").c_str(), &lift, 0.0f,
                                 MAX_BLACK_LIFT * 100.0f, "%.2f%%"))
            changed = set_channel_lift(output, c, lift / 100.0f) || changed;
        note(remember, (std::string(CHANNELS[c]) + " offset").c_str());
        ImGui::PopID();
    }
    float softness = output.black_lift_softness * 100.0f;
    if (widget::slider_float("Offset softness", &softness, 0.0f, MAX_BLACK_LIFT_SOFTNESS * 100.0f,
                             "%.1f%%"))
        changed = set_lift_softness(output, softness / 100.0f) || changed;
    note(remember, "Offset softness");
    tooltip("Ramp the black offset up over this width beyond the fades instead of a hard step.");
    return changed;
}

// Colour matching of this projector against the others, applied after the blend.
bool colour_matching_controls(Output& output, const RememberWidget& remember) {
    heading("Colour matching");
    bool changed = false;
    float gain = output.gain;
    if (widget::slider_float("Brightness", &gain, 0.0f, MAX_GAIN, "%.2f"))
        changed = set_gain(output, gain) || changed;
    note(remember, "Brightness");
    float gamma = output.gamma;
    if (widget::slider_float("Gamma", &gamma, MIN_GAMMA, MAX_GAMMA, "%.2f"))
        changed = set_gamma(output, gamma) || changed;
    note(remember, "Gamma");
    tooltip("Above 1 brightens the mid-tones, below 1 darkens them; black and white stay.");
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        ImGui::PushID(CHANNELS[c]);
        float channel_gain = output.channel_gain[c];
        if (widget::slider_float((std::string(CHANNELS[c]) + " gain").c_str(), &channel_gain, 0.0f,
                                 MAX_GAIN, "%.2f"))
            changed = set_channel_gain(output, c, channel_gain) || changed;
        note(remember, (std::string(CHANNELS[c]) + " gain").c_str());
        float black = output.channel_black[c] * 100.0f;
        if (widget::slider_float((std::string(CHANNELS[c]) + " black").c_str(), &black, 0.0f,
                                 MAX_CHANNEL_BLACK * 100.0f, "%.1f%%"))
            changed = set_channel_black(output, c, black / 100.0f) || changed;
        note(remember, (std::string(CHANNELS[c]) + " black").c_str());
        ImGui::PopID();
    }
    if (widget::button("Reset colour"))
        changed = reset_colour(output) || changed;
    return changed;
}

// A blend map comes from automatic alignment or an MPCDI import; here it is shown and removed.
bool blend_map_controls(Output& output, const RememberWidget& remember) {
    if (!output.blend_map)
        return false;
    heading("Blend map");
    ImGui::Text("Blend map: %u \xc3\x97 %u", static_cast<unsigned>(output.blend_map->width),
                static_cast<unsigned>(output.blend_map->height));
    note(remember, "Blend map size");
    const bool removed = widget::button("Remove blend map") && remove_blend_map(output);
    note(remember, "Remove blend map");
    tooltip("Drop the per-pixel blend from alignment or an MPCDI import; the fades stay.");
    return removed;
}

// The overlaps of this projector's crop with its neighbours', each with its Link switch.
bool overlap_links(Project& project, std::size_t output_index, const RememberWidget& remember) {
    bool changed = false;
    for (const Overlap& overlap : find_overlaps(project)) {
        if (overlap.first != output_index && overlap.second != output_index)
            continue;
        const bool linked = find_link(project, overlap).has_value();
        const std::string pair = project.outputs[overlap.first].name +
                                 (overlap.vertical ? " above " : " beside ") +
                                 project.outputs[overlap.second].name;
        ImGui::PushID(static_cast<int>(overlap.first * 2 * MAX_OUTPUTS + overlap.second * 2 +
                                       (overlap.vertical ? 1 : 0)));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(pair.c_str());
        ImGui::SameLine();
        if (widget::button(linked ? "Unlink" : "Link")) {
            set_linked(project, overlap, !linked);
            changed = true;
        }
        note(remember, linked ? "Unlink" : "Link");
        tooltip(linked ? "Let each side's fade, curve and black offset be set on its own."
                       : "One fade across the overlap for both, with one curve and black "
                         "offset: a change on one side changes the other.");
        ImGui::PopID();
    }
    return changed;
}

bool blending_panel(EditorState& state, Project& project, Output& output,
                    const RememberWidget& remember) {
    bool changed = false;
    const FadeSide side = selected_side(state);
    select_side(state, side);
    heading("Side");
    for (std::size_t s = 0; s < SIDE_LABELS.size(); ++s) {
        if (s > 0)
            ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, s == static_cast<std::size_t>(side)
                                                 ? SELECTED_SIDE_COLOUR
                                                 : SIDE_COLOUR);
        if (widget::button(SIDE_LABELS[s], SIDE_BUTTON))
            select_side(state, static_cast<FadeSide>(s));
        ImGui::PopStyleColor();
    }
    const std::size_t output_index = static_cast<std::size_t>(&output - project.outputs.data());
    const bool linked_side = side_linked(project, output_index, static_cast<std::size_t>(side));
    float fade = output.edges[static_cast<std::size_t>(side)] * 100.0f;
    ImGui::BeginDisabled(linked_side);
    if (widget::slider_float("Fade", &fade, 0.0f, 50.0f, "%.1f%%"))
        changed = set_fade(output, side, fade / 100.0f);
    ImGui::EndDisabled();
    if (linked_side)
        tooltip("Linked: this fade spans the overlap with the neighbouring projector.");
    float curve = output.curve;
    if (widget::slider_float("Curve", &curve, 0.25f, 4.0f, "%.2f"))
        changed = set_curve(output, curve);
    if (widget::button("Reset fades")) {
        reset_fades(output);
        changed = true;
    }
    changed = black_lift_controls(output, remember) || changed;
    fade_curve_plot(output.curve);

    ImGui::TableNextColumn();
    const auto enabled = std::count_if(project.outputs.begin(), project.outputs.end(),
                                       [](const Output& o) { return o.enabled; });
    heading("Overlaps");
    ImGui::BeginDisabled(enabled < 2);
    float overlap = state.overlap * 100.0f;
    if (widget::slider_float("Overlap", &overlap, 0.0f, 50.0f, "%.1f%%"))
        set_overlap(state, overlap / 100.0f);
    if (widget::button("Split across")) {
        auto_split(project, true, state.overlap);
        changed = true;
    }
    note(remember, "Split across");
    tooltip(
        "Give each enabled projector its share of the source from left to right, "
        "neighbours overlapping by Overlap, with matching fades. Replaces crops and fades.");
    ImGui::SameLine();
    if (widget::button("Split down")) {
        auto_split(project, false, state.overlap);
        changed = true;
    }
    tooltip("The same from top to bottom.");
    ImGui::EndDisabled();
    changed = overlap_links(project, output_index, remember) || changed;
    changed = blend_map_controls(output, remember) || changed;
    changed = colour_matching_controls(output, remember) || changed;
    return changed;
}

bool mask_point_fields(EditorState& state, Output& output) {
    const Selection s = state.selection;
    if (s.kind != HandleKind::MaskPoint || s.index >= output.boundaries.size() ||
        s.sub_index >= output.boundaries[s.index].size()) {
        return false;
    }
    bool changed = false;
    ImGui::Text("Point %d", static_cast<int>(s.sub_index + 1));
    Vec2 at = output.boundaries[s.index][s.sub_index];
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("X", &at.x, POINT_SPEED, 0.0f, 1.0f, "%.3f"))
        changed = type_mask_point(state, output, at);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("Y", &at.y, POINT_SPEED, 0.0f, 1.0f, "%.3f"))
        changed = type_mask_point(state, output, at) || changed;
    if (button_enabled("Remove point", can_remove_mask_point(state, output))) {
        changed = remove_mask_point(state, output) || changed;
    }
    return changed;
}

// The feather and invert switch of the boundary whose point is selected (else the first).
bool boundary_style_controls(const EditorState& state, Output& output,
                             const RememberWidget& remember) {
    const std::size_t boundary = styled_boundary(state, output);
    const BoundaryStyle style = boundary_style(output, boundary);
    bool changed = false;
    if (output.boundaries.size() > 1)
        ImGui::Text("Boundary %d", static_cast<int>(boundary + 1));
    float feather = style.feather;
    if (widget::slider_float("Feather", &feather, 0.0f, MAX_MASK_FEATHER, "%.0f px"))
        changed = set_boundary_feather(output, boundary, feather);
    note(remember, "Feather");
    tooltip("Soften this boundary's edge over this many projector pixels.");
    bool invert = style.invert;
    if (widget::checkbox("Invert", &invert))
        changed = set_boundary_invert(output, boundary, invert) || changed;
    note(remember, "Invert");
    tooltip("Black out the inside of this boundary instead of its outside.");
    return changed;
}

bool masking_panel(EditorState& state, Output& output, const RememberWidget& remember) {
    bool enabled = output.mask_enabled;
    bool changed =
        widget::checkbox("Mask outside boundary", &enabled) && set_mask_enabled(output, enabled);
    ImGui::BeginDisabled(!output.mask_enabled);
    explanation("Inside stays visible. Outside is black. Drag points here or on the projector.");
    heading("Boundary curve");
    const Interpolation before = output.mask_interpolation;
    if (widget::selectable("Linear", before == Interpolation::Linear, {80.0f, 0.0f})) {
        changed = set_mask_interpolation(output, Interpolation::Linear) || changed;
    }
    ImGui::SameLine();
    if (widget::selectable("Curved", before == Interpolation::Curved, {80.0f, 0.0f})) {
        changed = set_mask_interpolation(output, Interpolation::Curved) || changed;
    }
    if (button_enabled(state.adding ? "Cancel adding" : "Add edge point",
                       can_add_edge_point(state, output))) {
        toggle_adding_edge_point(state, output);
    }
    if (!state.new_boundary) {
        ImGui::SameLine();
        if (widget::button("Draw boundary"))
            start_boundary(state);
    }
    ImGui::SameLine();
    if (widget::button("Reset to full frame")) {
        reset_to_full_frame(state, output);
        changed = true;
    }
    if (state.adding)
        explanation("Click a boundary edge to insert a handle.");
    ImGui::TableNextColumn();
    if (!state.new_boundary) {
        changed = boundary_style_controls(state, output, remember) || changed;
        changed = mask_point_fields(state, output) || changed;
    } else {
        if (widget::button("Undo vertex"))
            undo_boundary_vertex(state);
        ImGui::SameLine();
        if (button_enabled("Finish boundary", state.new_boundary->size() >= 3)) {
            changed = finish_boundary(state, output) || changed;
        }
        ImGui::SameLine();
        if (widget::button("Cancel"))
            cancel_boundary(state);
        explanation("Click at least three vertices and press Enter.");
    }
    ImGui::EndDisabled();
    explanation(
        "Software masking sends black pixels. Residual glow depends on the projector's black "
        "level.");
    return changed;
}

}  // namespace

bool draw_editor_panel(EditorState& state, Project& project, std::size_t selected,
                       const RememberWidget& remember) {
    if (selected >= project.outputs.size())
        return false;
    Output& output = project.outputs[selected];
    // Two columns side by side: a page's controls take half the height they would in one.
    if (!ImGui::BeginTable("##page columns", 2,
                           ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_NoSavedSettings))
        return false;
    ImGui::TableNextColumn();
    bool changed = false;
    switch (state.editor_page) {
        case EditorPage::Geometry:
            changed = geometry_panel(state, output, remember);
            break;
        case EditorPage::Blending:
            changed = blending_panel(state, project, output, remember);
            break;
        case EditorPage::Masking:
            changed = masking_panel(state, output, remember);
            break;
    }
    ImGui::EndTable();
    return changed;
}

}  // namespace lumivane
