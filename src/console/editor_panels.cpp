/*
 * Draws the editor page of one output, Geometry, Blending or Masking, as a two-column table. The
 * page reads the project and editor state as they are this frame, and never changes them. Each
 * widget change is queued on EditorEdits as a function of (EditorState&, Project&). That function
 * returns whether the project changed, and the App applies the queue after the panels have drawn.
 * The queued functions capture values and the output index, never the frame's references. An
 * optional RememberWidget callback is told the names of selected widgets.
 */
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
// 81 samples give 80 segments, so t advances by 1/80 per point.
constexpr int PLOT_POINTS = 81;
// A quarter of a grid step per pixel, so four pixels of drag change the density by one.
constexpr float DENSITY_SPEED = 0.25f;
// Dragging a point field moves it by 0.002 per pixel.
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

// The callback may be empty, in which case nothing is recorded.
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

// A disabled button can still report a press, so the result is also gated on `enabled`, and a
// disabled click never counts.
bool button_enabled(const char* label, bool enabled, ImVec2 size = {0.0f, 0.0f}) {
    if (!enabled)
        ImGui::BeginDisabled();
    const bool pressed = widget::button(label, size);
    if (!enabled)
        ImGui::EndDisabled();
    return pressed && enabled;
}

// What a page draws from and where its edits go: the editor state and the output as they are
// this frame, and the queue the App applies after the panels drew.
struct Page {
    // These references hold for this frame only; the queued edits carry `index` instead.
    const EditorState& state;
    const Project& project;
    const Output& output;
    std::size_t index;
    EditorEdits& edits;
    const RememberWidget& remember;

    // `edit(state, output)` on this page's output, which returns whether the project changed.
    template <typename Edit>
    void edit_output(Edit edit) const {
        // The index is re-checked when the edit runs. If the output list has shrunk below it by
        // then, the edit does nothing and reports no change.
        edits.ask([index = index, edit](EditorState& state, Project& project) {
            return index < project.outputs.size() && edit(state, project.outputs[index]);
        });
    }
    // `edit(output)` for the operations that always change it.
    template <typename Edit>
    void change_output(Edit edit) const {
        // Reports a change unconditionally; used for resets.
        edit_output([edit](EditorState&, Output& output) {
            edit(output);
            return true;
        });
    }
    // `edit(state)`, which leaves the project as it is.
    template <typename Edit>
    void edit_state(Edit edit) const {
        // Reports no project change, because only the editor state is touched.
        edits.ask([edit](EditorState& state, Project&) {
            edit(state);
            return false;
        });
    }
};

// `plain` draws with ImGui's own Selectable instead of the widget helper.
void interpolation_button(const Page& page, const char* label, Interpolation interpolation,
                          bool plain) {
    const bool current = page.output.mesh.interpolation == interpolation;
    const bool clicked = plain ? ImGui::Selectable(label, current, 0, {80.0f, 0.0f})
                               : widget::selectable(label, current, {80.0f, 0.0f});
    if (clicked)
        page.edit_output([interpolation](EditorState& state, Output& output) {
            // Compares before and after instead of assuming the call took effect. If
            // set_interpolation leaves the mesh as it was, no project change is reported.
            const Interpolation before = output.mesh.interpolation;
            set_interpolation(state, output, interpolation);
            return output.mesh.interpolation != before;
        });
}

void interpolation_choice(const Page& page) {
    heading("Interpolation curve");
    interpolation_button(page, "Linear", Interpolation::Linear, false);
    tooltip("Straight segments between calibration points.");
    ImGui::SameLine();
    interpolation_button(page, "Curved", Interpolation::Curved, false);
    tooltip("Smooth spline through calibration points.");
    ImGui::SameLine();
    interpolation_button(page, "Perspective", Interpolation::Perspective, true);
    tooltip(
        "Each grid cell keeps straight lines straight: a 2 x 2 grid is a four-corner keystone. "
        "Inserted points are dropped; add points with a denser grid.");
    // The fold flags come from the editor state and explain why the interpolation did not change.
    if (page.state.curve_fold_error)
        explanation(FOLD_MESSAGE);
    if (page.state.perspective_fold_error)
        explanation(PERSPECTIVE_FOLD_MESSAGE);
}

