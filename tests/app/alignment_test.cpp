// Alignment mode against the fake desktop, frame by frame: entering and leaving, the alignment
// windows and the floating window, projector selection, history snapshots, undo and redo.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <functional>
#include <fstream>

#include "app_test_rig.h"
#include "project/blend_map.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;
using testing_app::projector;
using testing_app::Rig;
using testing_app::ScriptedWindow;

// The floating window's title as a std::string, so it can be passed where the helpers below take a
// const std::string&.
const std::string FLOATING = std::string(FLOATING_WINDOW_TITLE);

// Builds the title the app gives the alignment window of output `id`; the " (4242)" suffix is the
// same one the output window titles carry in these tests.
std::string alignment_title(std::uint64_t id) {
    return "Lumivane Alignment " + std::to_string(id) + " (4242)";
}

// Outputs 1, 2, 3 on displays B, C and A (the console's), alignment mode on, one frame run.
void three_projectors(Rig& rig) {
    // Replaces the whole output list, so output ids 1, 2 and 3 sit at indices 0, 1 and 2. With the
    // console's selected display set to B, entering alignment selects index 0, the projector with
    // id 1.
    rig.app->project.outputs = {projector(1, "B"), projector(2, "C"), projector(3, "A")};
    rig.app->console.selected_display = "B";
    rig.press(Key::F3);
}

// Keeps the requests' order, which the expectations below compare. They expect the selected
// projector's window first, then the rest in project order, e.g. {3, 1} while index 2 is selected
// and index 1 is disabled.
std::vector<std::string> alignment_titles(const Rig& rig) {
    std::vector<std::string> titles;
    for (const auto& request : rig.frame.requests)
        if (request.title.starts_with("Lumivane Alignment"))
            titles.push_back(request.title);
    return titles;
}

// Queues one key press into the named window's input and runs a single frame so the app handles
// it. Modifiers default to none.
void press_in(Rig& rig, const std::string& title, Key key, Modifiers modifiers = {}) {
    rig.frame.window_input(title).keys.add_press({key, modifiers, false});
    rig.run_frame();
}

// A primary-button drag in the window from `from` by `by`, over three frames.
void drag_in(Rig& rig, const std::string& title, PointF from, PointF by) {
    // The reference is held across three run_frame calls, so window_input must keep returning the
    // same Pointer for the title. Press, move and release land in separate frames, so the app sees
    // the start, the movement and the end of the gesture one after another.
    Pointer& pointer = rig.frame.window_input(title).pointer;
    pointer.press(PointerButton::Primary, from);
    rig.run_frame();
    pointer.move_to(from + by);
    rig.run_frame();
    pointer.release(PointerButton::Primary, from + by);
    rig.run_frame();
}

// Unlike drag_in, press and release arrive in the same frame, with no movement in between.
void click_in(Rig& rig, const std::string& title, PointF at) {
    Pointer& pointer = rig.frame.window_input(title).pointer;
    pointer.press(PointerButton::Primary, at);
    pointer.release(PointerButton::Primary, at);
    rig.run_frame();
}

// Index 4 is the point the drag tests treat as the mesh's centre; they grab it at the display's
// centre pixel. The returned reference points into app.project.outputs and must not be kept across
// changes to that vector.
const Vec2& centre_point(const App& app, std::size_t output) {
    return app.project.outputs[output].mesh.points[4].position;
}

// ---------------------------------------------------------------------------------------------
// Entering and leaving

TEST(AlignmentMode, EveryExitTriggerLeavesTheModeAndTheOutputWindowsComeBack) {
    // `leave` is a plain function pointer, which the captureless lambdas in the table convert to.
    struct ExitCase {
        const char* name;
        void (*leave)(Rig&);
    };
    const std::vector<ExitCase> cases{
        {"Esc in the console", [](Rig& rig) { rig.press(Key::Escape); }},
        {"Esc in the projector's window",
         [](Rig& rig) { press_in(rig, alignment_title(1), Key::Escape); }},
        {"Esc in the floating window", [](Rig& rig) { press_in(rig, FLOATING, Key::Escape); }},
        {"closing the projector's window",
         [](Rig& rig) {
             // Setting the close flag alone does nothing until a frame runs and the app reads the
             // window's input.
             rig.frame.window_input(alignment_title(1)).close_requested = true;
             rig.run_frame();
         }},
        {"closing the floating window",
         [](Rig& rig) {
             rig.frame.window_input(FLOATING).close_requested = true;
             rig.run_frame();
         }},
        {"the Esc button on the projector",
         [](Rig& rig) {
             // With the floating window hidden, the click at (1250, 30) is 30 points from the
             // window's top and right edges, inside the button whose corner sits 20 points in.
             press_in(rig, alignment_title(1), Key::D);  // hides the floating window
             // The button sits 20 points in from the top-right corner of the 1280-wide window.
             click_in(rig, alignment_title(1), {1280.0f - 30.0f, 30.0f});
         }},
        {"the exit operation", [](Rig& rig) { rig.app->exit_alignment(); }},
    };
    // Each case gets a fresh Rig, so the state left by one exit path cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        App& app = *rig.app;
        // The outputs are started and a frame is run first, so the output window exists and the
        // test can see the alignment window take its place.
        app.toggle_outputs();
        rig.run_frame();
        ASSERT_TRUE(rig.frame.shown("Lumivane Output 1 (4242)"));
        rig.press(Key::F3);
        ASSERT_TRUE(app.alignment.alignment_active);
        EXPECT_EQ(banner_text(app.output_state()), "ALIGNMENT");
        EXPECT_FALSE(
            rig.frame.shown("Lumivane Output 1 (4242)"));  // the alignment window takes its place
        EXPECT_TRUE(rig.frame.shown(alignment_title(1)));
        EXPECT_TRUE(rig.frame.shown(FLOATING));
        // Some exits run a frame and the direct exit_alignment() call does not, so the flags below
        // must already be cleared by the call itself.
        c.leave(rig);
        EXPECT_FALSE(app.alignment.alignment_active);
        EXPECT_TRUE(app.run.outputs_active);  // outputs keep their state
        // This frame lets the window requests follow the state after leaving; cases that already
        // ran one frame simply get a second.
        rig.run_frame();
        EXPECT_TRUE(rig.frame.shown("Lumivane Output 1 (4242)"));
        EXPECT_TRUE(alignment_titles(rig).empty());
        EXPECT_FALSE(rig.frame.shown(FLOATING));
    }
}

