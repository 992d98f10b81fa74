// The video input picker of the Settings tab, its manual controls and the camera's preview.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "app/app.h"
#include "console/console.h"
#include "console/theme.h"
#include "console/widgets.h"

namespace lumivane {
namespace {

// The values a control starts from when switched to manual.
constexpr double START_EXPOSURE_MS = 10.0;
// Each start value lies inside its slider's range below: 10 ms within 0.1–200, 0 within 0–1, and
// 5000 K within 2000–10000.
constexpr double START_GAIN = 0.0;
constexpr std::uint32_t START_WHITE_BALANCE_KELVIN = 5000;

// One picture control: "Manual" switches between the device's automatic value and the slider's.
// True when the operator changed it.
template <typename T>
bool manual_control(const char* label, std::optional<T>& value, T start, float low, float high,
                    const char* format, ImGuiSliderFlags flags = 0) {
    // The label scopes the inner "Manual" and "##value" ids, so the three controls do not share
    // ids. An empty optional means the device's automatic value; ticking sets start and unticking
    // clears it.
    ImGui::PushID(label);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    // Places the checkbox at a fixed x from the window's left, so every control's checkbox lines
    // up whatever its label's width.
    ImGui::SameLine(CAMERA_CONTROL_LABEL_WIDTH);
    bool manual = value.has_value();
    bool changed = widget::checkbox("Manual", &manual);
    if (changed)
        value = manual ? std::optional<T>(start) : std::nullopt;
    if (value) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(CAMERA_SLIDER_WIDTH);
        // The slider edits a float copy. Integer types are rounded back, so 5432.6 K is stored as
        // 5433; any toggle or slider move returns true.
        float shown = static_cast<float>(*value);
        if (widget::slider_float("##value", &shown, low, high, format, flags)) {
            if constexpr (std::is_integral_v<T>)
                *value = static_cast<T>(std::lround(shown));
            else
                *value = shown;
            changed = true;
        }
    }
    ImGui::PopID();
    return changed;
}

// Edits a copy of the app's controls; only when something changed is the whole struct sent through
// set_camera_controls.
void draw_camera_controls(const App& app, AppRequests& asks) {
    CameraControls controls = app.sources.camera_controls;
    if (edit_camera_controls(controls))
        asks.ask(&App::set_camera_controls, controls);
}

// The running camera's newest picture, scaled to fit the preview box.
void draw_preview(const App& app, const ConsoleMemory& memory) {
    // Nothing is drawn without a picture or a texture, or when either side is 0; that last check
    // also keeps the divisions below away from zero.
    const auto picture = app.video_preview();
    if (!picture || memory.live_source_texture == 0 || picture->width == 0 || picture->height == 0)
        return;
    // The smaller ratio fits both sides: 640 × 480 gives min(0.5, 0.375) = 0.375, so 240 × 180,
    // floored to whole points.
    const float scale = std::min(VIDEO_PREVIEW_BOX.x / static_cast<float>(picture->width),
                                 VIDEO_PREVIEW_BOX.y / static_cast<float>(picture->height));
    ImGui::Image(
        reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(memory.live_source_texture)),
        ImVec2(std::floor(picture->width * scale), std::floor(picture->height * scale)));
}

// The camera whose id is `id`, if listed.
const CameraDevice* find_camera(const std::vector<CameraDevice>& cameras,
                                const std::optional<std::string>& id) {
    // The optional is compared with each id, so an empty id matches no camera and gives nullptr.
    const auto found = std::find_if(cameras.begin(), cameras.end(),
                                    [&](const CameraDevice& d) { return id == d.id; });
    return found != cameras.end() ? &*found : nullptr;
}

}  // namespace

// Returns only an id clicked this frame, otherwise nullopt. A current id missing from the list
// shows the prompt, and PushID(i) keeps two cameras with the same name apart.
std::optional<std::string> camera_combo(const char* label, const char* id, const char* prompt,
                                        const std::vector<CameraDevice>& cameras,
                                        const std::optional<std::string>& current) {
    const CameraDevice* chosen = find_camera(cameras, current);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(COMBO_WIDTH);
    std::optional<std::string> picked;
    if (widget::begin_combo(id, chosen ? chosen->name.c_str() : prompt)) {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(cameras[i].name.c_str(), current == cameras[i].id))
                picked = cameras[i].id;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return picked;
}

bool edit_camera_controls(CameraControls& controls) {
    // |= rather than || keeps all three controls drawn every frame; short-circuiting would skip
    // the rest after the first change.
    bool changed = manual_control("Exposure", controls.exposure_ms, START_EXPOSURE_MS, 0.1f, 200.0f,
                                  "%.1f ms", ImGuiSliderFlags_Logarithmic);
    changed |= manual_control("Gain", controls.gain, START_GAIN, 0.0f, 1.0f, "%.2f");
    changed |= manual_control("White balance", controls.white_balance_kelvin,
                              START_WHITE_BALANCE_KELVIN, 2000.0f, 10000.0f, "%.0f K");
    return changed;
}

void draw_video_input_picker(const App& app, AppRequests& asks, const ConsoleMemory& memory) {
    const auto& cameras = app.sources.cameras;
    // chosen comes from the app's state before this frame's pick is applied, so the mode list
    // shows the previous camera's modes until the app acts on the request.
    const CameraDevice* chosen = find_camera(cameras, app.sources.camera_source);
    if (const auto picked = camera_combo("Device", "##video device", "Choose video input", cameras,
                                         app.sources.camera_source))
        asks.ask(&App::choose_camera, *picked);
    ImGui::SameLine();
    if (widget::button("Refresh devices"))
        asks.ask(&App::refresh_cameras);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Mode");
    ImGui::SameLine();
    const std::string current =
        app.sources.camera_mode ? camera_mode_label(*app.sources.camera_mode) : "Choose mode";
    ImGui::SetNextItemWidth(VIDEO_MODE_COMBO_WIDTH);
    if (widget::begin_combo("##video mode", current.c_str())) {
        // With no chosen camera, the mode list opens empty.
        if (chosen)
            for (std::size_t i = 0; i < chosen->modes.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(camera_mode_label(chosen->modes[i]).c_str(),
                                      app.sources.camera_mode == chosen->modes[i]))
                    asks.ask(&App::choose_camera_mode, chosen->modes[i]);
                ImGui::PopID();
            }
        ImGui::EndCombo();
    }
    draw_camera_controls(app, asks);
    draw_preview(app, memory);
}

}  // namespace lumivane
