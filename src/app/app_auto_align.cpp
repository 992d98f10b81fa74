// Automatic alignment with a camera: the panel's camera, the measurement that shows structured
// light in the output windows and films it, the content region and "Apply".

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "app/app.h"
#include "app/output_windows.h"
#include "project/blend_map.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using Step = AutoAlignMeasurement::Step;

// The share of the previous projector's footprint that may stay lit in the next one's footprint
// shot: their overlap, which is rarely more than a third.
constexpr double AUTO_ALIGN_MAX_KEPT_SHARE = 0.6;

double mean_grey(const calibration::GreyImage& image) {
    if (image.pixels.empty())
        return 0.0;
    // Summing into a double starting at 0.0 keeps the total from wrapping, which a sum of 8-bit
    // values would do on any large image.
    const double sum = std::accumulate(image.pixels.begin(), image.pixels.end(), 0.0);
    return sum / static_cast<double>(image.pixels.size());
}

// Nonzero marks a lit pixel, so on a footprint image this is the footprint's size in camera
// pixels.
std::size_t lit_count(const calibration::GreyImage& image) {
    return static_cast<std::size_t>(std::count_if(image.pixels.begin(), image.pixels.end(),
                                                  [](std::uint8_t v) { return v != 0; }));
}

// The picture a projector of `width` × `height` shows for `picture`, as RGBA.
std::vector<std::uint8_t> shot_pixels(const AutoAlignProjector& projector,
                                      const ShotPicture& picture) {
    // One RGBA pixel per display pixel: a 1920 × 1080 display gives 2,073,600 pixels, or 8,294,400
    // bytes.
    const std::size_t count = static_cast<std::size_t>(projector.display.width) *
                              static_cast<std::size_t>(projector.display.height);
    // White and Black are uniform: every byte starts at 255 or 0, then each alpha is set to 255 so
    // the black is opaque too.
    if (picture.kind != ShotPicture::Kind::Pattern) {
        const std::uint8_t level = picture.kind == ShotPicture::Kind::White ? 255 : 0;
        std::vector<std::uint8_t> rgba(count * 4, level);
        for (std::size_t i = 0; i < count; ++i)
            rgba[i * 4 + 3] = 255;
        return rgba;
    }
    // A pattern comes from the projector's sequence by frame index; its grey level goes into the
    // three colour bytes while alpha keeps the initial 255.
    const calibration::GreyImage grey = projector.sequence.picture(picture.frame);
    std::vector<std::uint8_t> rgba(grey.pixels.size() * 4, 255);
    for (std::size_t i = 0; i < grey.pixels.size(); ++i)
        std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 3, grey.pixels[i]);
    return rgba;
}

// The engine names projectors by their place in the list; the operator knows them by name.
std::string named_message(const std::string& message, std::size_t index, const std::string& name) {
    // The rfind at position 0 is a prefix test: for index 0, "Projector 1 is outside the view"
    // named "Left" becomes "Left is outside the view", and any other message becomes "Left: "
    // followed by it.
    const std::string engine_name = "Projector " + std::to_string(index + 1);
    if (message.rfind(engine_name, 0) == 0)
        return name + message.substr(engine_name.size());
    return name + ": " + message;
}

// The view points into frame.pixels without copying, so the frame must outlive every use of the
// view.
calibration::FrameView view_of_frame(const CapturedFrame& frame) {
    return {frame.pixels.data(), frame.width, frame.height, frame.row_pitch,
            calibration::FrameView::Format::Bgra};
}

// Each float weight is clamped to 0..1, scaled to 65535 and rounded: 1.0 gives 65535, 0.5 gives
// 32768, and anything below 0 gives 0.
BlendMap model_blend_map(const calibration::BlendMap& weights) {
    std::vector<std::uint16_t> values(weights.weights.size());
    std::transform(weights.weights.begin(), weights.weights.end(), values.begin(), [](float w) {
        return static_cast<std::uint16_t>(std::lround(std::clamp(w, 0.0f, 1.0f) * 65535.0f));
    });
    return make_blend_map(weights.width, weights.height, std::move(values));
}

}  // namespace