void density_row(const Page& page, const char* label, bool columns, const char* more_key,
                 const char* fewer_key) {
    ImGui::PushID(label);
    // grid[0] holds columns and grid[1] holds rows.
    int value = static_cast<int>(page.output.mesh.grid[columns ? 0 : 1]);
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_int(label, &value, DENSITY_SPEED, 2, 16, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        // Clamped again after the drag's own AlwaysClamp. The other axis is read from the output
        // when the edit runs. For example, dragging Horiz. to 8 on a {4, 6} grid asks
        // set_density(state, output, 8, 6).
        const auto v = static_cast<std::uint64_t>(std::clamp(value, 2, 16));
        page.edit_output([columns, v](EditorState& state, Output& output) {
            return columns ? set_density(state, output, v, output.mesh.grid[1])
                           : set_density(state, output, output.mesh.grid[0], v);
        });
    }
    // Draws "+" and then the minus button. Each tooltip names the key for its direction, for
    // example "Change Horiz. mesh density (F5)".
    for (const bool up : {true, false}) {
        ImGui::SameLine();
        if (widget::button(up ? "+" : "\xe2\x88\x92"))
            page.edit_output([columns, up](EditorState& state, Output& output) {
                return step_density(state, output, columns, up);
            });
        tooltip(
            (std::string("Change ") + label + " mesh density (" + (up ? more_key : fewer_key) + ")")
                .c_str());
    }
    ImGui::PopID();
}

// The enum's value indexes `labels`, so the enum must run from 0 to N-1 in label order.
template <typename Enum, std::size_t N>
void setting_combo(const Page& page, const char* id, Enum EditorState::*setting,
                   const std::array<const char*, N>& labels, float width) {
    ImGui::SetNextItemWidth(widget::combo_width(width, labels));
    const auto current = static_cast<std::size_t>(page.state.*setting);
    if (widget::begin_combo(id, labels[current])) {
        for (std::size_t i = 0; i < N; ++i) {
            if (ImGui::Selectable(labels[i], i == current))
                page.edit_state(
                    [setting, i](EditorState& state) { state.*setting = static_cast<Enum>(i); });
        }
        ImGui::EndCombo();
    }
    // The id must begin with "##", because two characters are skipped to form the remembered name.
    note(page.remember, id + 2);  // without the "##"
}

// A position as the three-decimal fields show it: a value that rounds to zero shows as 0.000,
// never as -0.000.
Vec2 shown(Vec2 p) {
    const auto zeroed = [](float v) { return std::abs(v) < POINT_ZERO ? 0.0f : v; };
    return {zeroed(p.x), zeroed(p.y)};
}

void point_fields(const Page& page) {
    const Output& output = page.output;
    if (page.state.selection.kind != HandleKind::ControlPoint || output.mesh.points.empty())
        return;
    // A stale selection index is clamped for the label only. For example, with 9 points and index
    // 12, the label reads "Point 9" and no fields are drawn.
    const std::size_t index = std::min(page.state.selection.index, output.mesh.points.size() - 1);
    ImGui::Text("Point %d", static_cast<int>(index + 1));
    if (page.state.selection.index >= output.mesh.points.size())
        return;
    Vec2 at = shown(output.mesh.points[index].position);
    // Either field sends the whole position, with the index fixed when the field was drawn.
    const auto type = [&page, index](Vec2 typed) {
        page.edit_output([index, typed](EditorState& state, Output& edited) {
            return type_control_point(state, edited, index, typed);
        });
    };
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("X", &at.x, POINT_SPEED, MIN_COORDINATE, MAX_COORDINATE, "%.3f"))
        type(at);
    note(page.remember, "point X");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("Y", &at.y, POINT_SPEED, MIN_COORDINATE, MAX_COORDINATE, "%.3f"))
        type(at);
    note(page.remember, "point Y");
}

