/*
 * Draws the calibration chooser on each frame: a combo listing every generated pattern, which
 * uploads a picked pattern at once, and a button whose press the caller handles.
 */
#include "render/calibration_chooser.h"

#include <imgui.h>

#include <string>

#include "render/pattern.h"

namespace lumivane {

bool draw_calibration_chooser(SourceSink& sink, CalibrationStatus& calibration) {
    ImGui::SetNextItemWidth(178.0f);
    if (ImGui::BeginCombo("##calibration image", calibration.label.c_str())) {
        for (std::size_t index = 0; index < pattern_labels.size(); ++index) {
            const std::string label(pattern_labels[index]);
            // A loaded file's label matches no entry unless its name equals a pattern label.
            if (ImGui::Selectable(label.c_str(), label == calibration.label)) show_pattern(sink, index, calibration);
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    return ImGui::Button("Load image\xe2\x80\xa6");
}

}  // namespace lumivane