void App::open_auto_align() {
    auto_align.panel_open = true;
    // The camera list is refreshed first, so the first camera chosen below is one present now; an
    // earlier choice is kept.
    refresh_cameras();
    if (!auto_align.camera_id && !sources.cameras.empty())
        choose_auto_align_camera(sources.cameras.front().id);
}

void App::close_auto_align() {
    // The measurement is cancelled while the camera still runs, which removes its overlays; then
    // the camera, result and report go.
    cancel_auto_align();
    stop_auto_align_camera();
    auto_align.panel_open = false;
    auto_align.result.reset();
    auto_align.report.clear();
}

void App::choose_auto_align_camera(const std::string& id) {
    // The camera cannot change during a measurement, since its frames are the measurement.
    if (auto_align.measuring)
        return;
    stop_auto_align_camera();
    // Switching to another camera resets the controls to defaults; choosing the same one again
    // keeps the operator's settings.
    if (auto_align.camera_id != id)
        auto_align.controls = {};
    auto_align.camera_id = id;
    auto_align.error.reset();
    if (!cameras_) {
        auto_align.error = std::string(VIDEO_INPUT_UNAVAILABLE);
        return;
    }
    const auto device = std::find_if(sources.cameras.begin(), sources.cameras.end(),
                                     [&](const CameraDevice& d) { return d.id == id; });
    if (device == sources.cameras.end() || device->modes.empty()) {
        auto_align.error = "The camera offers no picture to measure with.";
        return;
    }
    // The device's first mode is used, with the stored controls, so settings made with no camera
    // open take effect here.
    auto opened =
        cameras_->open_camera(id, device->modes.front(), auto_align.controls, host_.waker());
    if (!opened) {
        auto_align.error = opened.error();
        return;
    }
    auto_align.camera = std::move(opened).value();
}

void App::set_auto_align_controls(const CameraControls& controls) {
    // A live camera must accept the controls before they are stored; on failure the old controls
    // stay and the error is shown.
    if (auto_align.camera)
        if (const Status set = auto_align.camera->set_controls(controls); !set) {
            auto_align.error = set.error();
            return;
        }
    auto_align.controls = controls;
}

void App::set_auto_align_auto_exposure(bool on) {
    auto_align.auto_exposure = on;
}

void App::stop_auto_align_camera() {
    if (auto_align.camera)
        auto_align.camera->stop();
    auto_align.camera.reset();
    auto_align.latest.reset();
    auto_align.preview.reset();
    // The preview's renderer source goes with the camera, so no stale frame stays on screen.
    renderer_.remove_source(auto_align_preview_slot());
}

void App::start_auto_align_measure() {
    if (auto_align.measuring)
        return;
    auto_align.error.reset();
    auto_align.exposure_warning.clear();
    if (!auto_align.camera) {
        auto_align.error = std::string(AUTO_ALIGN_NO_CAMERA);
        return;
    }
    AutoAlignMeasurement measuring;
    // Only enabled outputs whose display can be resolved are measured; each keeps its list index
    // and id so "Apply" can check the output is still the same one.
    for (std::size_t i = 0; i < project.outputs.size(); ++i) {
        const Output& output = project.outputs[i];
        if (!output.enabled || !output.display)
            continue;
        const auto display = resolve_output_display(displays.displays, *output.display);
        if (!display)
            continue;
        AutoAlignProjector projector;
        projector.output_index = i;
        projector.output_id = output.id;
        projector.name = output.name;
        projector.display = *display;
        // The pattern sequence is sized to the display, so each projector's patterns cover its own
        // resolution.
        projector.sequence =
            calibration::pattern_sequence(static_cast<std::uint32_t>(display->width),
                                          static_cast<std::uint32_t>(display->height));
        measuring.projectors.push_back(std::move(projector));
    }
    if (measuring.projectors.empty()) {
        auto_align.error = "No enabled projector has a display to measure.";
        return;
    }
    // The old result and report are cleared only once the measurement is certain to start, so a
    // failed start keeps the previous result.
    measuring.started = host_.now();
    auto_align.result.reset();
    auto_align.report.clear();
    auto_align.measuring = std::move(measuring);
}