TEST(AlignmentMode, F9InAnAlignmentWindowStopsEverythingAndF3OnlyBringsBackTheFloatingWindow) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    // The blackout is switched on before entering, so the next check shows that entering clears
    // it.
    app.toggle_blackout();
    rig.press(Key::F3);
    EXPECT_FALSE(app.run.blackout);  // entering lifts the blackout
    // The page is set before hiding and showing the floating window, so the check after F3 can
    // show that the editor state survives.
    app.show_page(EditorPage::Blending);
    // D in the projector window hides the floating window but keeps alignment mode on.
    press_in(rig, alignment_title(1), Key::D);
    EXPECT_FALSE(app.alignment.editor.alignment_window_visible);
    EXPECT_FALSE(rig.frame.shown(FLOATING));
    // F3 on the console while alignment is already active only makes the floating window visible
    // again.
    rig.press(Key::F3);
    EXPECT_TRUE(app.alignment.editor.alignment_window_visible);
    EXPECT_EQ(app.alignment.editor.editor_page,
              EditorPage::Blending);  // F3 does not reset the editor
    // F9 from the floating window ends both alignment mode and the running outputs at once.
    press_in(rig, FLOATING, Key::F9);
    EXPECT_FALSE(app.alignment.alignment_active);
    EXPECT_FALSE(app.run.outputs_active);
    rig.run_frame();
    // After that frame the app asks for no windows at all: no alignment windows, no output windows
    // and no floating window.
    EXPECT_TRUE(rig.frame.requests.empty());
}

TEST(AlignmentMode, EnteringAssignsTheSelectedDisplayOrReportsWhyNot) {
    Rig rig;
    App& app = *rig.app;
    // The Rig starts with one output; C has none, so entering must add a second output for it.
    app.select_display("C");  // no projector there yet
    rig.press(Key::F3);
    ASSERT_TRUE(app.alignment.alignment_active);
    ASSERT_EQ(app.project.outputs.size(), 2u);
    EXPECT_EQ(app.project.outputs[1].display, "C");
    EXPECT_EQ(app.alignment.selected_output, 1u);
    // The alignment target is identified by its display id, "C", not by the output's numeric id.
    EXPECT_EQ(app.alignment_target()->id, "C");
    rig.press(Key::Escape);

    // With the outputs running, entering for a display that has no projector is refused. Only a
    // status message is set, and it is not flagged as an error.
    app.toggle_outputs();
    app.select_display("A");
    app.enter_alignment();
    EXPECT_FALSE(app.alignment.alignment_active);
    EXPECT_EQ(app.console.status, "Stop the outputs before assigning a display.");
    EXPECT_FALSE(app.console.status_is_error);
}

// ---------------------------------------------------------------------------------------------
// Alignment windows and selection

TEST(AlignmentWindows,
     OneWindowPerEnabledProjectorCoveringItsDisplayAndBelowTheConsoleOnItsDisplay) {
    Rig rig;
    App& app = *rig.app;
    three_projectors(rig);
    rig.run_frame();  // the fake toolkit creates windows one frame after the first request
    EXPECT_EQ(
        alignment_titles(rig),
        (std::vector<std::string>{alignment_title(1), alignment_title(2), alignment_title(3)}));
    // The third field is whether the window is expected topmost. Display A holds the console, so
    // its projector window stays below it.
    for (const auto& [id, display, topmost] :
         {std::tuple{1, "B", true}, std::tuple{2, "C", true}, std::tuple{3, "A", false}}) {
        const auto* shown = rig.frame.shown(alignment_title(id));
        ASSERT_TRUE(shown);
        // The dereference assumes the display id resolves; every id in the tuples names a display
        // the rig provides.
        const DisplayInfo info = *resolve_output_display(app.displays.displays, display);
        EXPECT_EQ(shown->rect, info.rect());
        EXPECT_EQ(shown->topmost, topmost);
        EXPECT_FALSE(shown->decorated);
        // The native window's rectangle is checked as well, so the size the app asks for must also
        // reach the desktop window.
        const auto native = rig.desktop.find_own_window(alignment_title(id));
        ASSERT_TRUE(native);
        EXPECT_EQ(rig.desktop.window(*native)->rect, info.rect());
    }
    // The selected projector shows the editing canvas with its handles; the others the picture
    // only.
    const auto* selected = rig.frame.shown(alignment_title(1));
    ASSERT_TRUE(selected->draw);
    // The draw refers to the project's own Output by address, so the test compares pointers rather
    // than contents.
    EXPECT_EQ(selected->draw->output, &app.project.outputs[0]);
    EXPECT_EQ(selected->draw->params.source, SourceSlot::calibration());
    // Only the selected projector carries the handle overlay; the next check shows an unselected
    // one with an empty overlay.
    EXPECT_FALSE(selected->overlay.empty());
    EXPECT_TRUE(rig.frame.shown(alignment_title(2))->overlay.empty());
    EXPECT_EQ(rig.frame.shown(alignment_title(2))->draw->output, &app.project.outputs[1]);

    // View toggles reach every alignment draw; the mask stays on.
    app.show_view(EditorView::Warping, false);
    rig.run_frame();
    for (const auto& title : alignment_titles(rig)) {
        const DrawParams params = rig.frame.shown(title)->draw->params;
        EXPECT_FALSE(params.warp);
        EXPECT_TRUE(params.blend && params.mask);
    }
}

