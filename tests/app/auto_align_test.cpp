// Automatic alignment on the fake platform: a scripted camera films what the output windows show
// (each projector's picture at its place in the camera's view, in linear light, a few frames late),
// and the App measures, solves and applies.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>

#include "app/output_windows.h"
#include "app_test_rig.h"
#include "platform/fake/fake_camera.h"

namespace lumivane {
namespace {

using testing_app::display;
using testing_app::projector;
using testing_app::Rig;

constexpr std::uint32_t CAMERA_WIDTH = 620;
constexpr std::uint32_t CAMERA_HEIGHT = 240;
constexpr double PROJECTOR_PIXELS_PER_CAMERA_PIXEL = 4.0;
constexpr auto FRAME_TIME = std::chrono::milliseconds(33);
const CameraMode CAMERA_MODE{CAMERA_WIDTH, CAMERA_HEIGHT, 30, 1, CameraPixelFormat::Bgra};

// The console's display and three projectors' displays.
std::vector<DisplayInfo> four_displays() {
    return {display("A", 0, 1920, 1080, true, 1), display("B", 1920, 1280, 720, false, 2),
            display("C", 3200, 1280, 720, false, 3), display("D", 4480, 800, 600, false, 4)};
}

// Where the camera sees one output's display: its top-left corner in camera pixels and a turn.
struct Placement {
    std::uint64_t output_id = 0;
    std::uint32_t width = 0;  // projector pixels
    std::uint32_t height = 0;
    double left = 0.0;
    double top = 0.0;
    double degrees = 0.0;
};

// Films the windows of the last frame: each placed output's picture (from its window's draw
// source) lights the surface additively in linear light; frames arrive `latency` frames late,
// plus, when `stalls` is given, a further delay that varies from frame to frame (cycled through
// `stalls`; a frame never arrives before an earlier one), as a camera whose frames fall behind.
// After `frozen_after` frames (when set) it keeps handing over the same picture.
class FilmingCamera {
  public:
    std::vector<Placement> placements;
    std::size_t latency = 3;
    std::vector<std::size_t> stalls;
    std::optional<std::size_t> frozen_after;
    double gain = 0.8;

    FilmingCamera() {
        for (std::size_t v = 0; v < linear_.size(); ++v)
            linear_[v] = std::pow(static_cast<double>(v) / 255.0, 2.2);
    }

    void film(Rig& rig, ScriptedCameraSession& session) {
        // Exposure as the simulated camera takes it: against 10 ms as 1.
        const double exposure =
            session.applied_controls.empty() || !session.applied_controls.back().exposure_ms
                ? 1.0
                : *session.applied_controls.back().exposure_ms / 10.0;
        std::vector<std::uint8_t> bgra(std::size_t{CAMERA_WIDTH} * CAMERA_HEIGHT * 4, 255);
        std::vector<const std::vector<std::uint8_t>*> pictures;
        for (const Placement& placement : placements)
            pictures.push_back(shown_picture(rig, placement));
        for (std::uint32_t cy = 0; cy < CAMERA_HEIGHT; ++cy)
            for (std::uint32_t cx = 0; cx < CAMERA_WIDTH; ++cx) {
                double light = 0.02;  // ambient
                for (std::size_t p = 0; p < placements.size(); ++p)
                    light +=
                        gain * exposure *
                        projector_light(placements[p], pictures[p], cx + 0.5, cy + 0.5, linear_);
                const double encoded = std::pow(std::min(light, 1.0), 1.0 / 2.2) * 255.0;
                const std::size_t i = (std::size_t{cy} * CAMERA_WIDTH + cx) * 4;
                std::fill_n(bgra.begin() + static_cast<std::ptrdiff_t>(i), 3,
                            static_cast<std::uint8_t>(std::lround(encoded)));
            }
        if (!frozen_after || filmed_ < *frozen_after)
            in_flight_.push_back(std::move(bgra));
        ++filmed_;
        const std::size_t stall = stalls.empty() ? 0 : stalls[filmed_ % stalls.size()];
        const std::size_t delay = latency + stall;
        if (filmed_ <= delay)
            return;
        // The frame filmed `delay` frames ago, or a later one already handed over.
        const std::size_t wanted = std::max(filmed_ - 1 - delay, delivered_.value_or(0));
        delivered_ = std::min(wanted, first_kept_ + in_flight_.size() - 1);
        session.frame = CapturedFrame{in_flight_[*delivered_ - first_kept_], CAMERA_WIDTH,
                                      CAMERA_HEIGHT, CAMERA_WIDTH * 4};
        while (first_kept_ < *delivered_) {
            in_flight_.pop_front();
            ++first_kept_;
        }
    }