void App::cancel_auto_align() {
    if (!auto_align.measuring)
        return;
    end_auto_align_measure();
    auto_align.error = std::string(AUTO_ALIGN_CANCELLED);
}

void App::end_auto_align_measure() {
    // Precondition: a measurement is running; it is dereferenced without a check. Each projector's
    // overlay source is removed before the measurement goes.
    for (const AutoAlignProjector& projector : auto_align.measuring->projectors)
        renderer_.remove_source(SourceSlot::overlay(projector.output_id));
    auto_align.measuring.reset();
}

AutoAlignProgress App::auto_align_progress() const {
    // With no measurement, progress is complete when a result exists and zero otherwise.
    if (!auto_align.measuring)
        return {auto_align.result ? 1.0 : 0.0, std::nullopt};
    return measurement_progress(*auto_align.measuring, host_.now());
}

void App::poll_auto_align_camera() {
    if (!auto_align.camera)
        return;
    // A camera that ended stops the measurement too, as no further shot can be seen; its own
    // reason is shown when it gave one.
    if (auto_align.camera->finished()) {
        const auto reason = auto_align.camera->end_error();
        stop_auto_align_camera();
        if (auto_align.measuring)
            end_auto_align_measure();
        auto_align.error = reason.value_or("The camera closed.");
        return;
    }
    std::optional<CapturedFrame> frame = auto_align.camera->take_latest_frame();
    if (!frame)
        return;
    // The newest frame is kept as a grey image, stamped with its arrival time for shot_seen.
    auto_align.latest = calibration::to_grey(view_of_frame(*frame));
    auto_align.latest_arrival = host_.now();
    upload_auto_align_preview(*frame);
    // The buffer goes back to the camera last, after the grey conversion and the preview upload
    // have both read it.
    auto_align.camera->return_buffer(std::move(frame->pixels));
}

void App::upload_auto_align_preview(const CapturedFrame& frame) {
    // Once a result exists the preview shows the footprints tinted onto the latest grey image
    // instead of the raw camera frame.
    const std::vector<AutoAlignProjector>* projectors =
        auto_align.result ? &auto_align.result->projectors : nullptr;
    std::vector<std::uint8_t> tinted;
    SourceFrame source{frame.width, frame.height, frame.row_pitch,
                       std::span<const std::uint8_t>(frame.pixels), PixelOrder::Bgra};
    if (projectors) {
        tinted = footprint_preview(*auto_align.latest, *projectors);
        // The tinted picture is tightly packed, four bytes a pixel, unlike the camera's row pitch.
        source.bytes_per_row = frame.width * 4;
        source.pixels = tinted;
    }
    // The preview size is only recorded when the upload succeeds.
    if (renderer_.upload_source(auto_align_preview_slot(), source))
        auto_align.preview = FrameSize{frame.width, frame.height};
}

// The camera's newest frame shows the current shot when it was captured after the shot's
// pictures were presented: its arrival, less the latency, lies after the presentation (a camera
// frame of margin, as the latency found once is only known to a frame).
bool App::shot_seen() const {
    // Precondition: a measurement is running. A frame that arrived before the presentation cannot
    // show this shot.
    const AutoAlignMeasurement& m = *auto_align.measuring;
    if (!m.presented || !auto_align.latest || auto_align.latest_arrival < *m.presented)
        return false;
    // The black shot needs no latency, only the settle time after presentation; every later shot
    // needs the latency found by the white.
    if (m.step == Step::Black)
        return auto_align.latest_arrival >= *m.presented + AUTO_ALIGN_SETTLE;
    if (!m.latency)
        return false;
    // Example: presented at 0 with a latency of 100 ms at 30 frames a second, a frame counts once
    // it arrives at about 133 ms or later.
    return auto_align.latest_arrival >= *m.presented + *m.latency + camera_frame_time();
}