// One image-area field in percent. Dragging changes it by CROP_PERCENT_SPEED per pixel; a
// double-click or Ctrl+click opens a text field read as percent, as shown ("25" or "25%"), applied
// on Enter.
void crop_field(const Page& page, const char* label, CropField field) {
    // ImGui's state storage, scoped by the label's ID, keeps the typing mode between frames. The
    // focus flag requests keyboard focus only on the first typing frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGui::PushID(label);
    const ImGuiID typing = ImGui::GetID("typing");
    const ImGuiID focus = ImGui::GetID("focus");
    const float value = page.output.crop[static_cast<std::size_t>(field)];
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (storage->GetBool(typing)) {
        std::array<char, 32> text{};
        // The buffer shows the stored fraction as a percent: 0.25 shows as "25.0%".
        std::snprintf(text.data(), text.size(), "%.1f%%", static_cast<double>(value) * 100.0);
        if (storage->GetBool(focus)) {
            ImGui::SetKeyboardFocusHere();
            storage->SetBool(focus, false);
        }
        const ImGuiInputTextFlags flags =
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
        // The edit is queued only on Enter, carrying a copy of the text because the buffer is
        // local. Leaving the field without Enter only ends typing mode.
        if (widget::input_text("##typed", text.data(), text.size(), flags)) {
            page.edit_output(
                [field, typed = std::string(text.data())](EditorState& state, Output& output) {
                    return set_crop_field_text(output, field, typed.c_str(), &state.notice);
                });
            storage->SetBool(typing, false);
        } else if (ImGui::IsItemDeactivated()) {
            storage->SetBool(typing, false);
        }
        ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(label);
    } else {
        // The field's range is scaled to percent. NoInput turns off ImGui's own Ctrl+click text
        // entry, so the handling below replaces it.
        const FieldRange range = crop_range(field);
        float percent = value * 100.0f;
        if (widget::drag_float(label, &percent, CROP_PERCENT_SPEED, range.min * 100.0f,
                               range.max * 100.0f, "%.1f%%", ImGuiSliderFlags_NoInput)) {
            page.edit_output([field, percent](EditorState& state, Output& output) {
                // Converted back to a fraction: 30.5% is sent as 0.305.
                return set_crop_field(output, field, percent / 100.0f, &state.notice);
            });
        }
        const bool open_text =
            ImGui::IsItemHovered() && (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ||
                                       (ImGui::IsItemClicked() && ImGui::GetIO().KeyCtrl));
        if (open_text) {
            storage->SetBool(typing, true);
            storage->SetBool(focus, true);
        }
        // The name is remembered only in drag mode.
        note(page.remember, (std::string("crop ") + label).c_str());
    }
    ImGui::PopID();
}

void crop_fields(const Page& page) {
    heading("Image area (ROI)");
    // The "crop" scope keeps these X and Y fields apart from the point fields' X and Y on the same
    // page.
    ImGui::PushID("crop");
    crop_field(page, "X", CropField::X);
    ImGui::SameLine();
    crop_field(page, "Y", CropField::Y);
    crop_field(page, "Width", CropField::Width);
    ImGui::SameLine();
    crop_field(page, "Height", CropField::Height);
    if (widget::button("Reset ROI"))
        page.change_output([](Output& output) { reset_crop(output); });
    ImGui::PopID();
}

