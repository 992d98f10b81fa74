// The panel "Auto-align with camera…": the camera and its exposure, the live preview with the
// footprints and the content region's corners, "Measure" with its progress, "Apply" and the report.
// It only draws and calls the App's operations.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/app.h"
#include "console/console.h"
#include "console/theme.h"
#include "console/widgets.h"

namespace lumivane {
namespace {

// One entry of the content aspect combo: the label shown and the width divided by the height.
struct AspectChoice {
    const char* label;
    double aspect;
};
constexpr std::array<AspectChoice, 5> ASPECTS{{{"16:9", 16.0 / 9.0},
                                               {"16:10", 16.0 / 10.0},
                                               {"4:3", 4.0 / 3.0},
                                               {"21:9", 21.0 / 9.0},
                                               {"1:1", 1.0}}};

// Draws the top rows: the camera combo, Refresh devices (which asks open_auto_align again), the
// auto-exposure switch and the camera controls. Each edit works on a local copy, because `app` is
// read-only, and is sent as a request.
void camera_chooser(const App& app, AppRequests& asks) {
    if (const auto chosen = camera_combo("Camera", "##auto-align camera", "Choose camera",
                                         app.sources.cameras, app.auto_align.camera_id))
        asks.ask(&App::choose_auto_align_camera, *chosen);
    ImGui::SameLine();
    if (widget::button("Refresh devices"))
        asks.ask(&App::open_auto_align);
    bool auto_exposure = app.auto_align.auto_exposure;
    if (widget::checkbox("Set exposure automatically", &auto_exposure))
        asks.ask(&App::set_auto_align_auto_exposure, auto_exposure);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Measuring sets the exposure from the white and black pictures; the "
            "values below can be changed afterwards.");
    CameraControls controls = app.auto_align.controls;
    if (edit_camera_controls(controls))
        asks.ask(&App::set_auto_align_controls, controls);
}

// Converts camera pixels to screen points as the preview's top-left corner plus the pixel times
// the preview scale. The corner drag below applies the inverse of this.
ImVec2 on_screen(const Eigen::Vector2d& camera, ImVec2 origin, float scale) {
    return {origin.x + static_cast<float>(camera.x()) * scale,
            origin.y + static_cast<float>(camera.y()) * scale};
}

// The preview with the content region over it; its corners are dragged in camera pixels.
void preview(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    const auto& size = app.auto_align.preview;
    // With no picture size, no texture or a side of zero there is nothing to scale, so only a note
    // is shown.
    if (!size || memory.auto_align_texture == 0 || size->width == 0 || size->height == 0) {
        ImGui::TextColored(ImColor(GREY_TEXT), "No camera picture yet.");
        return;
    }
    // The picture is fitted into AUTO_ALIGN_PREVIEW_BOX with its aspect kept. For example, 1920 ×
    // 1080 in a 480 × 360 box gives a scale of min(0.25, 0.333) = 0.25 and an image of 480 × 270
    // points.
    const float scale = std::min(AUTO_ALIGN_PREVIEW_BOX.x / static_cast<float>(size->width),
                                 AUTO_ALIGN_PREVIEW_BOX.y / static_cast<float>(size->height));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 extent(std::floor(size->width * scale), std::floor(size->height * scale));
    ImGui::Image(
        reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(memory.auto_align_texture)),
        extent);
    remember_widget(memory, "auto-align preview");
    if (!app.auto_align.result)
        return;
    const calibration::Quad& content = app.auto_align.result->content;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    std::array<ImVec2, 4> corners;
    for (std::size_t i = 0; i < 4; ++i)
        corners[i] = on_screen(content[i], origin, scale);
    draw->AddPolyline(corners.data(), 4, ACCENT_COLOUR, ImDrawFlags_Closed, 2.0f);
    // The handles move the layout cursor onto each corner. Saving the cursor after the image and
    // restoring it at the end keeps the rows that follow below the preview.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < 4; ++i) {
        ImGui::SetCursorScreenPos(
            {corners[i].x - CORNER_HANDLE_RADIUS, corners[i].y - CORNER_HANDLE_RADIUS});
        // All four buttons are named "corner", so the index gives each one its own ID.
        ImGui::PushID(static_cast<int>(i));
        ImGui::InvisibleButton("corner", {CORNER_HANDLE_RADIUS * 2, CORNER_HANDLE_RADIUS * 2});
        ImGui::PopID();
        // While a handle is held, the mouse position is turned back into camera pixels and sent
        // every frame. The corner therefore follows the drag even when the mouse leaves the
        // handle.
        if (ImGui::IsItemActive()) {
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            asks.ask(&App::set_auto_align_corner, i,
                     PointF{(mouse.x - origin.x) / scale, (mouse.y - origin.y) / scale});
        }
        const bool hot = ImGui::IsItemActive() || ImGui::IsItemHovered();
        // Handles are drawn after the outline so they lie on top of it; a held or hovered handle
        // is filled with the accent colour.
        draw->AddCircleFilled(corners[i], CORNER_HANDLE_RADIUS,
                              hot ? ACCENT_COLOUR : IM_COL32(255, 255, 255, 220));
        draw->AddCircle(corners[i], CORNER_HANDLE_RADIUS, IM_COL32(0, 0, 0, 255), 0, 1.5f);
    }
    ImGui::SetCursorScreenPos(after);
}