Clock::duration App::camera_frame_time() const {
    const auto device =
        std::find_if(sources.cameras.begin(), sources.cameras.end(),
                     [&](const CameraDevice& d) { return d.id == auto_align.camera_id; });
    // With no matching device, no mode or a zero rate numerator (which would divide by zero), one
    // frame is taken as 33 ms.
    if (device == sources.cameras.end() || device->modes.empty() ||
        device->modes.front().rate_numerator == 0)
        return std::chrono::milliseconds(33);
    const CameraMode& mode = device->modes.front();
    // The rate is numerator over denominator frames a second, so a frame lasts denominator over
    // numerator seconds: 30/1 gives about 33.3 ms, 30000/1001 about 33.4 ms.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(mode.rate_denominator) / static_cast<double>(mode.rate_numerator)));
}

void App::advance_auto_align() {
    // Precondition: a measurement is running. Each call judges the newest frame against the
    // current shot and takes the shot when it shows.
    AutoAlignMeasurement& m = *auto_align.measuring;
    // The white shot finds the latency: the first frame that brightens the view.
    if (m.step == Step::White && !m.latency && m.presented && auto_align.latest &&
        auto_align.latest_arrival >= *m.presented) {
        // The latency is the delay from presentation to the first frame whose mean rises over the
        // black by the seen rise; no rise within the latency patience means the camera cannot see
        // any projector.
        if (mean_grey(*auto_align.latest) >= mean_grey(m.black) + AUTO_ALIGN_SEEN_RISE)
            m.latency = auto_align.latest_arrival - *m.presented;
        else if (host_.now() - *m.presented > AUTO_ALIGN_LATENCY_PATIENCE) {
            end_auto_align_measure();
            auto_align.error = std::string(AUTO_ALIGN_BLIND);
            return;
        }
    }
    if (!shot_seen())
        return;
    const bool shows = frame_shows_shot(*auto_align.latest);
    // A shot not yet visible is waited for until the shot patience runs out.
    if (!shows && host_.now() - *m.presented <= AUTO_ALIGN_SHOT_PATIENCE)
        return;
    // A projector the camera does not see changes nothing when it lights up: its shot is the
    // black; a camera that ignores a new exposure keeps its white. Any other shot that never
    // shows is a camera that stopped following.
    if (!shows && m.step != Step::Footprints && m.step != Step::White) {
        end_auto_align_measure();
        auto_align.error = std::string(AUTO_ALIGN_STALLED);
        return;
    }
    std::vector<std::optional<ShotPicture>> before;
    // Each projector's picture before the shot is taken is kept, so the change to its next picture
    // can be found afterwards.
    for (std::size_t p = 0; p < m.projectors.size(); ++p)
        before.push_back(shot_picture(m, p));
    // A shot that never showed is recorded as the black frame, so an unseen projector gets an
    // empty footprint.
    m.previous = shows ? *auto_align.latest : m.black;
    take_auto_align_shot(m.previous);
    // Taking the shot may end the measurement or move to a step other than the patterns; only
    // pattern shots need an expected change.
    if (!auto_align.measuring || auto_align.measuring->step != Step::Patterns)
        return;
    AutoAlignMeasurement& next = *auto_align.measuring;
    next.expected_change.clear();
    for (std::size_t p = 0; p < next.projectors.size(); ++p) {
        const std::optional<ShotPicture> after = shot_picture(next, p);
        next.expected_change.push_back(
            before[p] && after ? picture_change(next.projectors[p], *before[p], *after) : 0.0);
    }
}