  private:
    static const std::vector<std::uint8_t>* shown_picture(Rig& rig, const Placement& placement) {
        const std::string title = output_window_title(OutputWindowKind::Output, placement.output_id,
                                                      rig.desktop.process_id());
        const auto* shown = rig.frame.shown(title);
        if (!shown || !shown->draw)
            return nullptr;
        const auto found = rig.renderer.pixels.find(shown->draw->params.source);
        return found == rig.renderer.pixels.end() ? nullptr : &found->second;
    }

    static double projector_light(const Placement& placement,
                                  const std::vector<std::uint8_t>* picture, double cx, double cy,
                                  const std::array<double, 256>& linear) {
        if (!picture)
            return 0.0;
        const double turn = placement.degrees * 3.14159265358979 / 180.0;
        const double dx = cx - placement.left;
        const double dy = cy - placement.top;
        const double px =
            (std::cos(turn) * dx + std::sin(turn) * dy) * PROJECTOR_PIXELS_PER_CAMERA_PIXEL;
        const double py =
            (-std::sin(turn) * dx + std::cos(turn) * dy) * PROJECTOR_PIXELS_PER_CAMERA_PIXEL;
        if (px < 0.0 || py < 0.0 || px >= placement.width || py >= placement.height)
            return 0.0;
        const std::size_t i =
            (static_cast<std::size_t>(py) * placement.width + static_cast<std::size_t>(px)) * 4;
        return linear[(*picture)[i]];
    }

    std::array<double, 256> linear_{};                 // grey level to linear light
    std::deque<std::vector<std::uint8_t>> in_flight_;  // filmed from `first_kept_` on
    std::size_t first_kept_ = 0;
    std::size_t filmed_ = 0;
    std::optional<std::size_t> delivered_;
};

// Two 1280 × 720 projectors side by side with a fifth of each shared, the second turned by 3°.
FilmingCamera two_projector_world() {
    FilmingCamera camera;
    camera.placements = {{1, 1280, 720, 20.0, 30.0, 0.0}, {2, 1280, 720, 276.0, 22.0, 3.0}};
    return camera;
}

struct AutoAlignRig {
    ScriptedCameras cameras;
    Rig rig;
    FilmingCamera world;

    explicit AutoAlignRig(FilmingCamera filmed, std::size_t projectors = 2)
        : cameras(camera_list()),
          rig(four_displays(), true, nullptr, &cameras),
          world(std::move(filmed)) {
        rig.renderer.keep_pixels = true;
        Project project = new_project();
        project.outputs = {projector(1, "B"), projector(2, "C")};
        if (projectors == 3)
            project.outputs.push_back(projector(3, "D"));
        rig.app->project = project;
        rig.app->saved_project = project;
        rig.run_frame();  // the project set here is recorded before any test looks at undo steps
        rig.app->open_auto_align();
    }

    static ScriptedCameras camera_list() {
        ScriptedCameras cameras;
        cameras.devices = {{"cam", "Test Camera", {CAMERA_MODE}}};
        return cameras;
    }

    void step() {
        world.film(rig, *cameras.session);
        rig.advance(FRAME_TIME);
        rig.run_frame();
    }