// The first column holds interpolation, density, adding points and reset. After TableNextColumn,
// the second holds the movement mode, the axis, the selected point and the image area.
void geometry_panel(const Page& page) {
    const EditorState& state = page.state;
    interpolation_choice(page);
    heading("Control points");
    density_row(page, "Horiz.", true, "F5", "F6");
    density_row(page, "Vert.", false, "F7", "F8");
    // The same button cancels while adding is on. It is disabled when can_add_point refuses.
    if (button_enabled(state.adding ? "Cancel adding" : "Add point",
                       can_add_point(state, page.output))) {
        page.edit_output([](EditorState& edited, Output& output) {
            toggle_adding_point(edited, output);
            return false;
        });
    }
    if (page.output.mesh.interpolation == Interpolation::Perspective)
        explanation("Perspective keeps a plain grid: add points with a denser grid.");
    note(page.remember, "Add point");
    if (state.adding)
        explanation("Click inside the projected image or along a mesh edge to insert a point.");
    if (widget::button("Reset geometry"))
        page.change_output([](Output& output) { reset_geometry(output); });
    ImGui::TableNextColumn();
    heading("Move");
    setting_combo(page, "##movement", &EditorState::movement, MOVEMENT_LABELS, MOVEMENT_WIDTH);
    ImGui::SameLine();
    setting_combo(page, "##axis", &EditorState::axis, AXIS_LABELS, AXIS_WIDTH);
    point_fields(page);
    crop_fields(page);
}

void fade_curve_plot(float curve) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    // The dummy reserves the strip, so the layout continues below the hand-drawn plot.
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

// A slider of one output value shown scaled by `shown_scale` (100 for percent); a change asks
// `set(output, value)` with the value unscaled.
template <typename Set>
void output_slider(const Page& page, const char* label, float value, float max, const char* format,
                   Set set, float min = 0.0f, float shown_scale = 1.0f) {
    // Both the bounds and the value are scaled for display. For example, a value of 0.015 with a
    // scale of 100 shows as 1.50, and moving the slider to 2.00 sends 0.02.
    float shown_value = value * shown_scale;
    if (widget::slider_float(label, &shown_value, min * shown_scale, max * shown_scale, format)) {
        const float typed = shown_value / shown_scale;
        page.edit_output([set, typed](EditorState&, Output& output) { return set(output, typed); });
    }
    note(page.remember, label);
}

// The black lift outside the fades: one slider for all channels, one per channel, and the width
// over which its border ramps up.
void black_lift_controls(const Page& page) {
    const Output& output = page.output;
    // The shared slider shows largest_black_lift of the output, and set_black_offset applies the
    // moved value as one offset.
    output_slider(page, "Black offset", largest_black_lift(output), MAX_BLACK_LIFT, "%.2f%%",
                  set_black_offset, 0.0f, 100.0f);
    tooltip("Lift shadows outside this projector\xe2\x80\x99s edge fades. Set to 0% to turn off.");
    // The per-channel ID scope is in addition to the distinct labels.
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        ImGui::PushID(CHANNELS[c]);
        output_slider(
            page, (std::string(CHANNELS[c]) + " offset").c_str(), output.black_lift[c],
            MAX_BLACK_LIFT, "%.2f%%",
            [c](Output& edited, float lift) { return set_channel_lift(edited, c, lift); }, 0.0f,
            100.0f);
        ImGui::PopID();
    }
    output_slider(page, "Offset softness", output.black_lift_softness, MAX_BLACK_LIFT_SOFTNESS,
                  "%.1f%%", set_lift_softness, 0.0f, 100.0f);
    tooltip("Ramp the black offset up over this width beyond the fades instead of a hard step.");
}

// Colour matching of this projector against the others, applied after the blend.
void colour_matching_controls(const Page& page) {
    const Output& output = page.output;
    heading("Colour matching");
    // Brightness and the per-channel gains use the default minimum of 0; gamma starts at
    // MIN_GAMMA.
    output_slider(page, "Brightness", output.gain, MAX_GAIN, "%.2f", set_gain);
    output_slider(page, "Gamma", output.gamma, MAX_GAMMA, "%.2f", set_gamma, MIN_GAMMA);
    tooltip("Above 1 brightens the mid-tones, below 1 darkens them; black and white stay.");
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        ImGui::PushID(CHANNELS[c]);
        output_slider(
            page, (std::string(CHANNELS[c]) + " gain").c_str(), output.channel_gain[c], MAX_GAIN,
            "%.2f", [c](Output& edited, float gain) { return set_channel_gain(edited, c, gain); });
        output_slider(
            page, (std::string(CHANNELS[c]) + " black").c_str(), output.channel_black[c],
            MAX_CHANNEL_BLACK, "%.1f%%",
            [c](Output& edited, float black) { return set_channel_black(edited, c, black); }, 0.0f,
            100.0f);
        ImGui::PopID();
    }
    if (widget::button("Reset colour"))
        page.edit_output([](EditorState&, Output& edited) { return reset_colour(edited); });
}