// Scales the camera's exposure when the white is too bright or too dim (the white is then taken
// again); false when it stays as it is.
bool App::expose_auto_align() {
    AutoAlignMeasurement& m = *auto_align.measuring;
    // The exposure is only corrected with auto exposure on and for a limited number of rounds, so
    // a camera that never settles cannot loop on the white.
    if (!auto_align.auto_exposure || m.exposure_rounds >= AUTO_ALIGN_EXPOSURE_ROUNDS)
        return false;
    // No factor means the white is bright enough and not clipped, as judged against the black.
    const std::optional<double> factor = exposure_correction(m.white, m.black);
    if (!factor)
        return false;
    CameraControls controls = auto_align.controls;
    // An unset exposure starts from the default; the factor scales it (0.5 halves it) and the
    // result is kept within the minimum and maximum.
    controls.exposure_ms =
        std::clamp(controls.exposure_ms.value_or(AUTO_ALIGN_DEFAULT_EXPOSURE_MS) * *factor,
                   AUTO_ALIGN_MIN_EXPOSURE_MS, AUTO_ALIGN_MAX_EXPOSURE_MS);
    // An exposure already at a limit clamps to the same controls, which ends the correction rather
    // than retaking the same white.
    if (controls == auto_align.controls || !auto_align.camera ||
        !auto_align.camera->set_controls(controls))
        return false;  // a camera without an exposure control is measured as it is
    auto_align.controls = controls;
    // The step stays White, so the white is shot again at the new exposure.
    ++m.exposure_rounds;
    return true;
}

// Whether the camera's newest frame shows this shot's pictures rather than an earlier shot's.
bool App::frame_shows_shot(const calibration::GreyImage& frame) const {
    const AutoAlignMeasurement& m = *auto_align.measuring;
    switch (m.step) {
        case Step::Black:
            return true;
        case Step::White:  // first seen by its rise over the black; again at a new exposure
            // Later whites must differ from the previous white by the seen rise, so a frame taken
            // at the old exposure is not mistaken for the new one.
            return m.exposure_rounds == 0 ||
                   std::abs(mean_grey(frame) - mean_grey(m.white)) >= AUTO_ALIGN_SEEN_RISE;
        case Step::Dark: {
            const double white = mean_grey(m.white);
            // The view must have fallen at least halfway from the white back to the black: with
            // black 10 and white 200 a mean of 105 or less counts.
            return mean_grey(frame) <= white - 0.5 * (white - mean_grey(m.black));
        }
        case Step::Footprints: {
            // This projector's light has come (pixels lit now that the previous shot left dark)
            // and the previous projector's has gone (most of its footprint dark, bar an overlap).
            const calibration::GreyImage lit =
                calibration::footprint(calibration::view_of(frame), calibration::view_of(m.black));
            const calibration::GreyImage* previous =
                m.footprint_projector > 0 ? &m.projectors[m.footprint_projector - 1].footprint
                                          : nullptr;
            // gained counts pixels lit now but outside the previous footprint, kept those lit in
            // both, had the previous footprint's size.
            std::size_t gained = 0, kept = 0, had = 0;
            for (std::size_t i = 0; i < lit.pixels.size(); ++i) {
                const bool was_lit =
                    previous && i < previous->pixels.size() && previous->pixels[i] != 0;
                gained += lit.pixels[i] && !was_lit;
                kept += lit.pixels[i] && was_lit;
                had += was_lit;
            }
            // Example: a previous footprint of 1000 pixels allows up to 600 to stay lit, and at
            // least the minimum footprint must be newly lit.
            return gained >= AUTO_ALIGN_MIN_FOOTPRINT &&
                   static_cast<double>(kept) <=
                       AUTO_ALIGN_MAX_KEPT_SHARE * static_cast<double>(had);
        }
        case Step::Patterns:
            return shows_expected_change(m, frame);
    }
    return true;
}