    // Frames until the measurement ends (bounded, so a stuck measurement fails instead of hanging).
    int measure() {
        rig.app->start_auto_align_measure();
        int frames = 0;
        while (rig.app->auto_align.measuring && frames < 5000) {
            step();
            ++frames;
        }
        return frames;
    }
};

TEST(AutoAlign, MeasuresSolvesAndAppliesAsOneUndoStep) {
    AutoAlignRig aa(two_projector_world());
    App& app = *aa.rig.app;
    ASSERT_EQ(aa.cameras.opened_id, "cam");
    const Project before = app.project;

    const int frames = aa.measure();
    ASSERT_FALSE(app.auto_align.error) << *app.auto_align.error;
    ASSERT_TRUE(app.auto_align.result);
    EXPECT_EQ(app.project, before);  // measuring alone changes nothing
    EXPECT_TRUE(app.auto_align.exposure_warning.empty()) << app.auto_align.exposure_warning;

    // The projectors overlap, so they measure one after the other: black, white, black, each
    // alone, then two sequences. No fixed wait per shot: each takes the latency and at most four
    // frames more.
    const std::size_t sequence = calibration::pattern_sequence(1280, 720).size();
    const std::size_t shots = 3 + 2 + 2 * sequence;
    EXPECT_LE(static_cast<std::size_t>(frames), 20 + shots * (aa.world.latency + 4));
    EXPECT_DOUBLE_EQ(app.auto_align_progress().fraction, 1.0);

    const AutoAlignResult& result = *app.auto_align.result;
    ASSERT_TRUE(result.solution);
    ASSERT_EQ(app.auto_align.report.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        const auto& solved = result.solution->projectors[p];
        ASSERT_TRUE(solved.solved) << solved.message;
        EXPECT_LT(solved.residual_rms, 0.5);
        ASSERT_EQ(solved.overlaps.size(), 1u);
        // A fifth of 1280 pixels is shared, give or take the turn.
        EXPECT_NEAR(solved.overlaps.front().width, 256.0, 40.0);
        EXPECT_NE(app.auto_align.report[p].find("overlap with Projector " + std::to_string(2 - p)),
                  std::string::npos)
            << app.auto_align.report[p];
    }
    // The default content region is of the chosen aspect and inside the camera's view.
    const calibration::Quad& content = result.content;
    const double width = content[1].x() - content[0].x();
    const double height = content[3].y() - content[0].y();
    EXPECT_NEAR(width / height, 16.0 / 9.0, 0.02);
    EXPECT_GT(width, 280.0);  // the footprints' union is about 180 camera pixels high

    const std::size_t steps = app.edit_history().undo_steps();
    app.apply_auto_align();
    ASSERT_EQ(app.edit_history().undo_steps(), steps + 1);
    const Project applied = app.project;
    for (const Output& output : applied.outputs) {
        EXPECT_EQ(output.mesh.interpolation, Interpolation::Curved);
        ASSERT_TRUE(output.blend_map);
        EXPECT_EQ(output.blend_map->width, 1280u);
        EXPECT_LT(output.crop[2], 1.0f);  // each shows a part of the source
    }
    // The left projector shows the left of the source.
    EXPECT_LT(applied.outputs[0].crop[0], applied.outputs[1].crop[0]);

    app.undo();
    EXPECT_EQ(app.project, before);
    app.redo();
    EXPECT_EQ(app.project, applied);
}

TEST(AutoAlign, FramesThatFallBehindTheLatencyAreNotTaken) {
    {  // Found at 3 frames with the white, the delay then wanders up to 11 frames and back.
        FilmingCamera lagging = two_projector_world();
        lagging.stalls = {0, 0, 0, 5, 8, 2, 0, 6, 3, 7, 1, 4, 0};
        AutoAlignRig aa(std::move(lagging));
        App& app = *aa.rig.app;
        aa.measure();
        ASSERT_FALSE(app.auto_align.error) << *app.auto_align.error;
        ASSERT_TRUE(app.auto_align.result);
        ASSERT_TRUE(app.auto_align.result->solution);
        for (const auto& solved : app.auto_align.result->solution->projectors) {
            ASSERT_TRUE(solved.solved) << solved.message;
            EXPECT_LT(solved.residual_rms, 0.5);
            EXPECT_LT(solved.residual_worst, 2.0);
            ASSERT_EQ(solved.overlaps.size(), 1u);
            EXPECT_NEAR(solved.overlaps.front().width, 256.0, 40.0);
        }
    }
    {  // A camera that keeps handing over one picture midway through the patterns gives up.
        FilmingCamera frozen = two_projector_world();
        frozen.frozen_after = 60;
        AutoAlignRig aa(std::move(frozen));
        const int frames = aa.measure();
        EXPECT_EQ(aa.rig.app->auto_align.error, std::string(AUTO_ALIGN_STALLED));
        EXPECT_FALSE(aa.rig.app->auto_align.result);
        // Within the patience of one shot after the freeze.
        EXPECT_LE(frames, 60 + AUTO_ALIGN_SHOT_PATIENCE / FRAME_TIME + 10);
    }
}

TEST(AutoAlign, EscCancelsMidwayAndLeavesTheProjectAsItWas) {
    AutoAlignRig aa(two_projector_world());
    App& app = *aa.rig.app;
    const Project before = app.project;
    const std::size_t steps = app.edit_history().undo_steps();
    app.start_auto_align_measure();
    for (int i = 0; i < 60; ++i)
        aa.step();
    ASSERT_TRUE(app.auto_align.measuring);
    EXPECT_GT(app.auto_align_progress().fraction, 0.0);
    ASSERT_FALSE(aa.rig.frame.requests.empty());  // the pattern windows are up

    aa.rig.press(Key::Escape);
    EXPECT_FALSE(app.auto_align.measuring);
    EXPECT_EQ(app.auto_align.error, std::string(AUTO_ALIGN_CANCELLED));
    EXPECT_EQ(app.project, before);
    EXPECT_EQ(app.edit_history().undo_steps(), steps);
    aa.rig.run_frame();
    EXPECT_TRUE(aa.rig.frame.requests.empty());  // the pattern windows are gone
    EXPECT_EQ(aa.rig.renderer.pixels.count(SourceSlot::overlay(1)), 0u);
}

TEST(AutoAlign, AnUnseenProjectorIsNamedAndTheOthersAreSolved) {
    AutoAlignRig aa(two_projector_world(), 3);
    App& app = *aa.rig.app;
    app.project.outputs[2].name = "Balcony";
    const Output untouched = app.project.outputs[2];
    aa.measure();
    ASSERT_FALSE(app.auto_align.error) << *app.auto_align.error;
    ASSERT_TRUE(app.auto_align.result);
    ASSERT_EQ(app.auto_align.result->messages.size(), 1u);
    EXPECT_EQ(app.auto_align.result->messages.front(),
              "Balcony: the camera did not see it. Check that it is on and inside the camera's "
              "view.");
    app.apply_auto_align();
    EXPECT_TRUE(app.project.outputs[0].blend_map);
    EXPECT_TRUE(app.project.outputs[1].blend_map);
    EXPECT_EQ(app.project.outputs[2], untouched);
}

TEST(AutoAlign, ExposureAndBlindnessAreTold) {
    {  // Saturating: the exposure is brought down before the patterns, and all is measured.
        FilmingCamera bright = two_projector_world();
        bright.gain = 3.0;
        AutoAlignRig aa(std::move(bright));
        App& app = *aa.rig.app;
        aa.measure();
        ASSERT_FALSE(app.auto_align.error) << *app.auto_align.error;
        EXPECT_TRUE(app.auto_align.exposure_warning.empty()) << app.auto_align.exposure_warning;
        ASSERT_TRUE(app.auto_align.controls.exposure_ms);
        // One projector's white (ambient 0.02 plus 3 × exposure against 10 ms as 1) is filmed
        // within the range the exposure aims at.
        const double white =
            255.0 * std::pow(0.02 + 3.0 * *app.auto_align.controls.exposure_ms / 10.0, 1.0 / 2.2);
        EXPECT_GE(white, AUTO_ALIGN_WHITE_LOW);
        EXPECT_LE(white, AUTO_ALIGN_WHITE_HIGH);
        ASSERT_FALSE(aa.cameras.session->applied_controls.empty());
        EXPECT_EQ(aa.cameras.session->applied_controls.back(), app.auto_align.controls);
        ASSERT_TRUE(app.auto_align.result && app.auto_align.result->solution);
        for (const auto& solved : app.auto_align.result->solution->projectors)
            EXPECT_LT(solved.residual_rms, 0.5);
    }
    {  // Too dim: brought up.
        FilmingCamera dim = two_projector_world();
        dim.gain = 0.08;
        AutoAlignRig aa(std::move(dim));
        aa.measure();
        ASSERT_TRUE(aa.rig.app->auto_align.controls.exposure_ms);
        EXPECT_GT(*aa.rig.app->auto_align.controls.exposure_ms, 20.0);
    }
    for (const bool refused : {false, true}) {
        // Saturating with automatic exposure off, or a camera without an exposure control:
        // measured as it is, with the warning.
        FilmingCamera bright = two_projector_world();
        bright.gain = 3.0;
        AutoAlignRig aa(std::move(bright));
        if (refused)
            aa.cameras.session->controls_error = "The camera has no manual exposure.";
        else
            aa.rig.app->set_auto_align_auto_exposure(false);
        aa.rig.app->start_auto_align_measure();
        for (int i = 0; i < 40 && aa.rig.app->auto_align.exposure_warning.empty(); ++i)
            aa.step();
        EXPECT_NE(aa.rig.app->auto_align.exposure_warning.find("saturat"), std::string::npos)
            << aa.rig.app->auto_align.exposure_warning;
    }
    {  // A camera that sees no projector gives up after its patience with one line.
        FilmingCamera blind;
        AutoAlignRig aa(std::move(blind));
        aa.measure();
        EXPECT_EQ(aa.rig.app->auto_align.error, std::string(AUTO_ALIGN_BLIND));
        EXPECT_FALSE(aa.rig.app->auto_align.result);
    }
}

}  // namespace
}  // namespace lumivane
