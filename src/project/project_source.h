#pragma once
// The projection source a project keeps, so that a show reopens with what it projected: a
// calibration pattern or image file, a display or window capture, or a video input, with the
// capture settings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumivane {

enum class SourceChoice : std::uint8_t { Pattern, Image, Display, Window, VideoInput };

inline constexpr std::uint32_t MIN_CAPTURE_RATE = 1;
inline constexpr std::uint32_t MAX_CAPTURE_RATE = 240;
inline constexpr std::size_t MAX_SOURCE_TEXT_BYTES = 4096;  // a path, title, id or name

// A video input's mode as its device lists it; matched again against the device on opening.
struct VideoInputMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rate_numerator = 30;
    std::uint32_t rate_denominator = 1;
    std::string format;  // the pixel format's name ("MJPEG")
    friend bool operator==(const VideoInputMode&, const VideoInputMode&) = default;
};

// Manual picture controls of a video input; an empty one is automatic.
struct VideoInputControls {
    std::optional<double> exposure_ms;
    std::optional<double> gain;
    std::optional<std::uint32_t> white_balance_kelvin;
    friend bool operator==(const VideoInputControls&, const VideoInputControls&) = default;
};

struct ProjectSource {
    SourceChoice choice = SourceChoice::Pattern;
    // Pattern: its label; Image: the path as the file stores it (see stored_image_path);
    // Display: the display id; Window: the window title; VideoInput: the device id.
    std::string name;
    std::optional<VideoInputMode> mode;  // VideoInput only
    VideoInputControls controls;         // VideoInput only
    std::uint32_t capture_rate = 60;
    bool capture_cursor = true;
    friend bool operator==(const ProjectSource&, const ProjectSource&) = default;
};

// The file's word for each choice: "pattern", "image", "display", "window", "video_input".
std::string_view source_choice_key(SourceChoice choice);

// The key holding what the source names: "pattern", "image", "display", "window" or "device".
const char* source_name_key(SourceChoice choice);

// Checks the limits of a source; the first failure is returned as its message.
Status validate_source(const ProjectSource& source);

// Where a document's "source" value stands and, when it is an object, its text.
struct SourceValue {
    std::size_t offset = 0;
    std::string_view object;  // empty: the value is not an object
};

// The "source" value of `document`, validated; messages name the value's place.
Result<ProjectSource> parse_source(std::string_view document, const SourceValue& value);

// How an image is stored for a project file at `project_file`: relative to the project's folder
// (with '/' between names) where the image lies below it, else absolute.
std::string stored_image_path(const std::filesystem::path& image,
                              const std::filesystem::path& project_file);

// Where a stored image path points for a project file at `project_file`.
std::filesystem::path resolved_image_path(std::string_view stored,
                                          const std::filesystem::path& project_file);

}  // namespace lumivane