void App::take_auto_align_shot(const calibration::GreyImage& frame) {
    AutoAlignMeasurement& m = *auto_align.measuring;
    // The presentation is cleared so the next shot must be presented anew before any frame can
    // count for it.
    m.presented.reset();
    ++m.shots_done;
    switch (m.step) {
        case Step::Black:
            // The first black is the reference for the white and its exposure; the dark shot later
            // replaces it with one taken at the final exposure.
            m.black = frame;
            m.step = Step::White;
            return;
        case Step::White:
            m.white = frame;
            // When the exposure changed the step stays White and the white is shot again.
            if (!expose_auto_align())
                m.step = Step::Dark;
            return;
        case Step::Dark:
            m.black = frame;
            m.step = Step::Footprints;
            m.footprint_projector = 0;
            return;
        case Step::Footprints: {
            AutoAlignProjector& projector = m.projectors[m.footprint_projector];
            projector.footprint =
                calibration::footprint(calibration::view_of(frame), calibration::view_of(m.black));
            projector.seen = lit_count(projector.footprint) >= AUTO_ALIGN_MIN_FOOTPRINT;
            // Judged alone: where projectors overlap the patterns are never shown together.
            if (projector.seen && auto_align.exposure_warning.empty())
                auto_align.exposure_warning =
                    calibration::check_exposure(calibration::view_of(frame),
                                                calibration::view_of(m.black))
                        .warning;
            // One footprint shot per projector, in list order; after the last one the pattern
            // groups are formed.
            if (++m.footprint_projector < m.projectors.size())
                return;
            return start_auto_align_patterns();
        }
        case Step::Patterns:
            // Frames go to the current group's list; each group runs through all of the first
            // projector's sequence before the next group begins.
            m.group_frames[m.group].push_back(frame);
            if (++m.pattern_frame < m.projectors.front().sequence.size())
                return;
            m.pattern_frame = 0;
            if (++m.group < m.groups.size())
                return;
            return finish_auto_align_measure();
    }
}

void App::start_auto_align_patterns() {
    AutoAlignMeasurement& m = *auto_align.measuring;
    // Only seen projectors are grouped; the groups returned index this shorter list, so they are
    // mapped back: with seen {0, 2}, group {1} becomes {2}.
    std::vector<std::size_t> seen;
    std::vector<calibration::GreyImage> footprints;
    for (std::size_t p = 0; p < m.projectors.size(); ++p)
        if (m.projectors[p].seen) {
            seen.push_back(p);
            footprints.push_back(m.projectors[p].footprint);
        }
    // With no projector seen there is nothing to decode.
    if (seen.empty()) {
        end_auto_align_measure();
        auto_align.error = std::string(AUTO_ALIGN_BLIND);
        return;
    }
    for (auto group : calibration::measurement_groups(footprints)) {
        for (std::size_t& member : group)
            member = seen[member];
        m.groups.push_back(std::move(group));
    }
    // One frame list per group, filled in order by take_auto_align_shot.
    m.group_frames.resize(m.groups.size());
    m.step = Step::Patterns;
}

void App::finish_auto_align_measure() {
    AutoAlignMeasurement& m = *auto_align.measuring;
    AutoAlignResult result;
    // The result uses the camera's resolution, taken from the black frame.
    result.camera_width = m.black.width;
    result.camera_height = m.black.height;
    for (std::size_t p = 0; p < m.projectors.size(); ++p) {
        const AutoAlignProjector& projector = m.projectors[p];
        calibration::ProjectorMeasurement measurement;
        measurement.width = projector.sequence.layout().width;
        measurement.height = projector.sequence.layout().height;
        measurement.correspondence.width = m.black.width;
        measurement.correspondence.height = m.black.height;
        // Every projector starts with a camera-sized correspondence of zero confidence, so
        // measurements keep one entry per projector, at the projector's index, even when it is
        // unseen or fails to decode.
        measurement.correspondence.x.assign(m.black.pixels.size(), 0.0f);
        measurement.correspondence.y.assign(m.black.pixels.size(), 0.0f);
        measurement.correspondence.confidence.assign(m.black.pixels.size(), 0.0f);
        // The group holding this projector; its frames are the ones in which its patterns were
        // shown.
        const auto group = std::find_if(m.groups.begin(), m.groups.end(), [&](const auto& g) {
            return std::find(g.begin(), g.end(), p) != g.end();
        });
        if (!projector.seen || group == m.groups.end()) {
            result.messages.push_back(projector.name +
                                      ": the camera did not see it. Check that it is on and "
                                      "inside the camera's view.");
        } else {
            const auto& frames = m.group_frames[static_cast<std::size_t>(group - m.groups.begin())];
            std::vector<calibration::FrameView> views;
            for (const calibration::GreyImage& frame : frames)
                views.push_back(calibration::view_of(frame));
            auto decoded = calibration::decode(projector.sequence.layout(), views);
            if (decoded) {
                measurement.correspondence = std::move(decoded).value();
                // Others of its group light other parts of the view at the same time.
                auto& confidence = measurement.correspondence.confidence;
                // Confidence is zeroed outside the projector's own footprint, indexed per camera
                // pixel.
                for (std::size_t i = 0; i < confidence.size(); ++i)
                    if (!projector.footprint.pixels[i])
                        confidence[i] = 0.0f;
            } else {
                result.messages.push_back(projector.name + ": " + decoded.error());
            }
        }
        result.measurements.push_back(std::move(measurement));
    }
    result.projectors = std::move(m.projectors);
    end_auto_align_measure();
    auto_align.result = std::move(result);
    // The first solve finds the content region itself, with no corners given.
    solve_auto_align(std::nullopt);
}

