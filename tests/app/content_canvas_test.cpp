// The content canvas and fit mode as the console sets them: derived from the source, carried by
// every draw of the shared source, undone in one step each.

#include <gtest/gtest.h>

#include "app_test_rig.h"

namespace lumivane {
namespace {

using testing_app::Rig;

TEST(ContentCanvas, AFitModeTakesTheSourceSizeAndEveryOutputDrawPlacesBySizeAndMode) {
    Rig rig;
    App& app = *rig.app;
    ASSERT_FALSE(rig.renderer.uploads.empty());
    const auto pattern = rig.renderer.uploads.back();
    ASSERT_EQ(pattern.slot, SourceSlot::calibration());
    rig.run_frame();

    app.set_fit_mode(FitMode::FitInside);
    rig.run_frame();
    ASSERT_TRUE(app.project.layout.canvas);
    EXPECT_EQ(*app.project.layout.canvas, (ContentCanvas{pattern.width, pattern.height}));

    app.set_canvas(ContentCanvas{2304, 720});
    rig.run_frame();
    app.toggle_outputs();
    rig.run_frame();
    ASSERT_FALSE(rig.frame.requests.empty());
    const auto& draw = rig.frame.requests.front().draw;
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->params.canvas, (ContentCanvas{2304, 720}));
    EXPECT_EQ(draw->params.fit, FitMode::FitInside);

    // Each change is one undo step; the first one brought the canvas with the mode.
    app.undo();
    EXPECT_EQ(*app.project.layout.canvas, (ContentCanvas{pattern.width, pattern.height}));
    app.undo();
    EXPECT_EQ(app.project.layout, ContentLayout{});
    app.redo();
    EXPECT_EQ(app.project.layout.fit, FitMode::FitInside);
    EXPECT_TRUE(app.project.layout.canvas);
}

TEST(ContentCanvas, SidesAreKeptWithinTheLimitsAndAnExistingCanvasStays) {
    Rig rig;
    App& app = *rig.app;
    app.set_canvas(ContentCanvas{0, 99999});
    EXPECT_EQ(*app.project.layout.canvas, (ContentCanvas{1, MAX_CANVAS_SIDE}));
    app.set_canvas(ContentCanvas{300, 300});
    app.set_fit_mode(FitMode::FillAndCrop);
    EXPECT_EQ(*app.project.layout.canvas, (ContentCanvas{300, 300}));
    app.set_canvas(std::nullopt);
    EXPECT_FALSE(app.project.layout.canvas);
}

// Both sides of a linked overlap change in the frame of the edit, as one undo step.
TEST(LinkedOverlapsInTheApp, AnEditOnOneSideChangesBothInOneUndoStep) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.push_back(new_output(2));
    app.project.outputs[0].crop[2] = 0.6f;
    app.project.outputs[1].crop = {0.4f, 0.0f, 0.6f, 1.0f};
    rig.run_frame();
    set_linked(app.project, find_overlaps(app.project).at(0), true);
    rig.run_frame();
    EXPECT_NEAR(app.project.outputs[0].edges[1], 0.2f / 0.6f, 1e-6f);
    EXPECT_NEAR(app.project.outputs[1].edges[0], 0.2f / 0.6f, 1e-6f);

    const std::size_t steps = app.edit_history().undo_steps();
    app.project.outputs[1].curve = 2.0f;
    app.project.outputs[1].crop[0] = 0.5f;
    app.project.outputs[1].crop[2] = 0.5f;
    rig.run_frame();
    EXPECT_EQ(app.project.outputs[0].curve, 2.0f);
    EXPECT_NEAR(app.project.outputs[0].edges[1], 0.1f / 0.6f, 1e-6f);
    EXPECT_NEAR(app.project.outputs[1].edges[0], 0.1f / 0.5f, 1e-6f);
    EXPECT_EQ(app.edit_history().undo_steps(), steps + 1);
    app.undo();
    EXPECT_EQ(app.project.outputs[0].curve, 1.0f);
    EXPECT_EQ(app.project.outputs[1].curve, 1.0f);
    EXPECT_NEAR(app.project.outputs[0].edges[1], 0.2f / 0.6f, 1e-6f);

    // Moving the crops apart breaks the link; the fades stay as they were.
    app.project.outputs[1].crop[0] = 0.7f;
    app.project.outputs[1].crop[2] = 0.3f;
    rig.run_frame();
    EXPECT_TRUE(app.project.layout.links.empty());
    EXPECT_NEAR(app.project.outputs[0].edges[1], 0.2f / 0.6f, 1e-6f);
}

}  // namespace
}  // namespace lumivane