// The large "NUMBER  NAME" text a window's overlay shows, if any.
std::optional<OverlayText> identification(const Rig& rig, const std::string& title,
                                          const Output& output) {
    // The wanted text joins the id and the name with two spaces, e.g. "2  C2" for id 2 named "C2".
    const std::string wanted = std::to_string(output.id) + "  " + output.name;
    // Dereferences shown(title) without a check, so callers pass only windows that are shown in
    // the current frame.
    for (const OverlayItem& item : rig.frame.shown(title)->overlay) {
        // The overlay holds a variant per item; get_if skips every item that is not text.
        if (const auto* text = std::get_if<OverlayText>(&item); text && text->text == wanted)
            return *text;
    }
    return std::nullopt;
}

TEST(AlignmentWindows, PTogglesEachProjectorsNumberAndNameInItsCornerOnEveryWindow) {
    Rig rig;
    App& app = *rig.app;
    three_projectors(rig);
    rig.run_frame();
    // No projector shows its label before P is pressed.
    for (std::uint64_t id : {1, 2, 3})
        EXPECT_FALSE(identification(rig, alignment_title(id), app.project.outputs[id - 1]));
    // From a projector that is not the selected one, as from any alignment window.
    press_in(rig, alignment_title(2), Key::P);
    rig.run_frame();  // the windows drawn before the key's in that frame follow in the next
    for (std::uint64_t id : {1, 2, 3}) {
        const auto* shown = rig.frame.shown(alignment_title(id));
        const auto text = identification(rig, alignment_title(id), app.project.outputs[id - 1]);
        ASSERT_TRUE(text) << id;
        // Large enough to read across the room, in the top-left corner of the display.
        EXPECT_GE(text->size, static_cast<float>(shown->rect.height) / 10.0f) << id;
        EXPECT_LT(text->position.x, static_cast<float>(shown->rect.width) / 4.0f) << id;
        EXPECT_LT(text->position.y, static_cast<float>(shown->rect.height) / 4.0f) << id;
    }
    // The toggle is stored in the alignment editor state, not in any one window.
    EXPECT_TRUE(app.alignment.editor.identify_projectors);
    // The patterns themselves stay as they are.
    EXPECT_EQ(rig.frame.shown(alignment_title(2))->draw->params.source, SourceSlot::calibration());
    // A second P, this time from another window, switches the labels off everywhere.
    press_in(rig, alignment_title(1), Key::P);
    rig.run_frame();
    for (std::uint64_t id : {1, 2, 3})
        EXPECT_FALSE(identification(rig, alignment_title(id), app.project.outputs[id - 1])) << id;
}

TEST(AlignmentWindows, POnTheConsoleIdentifiesTheRunningOutputsOutsideAlignmentMode) {
    Rig rig;
    App& app = *rig.app;
    // A second output on C is added before the outputs start, so two output windows exist to
    // check.
    app.project.outputs.push_back(projector(2, "C"));
    app.toggle_outputs();
    const auto output_title = [](std::uint64_t id) {
        return "Lumivane Output " + std::to_string(id) + " (4242)";
    };
    // For outputs 1 and 2 in order, records whether each output window currently shows its label.
    const auto identified = [&] {
        std::vector<bool> shown;
        for (std::uint64_t id : {1, 2})
            shown.push_back(
                identification(rig, output_title(id), app.project.outputs[id - 1]).has_value());
        return shown;
    };
    rig.run_frame();
    EXPECT_EQ(identified(), (std::vector<bool>{false, false}));
    // P on the console toggles the labels on the running output windows even with alignment mode
    // off.
    rig.press(Key::P);
    EXPECT_EQ(identified(), (std::vector<bool>{true, true}));
    EXPECT_EQ(rig.frame.shown(output_title(2))->draw->params.source, SourceSlot::calibration())
        << "the picture itself stays";
    // A P typed into a text field of the console is text.
    static_cast<ScriptedWindow&>(rig.frame.console()).typing = true;
    rig.press(Key::P);
    EXPECT_EQ(identified(), (std::vector<bool>{true, true}));
    static_cast<ScriptedWindow&>(rig.frame.console()).typing = false;
    rig.press(Key::P);
    EXPECT_EQ(identified(), (std::vector<bool>{false, false}));
}