void App::solve_auto_align(std::optional<calibration::Quad> corners) {
    AutoAlignResult& result = *auto_align.result;
    calibration::SolveOptions options;
    options.corners = corners;
    options.aspect = auto_align.aspect;
    auto solved = calibration::solve(result.measurements, options);
    // The report and the solution are cleared before the result is used, so a failed solve leaves
    // neither, only the error.
    auto_align.report.clear();
    result.solution.reset();
    if (!solved) {
        auto_align.error = solved.error();
        return;
    }
    // The content corners are kept so the operator can drag them.
    result.content = solved.value().content;
    for (std::size_t p = 0; p < result.projectors.size(); ++p) {
        const calibration::ProjectorSolution& projector = solved.value().projectors[p];
        const std::string& name = result.projectors[p].name;
        // Solved projectors get a report line; unsolved but seen ones get the solver's message
        // with their name; unseen ones already have a message in the result.
        if (projector.solved)
            auto_align.report.push_back(report_line(name, projector, result.projectors));
        else if (result.projectors[p].seen)
            auto_align.report.push_back(named_message(projector.message, p, name));
    }
    result.solution = std::move(solved).value();
}

void App::set_auto_align_aspect(double aspect) {
    // The negated test also rejects NaN along with zero and negatives.
    if (!(aspect > 0.0))
        return;
    auto_align.aspect = aspect;
    if (auto_align.result)
        solve_auto_align(std::nullopt);
}

void App::set_auto_align_corner(std::size_t corner, PointF camera_point) {
    if (!auto_align.result || corner >= 4)
        return;
    AutoAlignResult& result = *auto_align.result;
    // The corner is kept inside the camera frame.
    result.content[corner] = {std::clamp<double>(camera_point.x, 0.0, result.camera_width),
                              std::clamp<double>(camera_point.y, 0.0, result.camera_height)};
    // Dragging re-solves only on "Apply": the solve takes longer than a frame.
    result.solution.reset();
}

