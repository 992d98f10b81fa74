#pragma once
// The calibration-image chooser of the console and the alignment window (Dear ImGui).

#include "render/calibration.h"

namespace lumivane {

// Draws the "calibration image" combo box (178 wide, closed text = the current label) and the
// "Load image…" button beside it. Picking a pattern shows it at once through show_pattern.
// Returns true when the button was pressed; the caller then asks for a file and calls
// load_calibration_image.
bool draw_calibration_chooser(SourceSink& sink, CalibrationStatus& calibration);

}  // namespace lumivane