// A blend map comes from automatic alignment or an MPCDI import; here it is shown and removed.
void blend_map_controls(const Page& page) {
    // Shown only when the output has a blend map.
    if (!page.output.blend_map)
        return;
    heading("Blend map");
    ImGui::Text("Blend map: %u \xc3\x97 %u", static_cast<unsigned>(page.output.blend_map->width),
                static_cast<unsigned>(page.output.blend_map->height));
    note(page.remember, "Blend map size");
    if (widget::button("Remove blend map"))
        page.edit_output([](EditorState&, Output& output) { return remove_blend_map(output); });
    note(page.remember, "Remove blend map");
    tooltip("Drop the per-pixel blend from alignment or an MPCDI import; the fades stay.");
}

// The overlaps of this projector's crop with its neighbours', each with its Link switch.
void overlap_links(const Page& page) {
    const Project& project = page.project;
    // Every overlap of the project is found each frame, and only those involving this output are
    // listed.
    for (const Overlap& overlap : find_overlaps(project)) {
        if (overlap.first != page.index && overlap.second != page.index)
            continue;
        const bool linked = find_link(project, overlap).has_value();
        const std::string pair = project.outputs[overlap.first].name +
                                 (overlap.vertical ? " above " : " beside ") +
                                 project.outputs[overlap.second].name;
        // Builds an integer from the pair and its orientation that stays distinct while both
        // indices are below MAX_OUTPUTS.
        ImGui::PushID(static_cast<int>(overlap.first * 2 * MAX_OUTPUTS + overlap.second * 2 +
                                       (overlap.vertical ? 1 : 0)));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(pair.c_str());
        ImGui::SameLine();
        if (widget::button(linked ? "Unlink" : "Link"))
            page.edits.ask([overlap, linked](EditorState&, Project& edited) {
                set_linked(edited, overlap, !linked);
                return true;
            });
        note(page.remember, linked ? "Unlink" : "Link");
        tooltip(linked ? "Let each side's fade, curve and black offset be set on its own."
                       : "One fade across the overlap for both, with one curve and black "
                         "offset: a change on one side changes the other.");
        ImGui::PopID();
    }
}

void split_button(const Page& page, const char* label, bool across) {
    if (widget::button(label))
        page.edits.ask([across](EditorState& state, Project& project) {
            // Uses the overlap held in the editor state when the edit runs.
            auto_split(project, across, state.overlap);
            return true;
        });
}

