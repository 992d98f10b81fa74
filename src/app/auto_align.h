#pragma once
// Automatic alignment with a camera: the panel's state, a measurement in progress and its result.
// The App shows the structured light in the output windows, takes the camera's frames, and hands
// them to the calibration engine.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_ports.h"
#include "calibration/solve.h"
#include "platform/camera.h"
#include "platform/displays.h"
#include "render/source.h"

namespace lumivane {

// The renderer slot of the panel's preview: an overlay slot no output can own.
inline constexpr std::uint64_t AUTO_ALIGN_PREVIEW_ID = ~std::uint64_t{0};
inline SourceSlot auto_align_preview_slot() {
    return SourceSlot::overlay(AUTO_ALIGN_PREVIEW_ID);
}

// How long the first black picture is given to reach the camera before it is taken, and how long
// the first white one may take to show before the camera is declared blind.
inline constexpr std::chrono::milliseconds AUTO_ALIGN_SETTLE{500};
inline constexpr std::chrono::milliseconds AUTO_ALIGN_LATENCY_PATIENCE{5000};
// The mean grey level by which the all-white picture must brighten the camera's view to count as
// seen: the moment it does gives the camera's latency.
inline constexpr double AUTO_ALIGN_SEEN_RISE = 4.0;
// Camera pixels a projector's footprint needs to count as seen.
inline constexpr std::size_t AUTO_ALIGN_MIN_FOOTPRINT = 400;
// How long a shot may wait for a camera frame that shows its pictures: the camera's frames may
// fall behind its latency, but not by this much.
inline constexpr std::chrono::milliseconds AUTO_ALIGN_SHOT_PATIENCE{20000};
// A frame shows a projector's new picture when it differs from the previous shot's frame, in the
// projector's footprint, by at least this share of the difference the pictures themselves make
// (scaled by the footprint's contrast). Noise stays far below; blur and gamma keep well above.
inline constexpr double AUTO_ALIGN_CHANGE_SHARE = 0.3;
// Pictures whose mean grey levels differ by less than this share of full scale count as the same:
// any frame after the previous shot's shows them.
inline constexpr double AUTO_ALIGN_NO_CHANGE = 0.02;
// Automatic exposure: the median lit pixel of the white (mostly one projector's light; overlaps
// are the lesser share) should lie between LOW and HIGH grey levels; outside, the exposure is
// scaled to bring it to TARGET (through the camera's gamma), low enough that overlaps, twice as
// bright, do not clip, and the white is taken again, at most ROUNDS times.
inline constexpr double AUTO_ALIGN_WHITE_LOW = 110.0;
inline constexpr double AUTO_ALIGN_WHITE_HIGH = 220.0;
inline constexpr double AUTO_ALIGN_WHITE_TARGET = 170.0;
inline constexpr double AUTO_ALIGN_CAMERA_GAMMA = 2.2;
inline constexpr std::size_t AUTO_ALIGN_EXPOSURE_ROUNDS = 4;
// The exposure assumed when the camera runs on its own automatic exposure.
inline constexpr double AUTO_ALIGN_DEFAULT_EXPOSURE_MS = 10.0;
inline constexpr double AUTO_ALIGN_MIN_EXPOSURE_MS = 0.05;
inline constexpr double AUTO_ALIGN_MAX_EXPOSURE_MS = 1000.0;
// Repaint while measuring, in case the camera's waker is late.
inline constexpr std::chrono::milliseconds AUTO_ALIGN_POLL{20};

inline constexpr std::string_view AUTO_ALIGN_NO_CAMERA = "Choose a camera first.";
inline constexpr std::string_view AUTO_ALIGN_BLIND =
    "The camera does not see the projection: point it at the surface and check its exposure.";
inline constexpr std::string_view AUTO_ALIGN_CANCELLED = "Measuring cancelled; nothing changed.";
inline constexpr std::string_view AUTO_ALIGN_STALLED =
    "The camera's picture stopped following the patterns: keep the camera and the surface still "
    "and check that its frames keep coming.";

// What one projector shows during a shot.
struct ShotPicture {
    enum class Kind : std::uint8_t { Black, White, Pattern };
    Kind kind = Kind::Black;
    std::size_t frame = 0;  // of the pattern sequence
};

// One output being measured.
struct AutoAlignProjector {
    std::size_t output_index = 0;
    std::uint64_t output_id = 0;
    std::string name;
    DisplayInfo display;
    calibration::PatternSequence sequence{{}};
    calibration::GreyImage footprint;  // camera pixels it lights; empty until measured
    bool seen = false;
    std::optional<ShotPicture> shown;  // what its overlay slot holds now
};

// A measurement in progress: the shots come one after another. Each is taken from a camera frame
// that arrives a latency after its pictures were presented and that shows them: it differs from
// the previous shot's frame where the pictures changed. The first black has nothing to differ
// from, so a second black after the white (`Dark`) is the reference the rest compares against.
struct AutoAlignMeasurement {
    enum class Step : std::uint8_t { Black, White, Dark, Footprints, Patterns };
    Step step = Step::Black;
    std::vector<AutoAlignProjector> projectors;
    std::size_t footprint_projector = 0;           // Footprints: the one lit alone
    std::vector<std::vector<std::size_t>> groups;  // Patterns: who shows at the same time
    std::size_t group = 0;
    std::size_t pattern_frame = 0;
    std::optional<Clock::time_point> presented;  // when this shot's pictures were presented
    std::optional<Clock::duration> latency;      // the camera's, found with the white shot
    calibration::GreyImage black;
    calibration::GreyImage white;
    calibration::GreyImage previous;  // the previous shot's frame
    // Per projector, the mean grey difference (0 to 1) between what it showed for the previous
    // shot and what it shows now; empty until worked out for the current shot.
    std::vector<double> expected_change;
    // Per group, the camera frames of its pattern sequence in order.
    std::vector<std::vector<calibration::GreyImage>> group_frames;
    Clock::time_point started;
    std::size_t shots_done = 0;
    std::size_t exposure_rounds = 0;  // times the white was taken again at a new exposure
};

// The measured result: footprints and the solve for the current content region.
struct AutoAlignResult {
    std::vector<AutoAlignProjector> projectors;
    std::vector<calibration::ProjectorMeasurement> measurements;
    calibration::Quad content;
    std::optional<calibration::Solution> solution;  // none until solved for `content`
    std::vector<std::string> messages;              // projectors unseen or not solved
    std::uint32_t camera_width = 0;
    std::uint32_t camera_height = 0;
};

// The panel "Auto-align with camera…".
struct AutoAlign {
    bool panel_open = false;
    std::optional<std::string> camera_id;
    CameraControls controls;    // the camera's manual values while measuring
    bool auto_exposure = true;  // set the exposure from the white before the patterns
    std::unique_ptr<CameraSession> camera;
    std::optional<calibration::GreyImage> latest;  // the camera's newest frame, grey
    Clock::time_point latest_arrival;
    std::optional<FrameSize> preview;  // the size of the uploaded preview
    std::string exposure_warning;
    std::optional<AutoAlignMeasurement> measuring;
    std::optional<AutoAlignResult> result;
    double aspect = 16.0 / 9.0;  // of the content region, width over height
    std::vector<std::string> report;
    std::optional<std::string> error;
};

// Progress of a measurement: the share done and the time left (none before it can be told).
struct AutoAlignProgress {
    double fraction = 0.0;
    std::optional<std::chrono::seconds> time_left;
};

// The picture each projector shows during the current shot (none when it is not measured now).
std::optional<ShotPicture> shot_picture(const AutoAlignMeasurement& measuring,
                                        std::size_t projector);

// The mean difference (0 to 1) between two pictures of `projector`.
double picture_change(const AutoAlignProjector& projector, const ShotPicture& before,
                      const ShotPicture& after);

// Whether `frame` shows the current shot's pictures: in the footprint of every projector whose
// picture changed (`m.expected_change`), it differs enough from `m.previous`. A shot in which no
// picture changed is shown by any later frame.
bool shows_expected_change(const AutoAlignMeasurement& m, const calibration::GreyImage& frame);

// The factor by which the exposure should change for the white's median lit pixel to reach the
// target; none when they lie in range or the camera sees too little lit.
std::optional<double> exposure_correction(const calibration::GreyImage& white,
                                          const calibration::GreyImage& black);

// How many shots the measurement takes in all, as far as it is known.
std::size_t total_shots(const AutoAlignMeasurement& measuring);

AutoAlignProgress measurement_progress(const AutoAlignMeasurement& measuring,
                                       Clock::time_point now);

// Footprint colours of the preview, one per projector in turn (BGR).
std::array<std::uint8_t, 3> footprint_colour(std::size_t projector);

// The camera picture with each footprint tinted in its colour (overlaps take the mix), as BGRA.
std::vector<std::uint8_t> footprint_preview(const calibration::GreyImage& camera,
                                            const std::vector<AutoAlignProjector>& projectors);

// The report line of one solved projector: residual and overlap widths.
std::string report_line(const std::string& name, const calibration::ProjectorSolution& solution,
                        const std::vector<AutoAlignProjector>& projectors);

}  // namespace lumivane