TEST(AlignmentWindows, NCyclesInProjectOrderSkippingDisabledOutputsAndAClickSelectsAProjector) {
    Rig rig;
    App& app = *rig.app;
    three_projectors(rig);
    std::vector<std::size_t> visited;
    // Starting from index 0, four presses of N go 1, 2, then wrap to 0, then 1.
    for (int i = 0; i < 4; ++i) {
        press_in(rig, FLOATING, Key::N);
        visited.push_back(app.alignment.selected_output);
    }
    EXPECT_EQ(visited, (std::vector<std::size_t>{1, 2, 0, 1}));
    // Selecting a projector also moves the console's selected display to that projector's display,
    // here index 1 on C.
    EXPECT_EQ(app.console.selected_display, "C");

    // N and F12 both select the next projector on every page, in every window, also right after
    // F10 switched the page.
    press_in(rig, FLOATING, Key::F10);
    EXPECT_EQ(app.alignment.editor.editor_page, EditorPage::Blending);
    press_in(rig, FLOATING, Key::N);
    EXPECT_EQ(app.alignment.selected_output, 2u);
    // F12 in window 3 wraps from index 2 back to 0. The page stays Blending, but the handle
    // selection is reset to that page's EdgeFade kind.
    press_in(rig, alignment_title(3), Key::F12);
    EXPECT_EQ(app.alignment.selected_output, 0u);
    EXPECT_EQ(app.alignment.editor.editor_page, EditorPage::Blending);
    EXPECT_EQ(app.alignment.editor.selection.kind, HandleKind::EdgeFade);  // the editor was reset
    press_in(rig, FLOATING, Key::M);
    // After M in the floating window, F12 on the console still selects the next projector.
    rig.press(Key::F12);
    EXPECT_EQ(app.alignment.selected_output, 1u);
    press_in(rig, alignment_title(2), Key::N);
    EXPECT_EQ(app.alignment.selected_output, 2u);
    app.show_page(EditorPage::Geometry);

    // A disabled output loses its window and is skipped, unless it is the selected one.
    app.project.outputs[1].enabled = false;
    rig.run_frame();
    EXPECT_EQ(alignment_titles(rig),
              (std::vector<std::string>{alignment_title(3), alignment_title(1)}));
    // From index 2, N wraps past the disabled index 1 to 0; from 0 it skips index 1 again and
    // lands on 2.
    press_in(rig, alignment_title(3), Key::N);
    EXPECT_EQ(app.alignment.selected_output, 0u);
    press_in(rig, alignment_title(1), Key::N);
    EXPECT_EQ(app.alignment.selected_output, 2u);
    // An explicit select_output can still pick the disabled output, and its window comes back
    // while it stays selected.
    app.select_output(1);
    rig.run_frame();
    EXPECT_EQ(alignment_titles(rig).front(), alignment_title(2));  // kept while selected

    // A primary click anywhere in another projector's window selects it.
    rig.run_frame();
    // The click at (400, 300) in window 3 selects index 2; the next frame puts that window first
    // in the requests.
    click_in(rig, alignment_title(3), {400.0f, 300.0f});
    EXPECT_EQ(app.alignment.selected_output, 2u);
    rig.run_frame();
    EXPECT_EQ(alignment_titles(rig).front(), alignment_title(3));
}

TEST(AlignmentWindows, ADragOnTheProjectorMovesThePointAsOneUndoStep) {
    Rig rig;
    App& app = *rig.app;
    three_projectors(rig);
    rig.run_frame();
    const Vec2 before = centre_point(app, 0);
    // The step count is read before the drag, so the test can check that the drag's three frames
    // add exactly one step.
    const std::size_t steps = app.edit_history().undo_steps();
    // Display B is 1280 x 720: the centre point sits at (640, 360).
    drag_in(rig, alignment_title(1), {640.0f, 360.0f}, {64.0f, -36.0f});
    // Movement is stored relative to the display: 64 / 1280 = 0.05 across, and -36 / 720 = -0.05,
    // in the same direction as the pixel y axis.
    EXPECT_NEAR(centre_point(app, 0).x, before.x + 0.05f, 1e-5f);
    EXPECT_NEAR(centre_point(app, 0).y, before.y - 0.05f, 1e-5f);
    EXPECT_EQ(app.edit_history().undo_steps(), steps + 1);
    // Ctrl+Z on the console undoes the drag exactly, and Ctrl+Y in window 2, which is not the
    // selected one, redoes it.
    rig.press(Key::Z, {.ctrl = true});
    EXPECT_EQ(centre_point(app, 0), before);
    press_in(rig, alignment_title(2), Key::Y, {.ctrl = true});
    EXPECT_NEAR(centre_point(app, 0).x, before.x + 0.05f, 1e-5f);
}

TEST(AlignmentWindows, F8InTheConsoleChangesTheDensityInsteadOfBypassing) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    rig.press(Key::F3);
    // In alignment mode F8 on the console leaves correction on for output 0, and the density
    // change shows as grid[1] becoming 2.
    rig.press(Key::F8);
    EXPECT_TRUE(app.run.correction_on[0]);
    EXPECT_EQ(app.project.outputs[0].mesh.grid[1], 2u);
}