void blending_panel(const Page& page) {
    const Output& output = page.output;
    // Keeps the selection on the chosen side's fade handle. Whenever the selection differs from
    // that handle, an edit to select it is queued, so the panel and the selection agree from the
    // next frame.
    const FadeSide side = selected_side(page.state);
    const Selection side_selection{HandleKind::EdgeFade, static_cast<std::size_t>(side), 0};
    if (!(page.state.selection == side_selection))
        page.edit_state([side](EditorState& state) { select_side(state, side); });
    heading("Side");
    for (std::size_t s = 0; s < SIDE_LABELS.size(); ++s) {
        if (s > 0)
            ImGui::SameLine();
        // The chosen side's button is tinted.
        ImGui::PushStyleColor(ImGuiCol_Text, s == static_cast<std::size_t>(side)
                                                 ? SELECTED_SIDE_COLOUR
                                                 : SIDE_COLOUR);
        if (widget::button(SIDE_LABELS[s], SIDE_BUTTON))
            page.edit_state(
                [s](EditorState& state) { select_side(state, static_cast<FadeSide>(s)); });
        ImGui::PopStyleColor();
    }
    // A linked side's fade belongs to the overlap, so its slider is disabled here.
    const bool linked_side = side_linked(page.project, page.index, static_cast<std::size_t>(side));
    ImGui::BeginDisabled(linked_side);
    output_slider(
        page, "Fade", output.edges[static_cast<std::size_t>(side)], MAX_FADE, "%.1f%%",
        [side](Output& edited, float width) { return set_fade(edited, side, width); }, 0.0f,
        100.0f);
    ImGui::EndDisabled();
    if (linked_side)
        tooltip("Linked: this fade spans the overlap with the neighbouring projector.");
    output_slider(page, "Curve", output.curve, MAX_CURVE, "%.2f", set_curve, MIN_CURVE);
    if (widget::button("Reset fades"))
        page.change_output([](Output& edited) { reset_fades(edited); });
    black_lift_controls(page);
    fade_curve_plot(output.curve);

    ImGui::TableNextColumn();
    // Splitting and the overlap slider need at least two enabled outputs.
    const auto enabled = std::count_if(page.project.outputs.begin(), page.project.outputs.end(),
                                       [](const Output& o) { return o.enabled; });
    heading("Overlaps");
    ImGui::BeginDisabled(enabled < 2);
    // Stored as a fraction and edited as 0 to 50 percent.
    float overlap = page.state.overlap * 100.0f;
    if (widget::slider_float("Overlap", &overlap, 0.0f, 50.0f, "%.1f%%"))
        page.edit_state([overlap](EditorState& state) { set_overlap(state, overlap / 100.0f); });
    split_button(page, "Split across", true);
    note(page.remember, "Split across");
    tooltip(
        "Give each enabled projector its share of the source from left to right, "
        "neighbours overlapping by Overlap, with matching fades. Replaces crops and fades.");
    ImGui::SameLine();
    split_button(page, "Split down", false);
    tooltip("The same from top to bottom.");
    ImGui::EndDisabled();
    overlap_links(page);
    blend_map_controls(page);
    colour_matching_controls(page);
}

void mask_point_fields(const Page& page) {
    const Output& output = page.output;
    // Checks the kind, the boundary index and the point index before reading the point.
    const Selection s = page.state.selection;
    if (s.kind != HandleKind::MaskPoint || s.index >= output.boundaries.size() ||
        s.sub_index >= output.boundaries[s.index].size()) {
        return;
    }
    ImGui::Text("Point %d", static_cast<int>(s.sub_index + 1));
    Vec2 at = output.boundaries[s.index][s.sub_index];
    // type_mask_point receives no index; it acts on the selection held in the state when the edit
    // runs.
    const auto type = [&page](Vec2 typed) {
        page.edit_output([typed](EditorState& state, Output& edited) {
            return type_mask_point(state, edited, typed);
        });
    };
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    // Mask points are limited to 0..1, while control points use MIN_COORDINATE to MAX_COORDINATE.
    if (widget::drag_float("X", &at.x, POINT_SPEED, 0.0f, 1.0f, "%.3f"))
        type(at);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(FIELD_WIDTH);
    if (widget::drag_float("Y", &at.y, POINT_SPEED, 0.0f, 1.0f, "%.3f"))
        type(at);
    if (button_enabled("Remove point", can_remove_mask_point(page.state, output)))
        page.edit_output(
            [](EditorState& state, Output& edited) { return remove_mask_point(state, edited); });
}

// The feather and invert switch of the boundary whose point is selected (else the first).
void boundary_style_controls(const Page& page) {
    const Output& output = page.output;
    const std::size_t boundary = styled_boundary(page.state, output);
    const BoundaryStyle style = boundary_style(output, boundary);
    // The boundary number is shown only when there is more than one boundary to tell apart.
    if (output.boundaries.size() > 1)
        ImGui::Text("Boundary %d", static_cast<int>(boundary + 1));
    output_slider(page, "Feather", style.feather, MAX_MASK_FEATHER, "%.0f px",
                  [boundary](Output& edited, float feather) {
                      return set_boundary_feather(edited, boundary, feather);
                  });
    tooltip("Soften this boundary's edge over this many projector pixels.");
    bool invert = style.invert;
    if (widget::checkbox("Invert", &invert))
        page.edit_output([boundary, invert](EditorState&, Output& edited) {
            return set_boundary_invert(edited, boundary, invert);
        });
    note(page.remember, "Invert");
    tooltip("Black out the inside of this boundary instead of its outside.");
}

