// The video input picker of the Settings tab.

#include <imgui.h>

#include <algorithm>

#include "app/app.h"
#include "console/console.h"
#include "console/theme.h"
#include "console/widgets.h"

namespace lumivane {

void draw_video_input_picker(App& app) {
    const auto& cameras = app.sources.cameras;
    const auto chosen = std::find_if(cameras.begin(), cameras.end(), [&](const CameraDevice& d) {
        return app.sources.camera_source == d.id;
    });
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Device");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(COMBO_WIDTH);
    if (widget::begin_combo("##video device", chosen != cameras.end() ? chosen->name.c_str()
                                                                      : "Choose video input")) {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(cameras[i].name.c_str(),
                                  app.sources.camera_source == cameras[i].id))
                app.choose_camera(cameras[i].id);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (widget::button("Refresh devices"))
        app.refresh_cameras();

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Mode");
    ImGui::SameLine();
    const std::string current =
        app.sources.camera_mode ? camera_mode_label(*app.sources.camera_mode) : "Choose mode";
    ImGui::SetNextItemWidth(VIDEO_MODE_COMBO_WIDTH);
    if (widget::begin_combo("##video mode", current.c_str())) {
        if (chosen != cameras.end())
            for (std::size_t i = 0; i < chosen->modes.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(camera_mode_label(chosen->modes[i]).c_str(),
                                      app.sources.camera_mode == chosen->modes[i]))
                    app.choose_camera_mode(chosen->modes[i]);
                ImGui::PopID();
            }
        ImGui::EndCombo();
    }
}

}  // namespace lumivane