TEST(AlignmentWindows, NoTargetMeansNoAlignmentWindowsButTheFloatingWindowStays) {
    Rig rig;
    App& app = *rig.app;
    rig.press(Key::F3);
    // Removing display B leaves the default output with no display to align on.
    rig.desktop.remove_display("B");
    rig.advance(milliseconds(1000));
    rig.run_frame();  // the once-per-second refresh notices
    // Losing the target keeps alignment mode on. Only the projector windows go; the floating
    // window stays.
    EXPECT_FALSE(app.alignment_target());
    EXPECT_TRUE(app.alignment.alignment_active);
    EXPECT_TRUE(alignment_titles(rig).empty());
    EXPECT_TRUE(rig.frame.shown(FLOATING));
    // The host's repaint requests must include one 1000 ms ahead, which keeps the refresh that
    // noticed the lost display running.
    EXPECT_NE(std::find(rig.host.repaints.begin(), rig.host.repaints.end(), milliseconds(1000)),
              rig.host.repaints.end());
}

TEST(AlignmentWindows, AWindowNotYetCreatedIsRetriedEvery120MillisecondsWithoutAMessage) {
    Rig rig;
    // The fake toolkit withholds the windows for three frames, so the app sees them as not yet
    // created.
    rig.frame.frames_until_shown = 3;
    rig.press(Key::F3);
    // While a window is missing, the app asks the host to repaint in 120 ms and sets no status
    // message.
    EXPECT_NE(std::find(rig.host.repaints.begin(), rig.host.repaints.end(), milliseconds(120)),
              rig.host.repaints.end());
    EXPECT_FALSE(rig.app->console.status);
    for (int i = 0; i < 3; ++i)
        rig.run_frame();
    // Once the three frames have passed, the list is cleared so the next frame shows whether
    // another 120 ms request is made.
    rig.host.repaints.clear();
    rig.run_frame();
    EXPECT_EQ(std::find(rig.host.repaints.begin(), rig.host.repaints.end(), milliseconds(120)),
              rig.host.repaints.end());
    EXPECT_TRUE(rig.app->alignment.alignment_active);
}

// ---------------------------------------------------------------------------------------------
// The floating window

TEST(FloatingWindow, SizeAndPositionFollowTheConsoleMonitorsWorkArea) {
    // Each case gives the monitor work area and console rectangles, either of which can be
    // unknown, and the size and position the placement must produce, or no position at all.
    struct PlacementCase {
        const char* name;
        std::optional<RectF> work_area;
        std::optional<RectF> console;
        PointF size;
        std::optional<PointF> position;
    };
    // The tiny work area still gets the 590 x 430 minimum size, even though that exceeds the area.
    // Without a console rectangle or without monitor information, the size stays at 800 x 735 and
    // no position is given.
    const std::vector<PlacementCase> cases{
        {"beside the console",
         RectF{{0, 0}, {1920, 1040}},
         RectF{{0, 0}, {1060, 680}},
         {800, 735},
         PointF{1070, 38}},
        {"over the console when there is no room beside it",
         RectF{{0, 0}, {1920, 1040}},
         RectF{{100, 100}, {1160, 780}},
         {800, 735},
         PointF{252, 186}},
        {"clamped into a small work area",
         RectF{{0, 0}, {1024, 600}},
         RectF{{300, 400}, {1360, 1080}},
         {800, 524},
         PointF{212, 34}},
        {"minimum size on a tiny work area",
         RectF{{100, 50}, {600, 450}},
         RectF{{120, 60}, {1180, 740}},
         {590, 430},
         PointF{109, 59}},
        {"console unknown", RectF{{0, 0}, {1920, 1040}}, std::nullopt, {800, 735}, std::nullopt},
        {"no monitor information",
         std::nullopt,
         RectF{{0, 0}, {1060, 680}},
         {800, 735},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // floating_window_placement is called directly here, without a Rig; the App is checked
        // afterwards.
        const FloatingPlacement placement = floating_window_placement(c.work_area, c.console);
        EXPECT_EQ(placement.size, c.size);
        EXPECT_EQ(placement.position, c.position);
    }

    // Through the App: the console (100, 100) on display A with a task bar of 40 pixels.
    Rig rig;
    // PixelRect is left, top, width, height here. This 1920 x 1040 work area with the rig's
    // console gives the same rectangle as the "over the console" case.
    rig.desktop.set_work_area(MonitorHandle{1}, PixelRect{0, 0, 1920, 1040});
    rig.press(Key::F3);
    const auto* shown = rig.frame.shown(FLOATING);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->decorated && shown->placed && shown->topmost);
    EXPECT_EQ(shown->rect, (PixelRect{252, 186, 800, 735}));
    EXPECT_EQ(shown->min_size, (PointF{590, 430}));
    // Without monitor information, the window is no longer placed but keeps its default width of
    // 800.
    rig.desktop.set_work_area(MonitorHandle{1}, std::nullopt);
    rig.run_frame();
    EXPECT_FALSE(rig.frame.shown(FLOATING)->placed);
    EXPECT_EQ(rig.frame.shown(FLOATING)->rect.width, 800);
}