void masking_panel(const Page& page) {
    const Output& output = page.output;
    const EditorState& state = page.state;
    bool enabled = output.mask_enabled;
    if (widget::checkbox("Mask outside boundary", &enabled))
        page.edit_output(
            [enabled](EditorState&, Output& edited) { return set_mask_enabled(edited, enabled); });
    // Disabled from the mask flag as it was this frame, so ticking the checkbox enables the
    // controls on the next frame. The checkbox and the closing note stay outside this block.
    ImGui::BeginDisabled(!output.mask_enabled);
    explanation("Inside stays visible. Outside is black. Drag points here or on the projector.");
    heading("Boundary curve");
    // The mask offers only Linear and Curved; there is no perspective choice.
    for (const Interpolation curve : {Interpolation::Linear, Interpolation::Curved}) {
        if (curve == Interpolation::Curved)
            ImGui::SameLine();
        const char* label = curve == Interpolation::Linear ? "Linear" : "Curved";
        if (widget::selectable(label, output.mask_interpolation == curve, {80.0f, 0.0f}))
            page.edit_output([curve](EditorState&, Output& edited) {
                return set_mask_interpolation(edited, curve);
            });
    }
    if (button_enabled(state.adding ? "Cancel adding" : "Add edge point",
                       can_add_edge_point(state, output))) {
        page.edit_output([](EditorState& edited, Output& edited_output) {
            toggle_adding_edge_point(edited, edited_output);
            return false;
        });
    }
    // While a new boundary is being drawn, "Draw boundary" is hidden and the second column shows
    // the drawing controls instead.
    if (!state.new_boundary) {
        ImGui::SameLine();
        if (widget::button("Draw boundary"))
            page.edit_state(start_boundary);
    }
    ImGui::SameLine();
    if (widget::button("Reset to full frame"))
        page.edit_output([](EditorState& edited, Output& edited_output) {
            reset_to_full_frame(edited, edited_output);
            return true;
        });
    if (state.adding)
        explanation("Click a boundary edge to insert a handle.");
    ImGui::TableNextColumn();
    if (!state.new_boundary) {
        boundary_style_controls(page);
        mask_point_fields(page);
    } else {
        if (widget::button("Undo vertex"))
            page.edit_state(undo_boundary_vertex);
        ImGui::SameLine();
        // A boundary needs at least three vertices before it can be finished.
        if (button_enabled("Finish boundary", state.new_boundary->size() >= 3))
            page.edit_output([](EditorState& edited, Output& edited_output) {
                return finish_boundary(edited, edited_output);
            });
        ImGui::SameLine();
        if (widget::button("Cancel"))
            page.edit_state(cancel_boundary);
        explanation("Click at least three vertices and press Enter.");
    }
    ImGui::EndDisabled();
    explanation(
        "Software masking sends black pixels. Residual glow depends on the projector's black "
        "level.");
}

}  // namespace

void draw_editor_panel(const EditorState& state, const Project& project, std::size_t selected,
                       EditorEdits& edits, const RememberWidget& remember) {
    // An out-of-range selection draws nothing.
    if (selected >= project.outputs.size())
        return;
    const Page page{state, project, project.outputs[selected], selected, edits, remember};
    // Two columns side by side: a page's controls take half the height they would in one.
    if (!ImGui::BeginTable("##page columns", 2,
                           ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_NoSavedSettings))
        return;
    // Each page fills the first column and moves on to the second itself.
    ImGui::TableNextColumn();
    switch (state.editor_page) {
        case EditorPage::Geometry:
            geometry_panel(page);
            break;
        case EditorPage::Blending:
            blending_panel(page);
            break;
        case EditorPage::Masking:
            masking_panel(page);
            break;
    }
    ImGui::EndTable();
}

}  // namespace lumivane