void App::apply_auto_align() {
    if (!auto_align.result)
        return;
    // After a corner drag the solution is gone, so it is solved here from the dragged content
    // corners.
    if (!auto_align.result->solution)
        solve_auto_align(auto_align.result->content);
    if (!auto_align.result->solution)
        return;
    const AutoAlignResult& result = *auto_align.result;
    // The changes go to a copy, which replaces the project only after it validates, so a failed
    // apply changes nothing.
    Project aligned = project;
    std::size_t applied = 0;
    for (std::size_t p = 0; p < result.projectors.size(); ++p) {
        const calibration::ProjectorSolution& solved = result.solution->projectors[p];
        const std::size_t index = result.projectors[p].output_index;
        // An output whose index now holds another id was moved or removed since the measurement
        // and is skipped.
        if (!solved.solved || index >= aligned.outputs.size() ||
            aligned.outputs[index].id != result.projectors[p].output_id)
            continue;
        Output& output = aligned.outputs[index];
        output.mesh = solved.mesh;
        output.crop = solved.crop;
        // The blend map does all the blending: fades on top would darken the overlaps twice.
        output.edges = {0.0f, 0.0f, 0.0f, 0.0f};
        output.blend_map = model_blend_map(solved.blend);
        output.boundaries =
            solved.mask.empty() ? std::vector<Polygon>{full_frame_boundary()} : solved.mask;
        output.mask_enabled = true;
        ++applied;
    }
    if (Status valid = validate_project(aligned); !valid) {
        auto_align.error = "Could not apply the alignment. " + valid.error();
        return;
    }
    project = std::move(aligned);
    edit_history_.record(project);
    // Example: 1 gives "applied to 1 projector.", 3 gives "applied to 3 projectors.".
    set_status("Auto-alignment applied to " + std::to_string(applied) +
                   (applied == 1 ? " projector." : " projectors."),
               false);
}

void App::auto_align_pass(FrameServices& frame) {
    // Precondition: a measurement is running. Each pass shows every projector's current picture
    // full screen on its display and judges when it was presented.
    AutoAlignMeasurement& m = *auto_align.measuring;
    bool changed = false;
    bool placed = true;
    for (std::size_t p = 0; p < m.projectors.size(); ++p) {
        AutoAlignProjector& projector = m.projectors[p];
        const std::optional<ShotPicture> wanted = shot_picture(m, p);
        // A picture is only uploaded again when its kind or frame differs from the one shown.
        const bool same = projector.shown && wanted && projector.shown->kind == wanted->kind &&
                          projector.shown->frame == wanted->frame;
        if (!same) {
            const std::vector<std::uint8_t> pixels = shot_pixels(projector, *wanted);
            const auto width = static_cast<std::uint32_t>(projector.display.width);
            const SourceFrame source{width, static_cast<std::uint32_t>(projector.display.height),
                                     width * 4, pixels};
            if (const Status uploaded =
                    renderer_.upload_source(SourceSlot::overlay(projector.output_id), source);
                !uploaded) {
                end_auto_align_measure();
                auto_align.error = uploaded.error();
                return;
            }
            projector.shown = wanted;
            changed = true;
        }
        // The patterns cover the display pixel for pixel: no crop, mesh, fades or mask of the
        // output's own.
        const Output output = new_output(projector.output_id);
        const DisplayInfo& display = projector.display;
        const WindowRequest request = output_window_request(
            OutputWindowKind::Output, output.id, desktop_.process_id(), display.rect(), true);
        const ProjectionDraw draw{
            &output, DrawParams{SourceSlot::overlay(output.id), false, false, false},
            static_cast<std::uint32_t>(display.width), static_cast<std::uint32_t>(display.height)};
        bool escape = false;
        // The overlay is drawn over the whole window with the pointer hidden.
        frame.show_window(request, [&draw, &escape](WindowFrame& window) {
            window.draw_projection({{0.0f, 0.0f}, window.size()}, draw);
            window.set_pointer_shape(PointerShape::Hidden);
            // Esc on a projector cancels as it does in the console.
            escape = window.input().keys.key_pressed(Key::Escape);
        });
        // Esc cancels at once; the remaining projectors are not drawn in this pass.
        if (escape)
            return cancel_auto_align();
        // A window not yet on its display keeps the shot from counting as presented.
        if (!place_output_window(desktop_, request.title, display, true))
            placed = false;
    }
    // A picture is on the display once the frame that drew it has been shown: the next frame's
    // start, whatever drawing it took.
    if (!placed || changed)
        m.presented.reset();
    else if (!m.presented)
        m.presented = host_.now();
    // Repaints come at the polling rate, or after the retry delay while a window still needs
    // placing.
    host_.request_repaint(placed ? AUTO_ALIGN_POLL : PLACEMENT_RETRY_DELAY);
}

}  // namespace lumivane