TEST(FloatingWindow, IsOwnedByTheConsoleAndCCentresItOnTheProjector) {
    Rig rig;
    App& app = *rig.app;
    rig.desktop.set_work_area(MonitorHandle{1}, PixelRect{0, 0, 1920, 1040});
    rig.press(Key::F3);
    // This extra frame is needed because the fake toolkit creates the native window only one frame
    // after it is requested.
    rig.run_frame();
    const auto floating = rig.desktop.find_own_window(FLOATING);
    ASSERT_TRUE(floating);
    EXPECT_EQ(rig.desktop.window(*floating)->owner, rig.console);
    rig.run_frame();
    // A later frame must not set the owner again, so the owner_changes count stays at 1.
    EXPECT_EQ(rig.desktop.window(*floating)->owner_changes, 1);  // set once, not every frame
    EXPECT_EQ(rig.desktop.window(*floating)->affinity, DisplayAffinity::Visible);

    // Display B is 1280 x 720, smaller in height than the 735-point window: centred across, and
    // shrunk to the display's height so its bottom edge stays on it; on top of the projector's
    // canvas.
    press_in(rig, alignment_title(1), Key::C);
    EXPECT_FALSE(app.alignment.centre_alignment_window);
    // 2160 is display B's left edge plus (1280 - 800) / 2 = 240; the height is cut from 735 to B's
    // 720, and the top stays at 0.
    EXPECT_EQ(rig.desktop.window(*floating)->rect, (PixelRect{2160, 0, 800, 720}));
    rig.run_frame();
    EXPECT_TRUE(rig.frame.shown(FLOATING)->topmost);
    EXPECT_FALSE(rig.frame.shown(alignment_title(1))->topmost);

    // On display C (800 x 600), smaller both ways: the display's top-left corner.
    app.project.outputs.push_back(projector(2, "C"));
    app.select_output(1);
    press_in(rig, FLOATING, Key::D);
    EXPECT_FALSE(app.alignment.editor.alignment_window_visible);
    press_in(rig, alignment_title(2), Key::C);
    EXPECT_TRUE(app.alignment.editor.alignment_window_visible);
    rig.run_frame();
    const auto reopened = rig.desktop.find_own_window(FLOATING);
    ASSERT_TRUE(reopened);
    // Display C is smaller than the window both ways, so the window goes to C's top-left corner:
    // left 3200, top 0.
    EXPECT_EQ(rig.desktop.window(*reopened)->rect.left, 3200);
    EXPECT_EQ(rig.desktop.window(*reopened)->rect.top, 0);
}

TEST(FloatingWindow, ShowsTheHelpInsteadOfTheConsoleAndKeysStopAtTextFields) {
    Rig rig;
    App& app = *rig.app;
    app.set_help_open(true);
    rig.run_frame();
    // With help open, the console draws it once per frame until alignment mode starts.
    EXPECT_EQ(rig.frame.help_draws, 1);
    rig.press(Key::F3);
    EXPECT_EQ(rig.frame.help_draws, 1);  // the floating window's panels draw it now
    EXPECT_GT(rig.frame.panel_draws, 0);
    // While the floating window reports typing, D and Esc go to its text field: the window stays
    // visible and the mode stays on.
    rig.frame.window_frame(FLOATING).typing = true;
    press_in(rig, FLOATING, Key::D);
    EXPECT_TRUE(app.alignment.editor.alignment_window_visible);
    press_in(rig, FLOATING, Key::Escape);  // Esc belongs to the text field
    EXPECT_TRUE(app.alignment.alignment_active);
    rig.frame.window_frame(FLOATING).typing = false;
    press_in(rig, FLOATING, Key::Escape);
    EXPECT_FALSE(app.alignment.alignment_active);
}