void measure_row(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    // While measuring, the row holds only the progress bar and Cancel; Measure and Apply return
    // when measuring ends.
    if (app.auto_align.measuring) {
        const AutoAlignProgress progress = app.auto_align_progress();
        // snprintf cuts the overlay to 63 bytes and always terminates it. A fraction of 0.456
        // shows as 46 %.
        char overlay[64];
        if (progress.time_left)
            std::snprintf(overlay, sizeof overlay, "%.0f %% \xc2\xb7 %lld s left",
                          progress.fraction * 100.0,
                          static_cast<long long>(progress.time_left->count()));
        else
            std::snprintf(overlay, sizeof overlay, "%.0f %%", progress.fraction * 100.0);
        ImGui::ProgressBar(static_cast<float>(progress.fraction), {PROGRESS_BAR_WIDTH, 0.0f},
                           overlay);
        ImGui::SameLine();
        if (widget::button("Cancel (Esc)"))
            asks.ask(&App::cancel_auto_align);
        remember_widget(memory, "Cancel (Esc)");
        return;
    }
    // Measure is greyed out until auto_align has a camera.
    ImGui::BeginDisabled(!app.auto_align.camera);
    if (widget::button("Measure"))
        asks.ask(&App::start_auto_align_measure);
    remember_widget(memory, "Measure");
    ImGui::EndDisabled();
    // The aspect choice and Apply appear only once a measured result exists.
    if (!app.auto_align.result)
        return;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Content");
    ImGui::SameLine();
    // The current aspect is matched within 1e-6. A value not in the table shows as "Other" with no
    // entry ticked.
    const auto current = std::find_if(ASPECTS.begin(), ASPECTS.end(), [&](const AspectChoice& a) {
        return std::abs(a.aspect - app.auto_align.aspect) < 1e-6;
    });
    ImGui::SetNextItemWidth(FPS_COMBO_WIDTH);
    if (widget::begin_combo("##aspect", current != ASPECTS.end() ? current->label : "Other")) {
        // Comparing the label pointers is enough, because both point into the same table.
        for (const AspectChoice& choice : ASPECTS)
            if (ImGui::Selectable(choice.label,
                                  current != ASPECTS.end() && current->label == choice.label))
                asks.ask(&App::set_auto_align_aspect, choice.aspect);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (widget::button("Apply"))
        asks.ask(&App::apply_auto_align);
    remember_widget(memory, "Apply");
}

// Shows the messages in a fixed order: the exposure warning in the accent colour, then the error,
// then the result's messages in the error colour, then the plain report lines.
void texts(const App& app) {
    const AutoAlign& aa = app.auto_align;
    if (!aa.exposure_warning.empty())
        ImGui::TextColored(ImColor(ACCENT_COLOUR), "%s", aa.exposure_warning.c_str());
    if (aa.error)
        ImGui::TextColored(ImColor(ERROR_TEXT), "%s", aa.error->c_str());
    if (aa.result)
        for (const std::string& message : aa.result->messages)
            ImGui::TextColored(ImColor(ERROR_TEXT), "%s", message.c_str());
    for (const std::string& line : aa.report)
        ImGui::TextUnformatted(line.c_str());
}

}  // namespace

// ImGuiCond_Appearing sets the size each time the window appears and leaves later resizing to the
// user.
void draw_auto_align_panel(const App& app, AppRequests& asks, ConsoleMemory& memory) {
    ImGui::SetNextWindowSize(AUTO_ALIGN_PANEL_SIZE, ImGuiCond_Appearing);
    bool open = true;
    if (ImGui::Begin("Auto-align with camera", &open, ImGuiWindowFlags_NoSavedSettings)) {
        camera_chooser(app, asks);
        preview(app, asks, memory);
        measure_row(app, asks, memory);
        texts(app);
    }
    // ImGui needs End after Begin whether or not Begin returned true.
    ImGui::End();
    // The window's close button clears `open`, which becomes a close_auto_align request.
    if (!open)
        asks.ask(&App::close_auto_align);
}

}  // namespace lumivane
