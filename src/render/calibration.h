#pragma once
// The calibration source: generated patterns and loaded image files in the Calibration slot.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "render/source.h"

namespace lumivane {

// What the console shows about the calibration source: its label and the status line.
struct CalibrationStatus {
    std::string label;
    std::string status;
    bool status_is_error = false;
    // The picture's size after a success.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws pattern `index` and uploads it as the calibration source. Success sets the label to the
// pattern's and clears the status; a refused upload shows its text as an error, label unchanged.
void show_pattern(SourceSink& sink, std::size_t index, CalibrationStatus& calibration);

// Loads an image file as the calibration source (image alpha on). Success sets the label to the
// file name and the status "Calibration image loaded"; any failure shows "Could not load image.
// {error}" as an error and keeps the previous picture and label.
void load_calibration_image(SourceSink& sink, const std::filesystem::path& path,
                            CalibrationStatus& calibration);

// Last component of `path` as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string display_file_name(const std::filesystem::path& path);

}  // namespace lumivane