TEST(AlignmentMode, EscClosesWhatIsOpenFirstAndLeavesOnlyWithNothingOpen) {
    struct Case {
        const char* what;
        // Each case sets the editor state directly and then checks whether that state is still
        // open after the first Esc.
        std::function<void(EditorState&)> open;
        std::function<bool(const EditorState&)> still_open;
    };
    const Case cases[] = {
        {"Add point armed", [](EditorState& e) { e.adding = true; },
         [](const EditorState& e) { return e.adding; }},
        {"Add edge point armed",
         [](EditorState& e) {
             // On the Masking page, the adding flag means adding an edge point rather than a mesh
             // point.
             set_editor_page(e, EditorPage::Masking);
             e.adding = true;
         },
         [](const EditorState& e) { return e.adding; }},
        {"a boundary being drawn",
         [](EditorState& e) {
             set_editor_page(e, EditorPage::Masking);
             start_boundary(e);
             // One point is pushed, so the boundary under construction is not empty when Esc
             // arrives.
             e.new_boundary->push_back({0.2f, 0.2f});
         },
         [](const EditorState& e) { return e.new_boundary.has_value(); }},
    };
    for (const Case& c : cases) {
        // Each case runs once with the keys sent to the floating window and once with them sent to
        // projector window 1.
        for (const bool in_projector_window : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (in_projector_window ? " (projector)" : ""));
            Rig rig;
            App& app = *rig.app;
            rig.press(Key::F3);
            c.open(app.alignment.editor);
            const std::string window = in_projector_window ? alignment_title(1) : FLOATING;
            // The first Esc only closes the open state; the second, with nothing open, leaves the
            // mode.
            press_in(rig, window, Key::Escape);
            EXPECT_FALSE(c.still_open(app.alignment.editor));
            EXPECT_TRUE(app.alignment.alignment_active);
            press_in(rig, window, Key::Escape);
            EXPECT_FALSE(app.alignment.alignment_active);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// History and undo

TEST(AlignmentHistory, KeepsTwelveSnapshotsAndRestoringClampsTheSelection) {
    Rig rig;
    App& app = *rig.app;
    // Thirteen snapshots are taken with curves 1.0 to 2.2 in steps of 0.1. The oldest, with curve
    // 1.0, is dropped, so the list starts at 1.1.
    for (int i = 0; i < 13; ++i) {
        app.project.outputs[0].curve = 1.0f + 0.1f * float(i);
        app.add_to_history();
    }
    ASSERT_EQ(app.alignment.alignment_history.size(), ALIGNMENT_HISTORY_LIMIT);
    EXPECT_FLOAT_EQ(app.alignment.alignment_history.front().project.outputs[0].curve,
                    1.1f);  // the first one went

    // The live project is given three outputs with index 2 selected, while the snapshot holds just
    // one.
    app.project.outputs = {projector(1, "B"), projector(2, "C"), projector(3, "A")};
    app.select_output(2);
    // The newest snapshot, i = 12 with curve 1.0 + 0.1 * 12 = 2.2, is restored. The selection is
    // clamped to index 0 and the renderer is told that outputs 2 and 3 were removed.
    app.restore_history(ALIGNMENT_HISTORY_LIMIT - 1);
    EXPECT_EQ(app.project.outputs.size(), 1u);
    EXPECT_EQ(app.alignment.selected_output, 0u);
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 2.2f);
    EXPECT_EQ(app.alignment.alignment_history.size(), ALIGNMENT_HISTORY_LIMIT);
    EXPECT_EQ(rig.renderer.removed_outputs, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_TRUE(app.unsaved());
}

TEST(AlignmentHistory, SnapshotsCarryTimeAndNameAndRestoringKeepsThemAsOneUndoStep) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs[0].curve = 1.5f;
    rig.run_frame();
    // The clock moves 65 seconds after the edit's frame, before the named snapshot is taken.
    rig.advance(std::chrono::seconds(65));
    app.add_to_history("Before curve");
    const auto first_taken = rig.host.calendar_now();
    app.project.outputs[0].curve = 2.5f;
    rig.run_frame();
    rig.advance(std::chrono::seconds(3));
    app.add_to_history();

    const auto& history = app.alignment.alignment_history;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].taken, first_taken);
    // The second snapshot is stamped exactly 3 seconds after the first.
    EXPECT_EQ(history[1].taken, first_taken + std::chrono::seconds(3));
    // Time zones differ by whole quarter hours, so the seconds are known everywhere.
    const std::string named = history_label(history[0]);
    // The label is the time with seconds ending in 5, then two spaces and the name. Three seconds
    // later the seconds end in 8, and the unnamed snapshot's label is the time alone.
    EXPECT_TRUE(std::regex_match(named, std::regex(R"(\d\d:\d\d:\d5  Before curve)"))) << named;
    EXPECT_TRUE(std::regex_match(history_label(history[1]), std::regex(R"(\d\d:\d\d:\d8)")));

    const std::size_t steps = app.edit_history().undo_steps();
    // Restoring puts back curve 1.5 as one new undo step and leaves the snapshot in the list.
    app.restore_history(0);
    rig.run_frame();
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 1.5f);
    EXPECT_EQ(history.size(), 2u);  // restoring does not consume it
    EXPECT_EQ(app.edit_history().undo_steps(), steps + 1);
    app.restore_history(0);  // the same snapshot again
    // An index with no snapshot is ignored.
    app.restore_history(5);  // none such: nothing changes
    rig.run_frame();
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 1.5f);
    // One undo brings back 2.5, which shows that the repeated restore and the out-of-range call
    // added no further steps.
    app.undo();
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 2.5f);
}

TEST(UndoRedo, AMixedSequenceOfEditsRoundTripsToTheExactProject) {
    Rig rig;
    App& app = *rig.app;
    rig.press(Key::F3);
    rig.run_frame();
    // The start is copied after entering and one frame, so the exact-equality checks below start
    // from that point.
    const Project start = app.project;

    drag_in(rig, alignment_title(1), {640.0f, 360.0f}, {30.0f, 20.0f});  // one drag
    // A control-point handle is selected so the arrow keys nudge it.
    app.alignment.editor.selection = {HandleKind::ControlPoint, 0, 0};
    ScriptedWindow& floating = rig.frame.window_frame(FLOATING);
    // Right is held down across the three Ctrl+Right presses, making them one nudge step that
    // closes when the key is released and a frame runs.
    floating.input().keys.set_down(Key::Right, true);
    for (int i = 0; i < 3; ++i)
        press_in(rig, FLOATING, Key::Right, {.ctrl = true});  // one held nudge
    floating.input().keys.set_down(Key::Right, false);
    rig.run_frame();
    press_in(rig, alignment_title(1), Key::F5);  // density
    // While widget_is_held is set, the curve changes over three frames count as one slider
    // gesture; the step closes in the frame after release.
    rig.frame.widget_is_held = true;             // one slider gesture over three frames
    for (const float curve : {1.5f, 2.0f, 2.5f}) {
        app.project.outputs[0].curve = curve;
        rig.run_frame();
    }
    rig.frame.widget_is_held = false;
    rig.run_frame();
    rig.press(Key::Escape);
    app.select_display("C");
    // Entering with C selected adds a projector for C, which is undoable like the other edits.
    rig.press(Key::F3);  // assigns a new projector to C
    rig.press(Key::M);
    app.project.outputs[1].mask_enabled = false;
    rig.run_frame();
    const Project end = app.project;
    // The edits above add six undo steps in all.
    ASSERT_EQ(app.edit_history().undo_steps(), 6u);

    // Two undos in window 2 and four on the console undo all six steps, so undo works the same
    // from either place.
    for (int i = 0; i < 2; ++i)
        press_in(rig, alignment_title(2), Key::Z, {.ctrl = true});
    for (int i = 0; i < 4; ++i)
        rig.press(Key::Z, {.ctrl = true});
    EXPECT_EQ(app.project, start);
    EXPECT_FALSE(app.can_undo());
    // The selection stays a valid index after undoing removed the output added for C.
    EXPECT_LT(app.alignment.selected_output, app.project.outputs.size());
    // Ctrl+Shift+Z and Ctrl+Y both redo; three of each restore all six steps.
    for (int i = 0; i < 3; ++i)
        rig.press(Key::Z, {.ctrl = true, .shift = true});
    for (int i = 0; i < 3; ++i)
        rig.press(Key::Y, {.ctrl = true});
    EXPECT_EQ(app.project, end);
    EXPECT_FALSE(app.can_redo());

    // A new edit after undoing forgets what could be redone.
    rig.press(Key::Z, {.ctrl = true});
    app.project.outputs[0].black_lift.fill(0.01f);
    rig.run_frame();
    EXPECT_FALSE(app.can_redo());
}

// Steps share an unchanged blend map's pixels, so edits beside a large map stay cheap; steps that
// bring new maps count their pixels, so the bound holds however many maps come and go.
TEST(UndoRedo, CountsABlendMapsPixelsOnlyInTheStepsThatChangeIt) {
    Rig rig;
    App& app = *rig.app;
    // 2000 * 1000 values of 2 bytes each make 4,000,000 bytes.
    const std::vector<std::uint16_t> pixels(std::size_t{2000} * 1000, 40000);  // 4 MB
    app.project.outputs[0].blend_map = make_blend_map(2000, 1000, pixels);
    // This frame records the step that adds the map; the 100 edge edits after it give 101 steps in
    // all.
    rig.run_frame();
    for (int i = 0; i < 100; ++i) {
        app.project.outputs[0].edges[0] = 0.001f * float(i + 1);
        rig.run_frame();
    }
    EXPECT_EQ(app.edit_history().undo_steps(), 101u);
    // The step that added the map holds its pixels once; the edits beside it add no more.
    EXPECT_LT(app.edit_history().bytes(), pixels.size() * 2 + (std::size_t{1} << 20));
    // Forty different 4 MB maps would come to 160 MB, so the oldest steps are dropped to keep the
    // total within MAX_BYTES, leaving fewer than 40 steps.
    for (int i = 0; i < 40; ++i) {
        app.project.outputs[0].blend_map =
            make_blend_map(2000, 1000, std::vector<std::uint16_t>(pixels.size(), i));
        rig.run_frame();
    }
    EXPECT_LE(app.edit_history().bytes(), EditHistory::MAX_BYTES);
    EXPECT_LT(app.edit_history().undo_steps(), 40u);
    app.undo();
    // The last map had every value 39, so one undo brings back the map made with 38.
    EXPECT_EQ((*app.project.outputs[0].blend_map->values)[0], 38);
}

TEST(UndoRedo, KeepsAtLeast200StepsInBoundedMemoryAndOpeningAProjectEmptiesEverything) {
    Rig rig;
    App& app = *rig.app;
    // Each frame records one step, and 300 steps are capped at MAX_STEPS.
    for (int i = 0; i < 300; ++i) {
        app.project.outputs[0].mesh.points[4].position.x = 0.5f + 0.0001f * float(i);
        rig.run_frame();
    }
    EXPECT_EQ(app.edit_history().undo_steps(), EditHistory::MAX_STEPS);
    EXPECT_GE(EditHistory::MAX_STEPS, 200u);
    // One changed output per step, before and after: far below the bound.
    EXPECT_LT(app.edit_history().bytes(), std::size_t{2} << 20);

    // A snapshot is taken so the alignment history is not empty before the project is opened.
    app.add_to_history();
    // The queued answer makes the unsaved-changes prompt choose Don't Save, so the open goes
    // ahead.
    rig.dialogs.answers.push_back(UnsavedAnswer::DontSave);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "alignment_test.lumivane";
    // A freshly formatted new project is written to a temporary file, opened, and then the file is
    // deleted.
    std::ofstream(path) << format_project(new_project());
    app.open_project_file(path);
    std::filesystem::remove(path);
    EXPECT_FALSE(app.can_undo());
    EXPECT_TRUE(app.alignment.alignment_history.empty());
    // The frame after loading must not record the opened project as an undo step.
    rig.run_frame();
    EXPECT_FALSE(app.can_undo());
}

}  // namespace
}  // namespace lumivane
