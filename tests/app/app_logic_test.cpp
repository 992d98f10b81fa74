// The App's operations, run states and output pass against the fake desktop, frame by frame.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <fstream>

#include "app_test_rig.h"
#include "project/project_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace lumivane {
namespace {

using std::chrono::milliseconds;
using testing_app::display;
using testing_app::projector;
using testing_app::Rig;

// Exact title the App gives the window of the output with id 1. Tests find that window on the fake
// desktop by this string, so it must match the App's title character for character.
const std::string OUTPUT_1_TITLE = "Lumivane Output 1 (4242)";

// ---------------------------------------------------------------------------------------------
// Start-up

struct StartUpCase {
    const char* name;
    std::vector<DisplayInfo> displays;
    // Display id that the first output and the console selection should both hold after start-up.
    // It is nullopt when there is no display to pick.
    std::optional<std::string> assigned;
};

// Each case builds its own Rig, so nothing carries over between cases. Display position does not
// decide the pick: in the second case the non-primary "L" lies left of the primary and is still
// chosen. With only a primary, that primary is used. With no displays at all, nothing is assigned.
TEST(AppStartUp, AssignsTheFirstOutputToTheFirstNonPrimaryDisplayWithoutMarkingItUnsaved) {
    // The display() arguments give the id, left edge, width, height, whether the display is
    // primary, and a monitor number; they are read through the geometry the later tests rely on.
    const std::vector<StartUpCase> cases{
        {"primary then projector",
         {display("A", 0, 1920, 1080, true, 1), display("B", 1920, 1280, 720, false, 2)},
         "B"},
        {"projector left of primary",
         {display("L", -1280, 1280, 720, false, 2), display("P", 0, 1920, 1080, true, 1)},
         "L"},
        {"single display", {display("A", 0, 1920, 1080, true, 1)}, "A"},
        {"no display", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.displays);
        App& app = *rig.app;
        // The output's display and the console's selected display must agree, so the console opens
        // on the display the first projector uses.
        EXPECT_EQ(app.project.outputs.front().display, c.assigned);
        EXPECT_EQ(app.console.selected_display, c.assigned);
        // unsaved() compares the project with its saved copy, as a later test shows. The start-up
        // assignment therefore has to be part of the saved copy too, or a fresh program would
        // already show the marker.
        EXPECT_FALSE(app.unsaved());
        EXPECT_EQ(app.project_name(), "Untitled");
        EXPECT_EQ(app.sources.calibration_label, "Alignment pattern");
        // Start-up uploads the calibration picture before anything else, so the calibration slot
        // is the first upload the recording renderer sees. Its width is 1600.
        ASSERT_FALSE(rig.renderer.uploads.empty());
        EXPECT_EQ(rig.renderer.uploads.front().slot, SourceSlot::calibration());
        EXPECT_EQ(rig.renderer.uploads.front().width, 1600u);
        // The desktop source defaults to the first display in the list. In the "projector left of
        // primary" case that is "L", not the primary.
        if (!c.displays.empty()) {
            EXPECT_EQ(app.sources.desktop_source, app.displays.displays.front().id);
        }
        // A clean start leaves no status line, errors included.
        EXPECT_FALSE(app.console.status);
    }
}

// Builds the App by hand rather than through Rig, because the enumeration failure has to be armed
// before start_up() runs. The console window is added to the fake desktop first and passed in with
// the platform, renderer and host.
TEST(AppStartUp, FailedEnumerationLeavesTheOutputUnassignedWithAnErrorStatus) {
    FakePlatform platform;
    platform.fake_desktop.fail_enumeration("no monitors");
    testing_app::RecordingRenderer renderer;
    testing_app::ManualHost host;
    App app({platform, renderer, host, platform.fake_desktop.add_window("Lumivane")});
    // start_up() is a separate call after construction. The failure armed two lines above is seen
    // here, and the failure text follows the fixed prefix in the status.
    app.start_up();
    EXPECT_EQ(app.console.status, "Could not list displays. no monitors");
    EXPECT_TRUE(app.console.status_is_error);
    // With no display list, the first output keeps no display. Because the saved copy matches, the
    // project is still not marked unsaved on the next line.
    EXPECT_FALSE(app.project.outputs.front().display);
    EXPECT_FALSE(app.unsaved());
    // Without a shortcut listener both shortcuts count as unregistered (F8 and F9 in the console).
    EXPECT_FALSE(app.shortcuts.stop_shortcut_registered);
    EXPECT_FALSE(app.shortcuts.bypass_shortcut_registered);
}

// ---------------------------------------------------------------------------------------------
// plan_outputs

struct PlanCase {
    const char* name;
    // Changes the fresh Rig's App before planning; a capture-less lambda, so a plain function
    // pointer is enough.
    void (*arrange)(App&);
    // Passed straight to plan_outputs. When true, the desktop-source and console-display checks
    // below let the plan through.
    bool for_desktop_warping;
    // Exact error text expected from plan_outputs; an empty string means the plan must succeed.
    std::string expected;  // empty: the plan succeeds
};

// Every case starts from a default Rig: display A is the primary under the console, and the first
// output already sits on B. The cases show several points. An unknown display id, an empty display
// list and no assignment all give the same "Assign" message. Disabled outputs are skipped
// entirely. The console display "A" is refused only when the stop shortcut is not registered and
// desktop warping is off.
TEST(AppPlan, ReportsTheFirstFailureOfTheWalkInOrder) {
    const std::vector<PlanCase> cases{
        {"unassigned output", [](App& a) { a.project.outputs = {projector(1, std::nullopt)}; },
         false, "Assign an available display to Projector 1."},
        {"display gone", [](App& a) { a.project.outputs = {projector(1, "Z")}; }, false,
         "Assign an available display to Projector 1."},
        {"no displays at all",
         [](App& a) {
             // With the list empty, the id "B" is no longer known, so the output counts as
             // unassigned.
             a.displays.displays.clear();
             a.project.outputs = {projector(1, "B")};
         },
         false, "Assign an available display to Projector 1."},
        {"desktop source",
         [](App& a) {
             // Desktop capture of "B" collides with the default first output, which also shows on
             // "B".
             a.sources.source_kind = SourceKind::DesktopCapture;
             a.sources.desktop_source = "B";
         },
         false, "Display B is the desktop source. Choose a separate output display."},
        {"desktop source allowed for desktop warping",
         [](App& a) {
             a.sources.source_kind = SourceKind::DesktopCapture;
             a.sources.desktop_source = "B";
         },
         true, ""},
        {"shared display",
         [](App& a) {
             // Projector 2 on "C" sits between the two uses of "B", so the check is against every
             // earlier output, not only the neighbour.
             a.project.outputs = {projector(1, "B"), projector(2, "C"), projector(3, "B")};
         },
         false, "Display B is assigned to more than one projector."},
        {"first failure wins",
         [](App& a) {
             // Walking in order, the duplicate "B" at output 2 is met before the unassigned output
             // 3. Only that first message is reported.
             a.project.outputs = {projector(1, "B"), projector(2, "B"), projector(3, std::nullopt)};
         },
         false, "Display B is assigned to more than one projector."},
        {"disabled outputs are not planned",
         [](App& a) {
             // The disabled output has no display, yet the plan succeeds: disabled entries are not
             // checked at all.
             a.project.outputs = {projector(1, std::nullopt, false), projector(2, "C")};
         },
         false, ""},
        {"nothing enabled", [](App& a) { a.project.outputs = {projector(1, "B", false)}; }, false,
         "Enable at least one projector."},
        {"console display without the stop shortcut",
         [](App& a) {
             // The flag is cleared directly, as if another program held the global stop shortcut.
             // An output on the console's display "A" could then not be stopped from the keyboard
             // once it covers the editor.
             a.shortcuts.stop_shortcut_registered = false;
             a.project.outputs = {projector(1, "A")};
         },
         false, "The global stop shortcut is in use. Assign a display away from this editor."},
        {"console display without the stop shortcut, desktop warping",
         [](App& a) {
             a.shortcuts.stop_shortcut_registered = false;
             a.project.outputs = {projector(1, "A")};
         },
         true, ""},
        {"console display with the stop shortcut",
         [](App& a) { a.project.outputs = {projector(1, "A")}; }, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(*rig.app);
        // plan_outputs returns either the list of entries or a single error string. Only the error
        // side is read when a failure is expected.
        const auto plan = rig.app->plan_outputs(c.for_desktop_warping);
        if (c.expected.empty()) {
            // The error text is streamed only when the assertion fails, so a plan refused by
            // mistake prints its reason.
            ASSERT_TRUE(plan) << plan.error();
        } else {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), c.expected);
        }
    }
}

// output_index is the position in project.outputs, not the projector id. The disabled entry at
// index 1 is skipped, so the two entries are indices 0 and 2. Ids 7 and 3 do not appear at all.
// The display fields are copied from the display list: "C" carries its label and monitor handle 3,
// and "B" carries its width of 1280.
TEST(AppPlan, EntriesFollowProjectOrderWithTheirDisplays) {
    Rig rig;
    rig.app->project.outputs = {projector(7, "C"), projector(2, std::nullopt, false),
                                projector(3, "B")};
    const auto plan = rig.app->plan_outputs(false);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan.value().size(), 2u);
    EXPECT_EQ(plan.value()[0].output_index, 0u);
    EXPECT_EQ(plan.value()[0].display.label, "Display C");
    EXPECT_EQ(plan.value()[0].display.monitor, MonitorHandle{3});
    EXPECT_EQ(plan.value()[1].output_index, 2u);
    EXPECT_EQ(plan.value()[1].display.width, 1280);
}

// ---------------------------------------------------------------------------------------------
// Outputs: start, stop, blackout, bypass

TEST(AppOutputs, StartShowsOneCorrectedWindowPerEnabledOutputAndStopClosesIt) {
    Rig rig;
    App& app = *rig.app;
    // An earlier error status is set so the test can see that a successful start clears it.
    app.set_status("old", true);
    app.toggle_outputs();
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_FALSE(app.console.status);
    // banner_text maps the run state to the console banner. Starting switches it from "OUTPUTS
    // OFF" to "OUTPUTS ACTIVE" at once, before any frame runs.
    EXPECT_EQ(banner_text(app.output_state()), "OUTPUTS ACTIVE");

    // The first frame after starting only issues the window request. Its rectangle is display B's,
    // so the window covers exactly that display.
    rig.run_frame();
    ASSERT_EQ(rig.frame.requests.size(), 1u);
    const testing_app::ShownWindow& request = rig.frame.requests.front();
    EXPECT_EQ(request.title, OUTPUT_1_TITLE);
    EXPECT_EQ(request.rect, (PixelRect{1920, 0, 1280, 720}));
    // B is not the console's display, so the output may stay above every other window. Later tests
    // show this is false when it shares the console's display.
    EXPECT_TRUE(request.topmost);
    EXPECT_TRUE(request.visible);
    EXPECT_FALSE(request.click_through);
    // The pointer is hidden over projector output, and the window takes clicks rather than passing
    // them through.
    EXPECT_EQ(request.pointer_shape, PointerShape::Hidden);
    ASSERT_TRUE(request.draw);
    // With the default source, the calibration picture is drawn, with warp, blend and mask all
    // applied.
    EXPECT_EQ(request.draw->params.source, SourceSlot::calibration());
    EXPECT_TRUE(request.draw->params.warp && request.draw->params.blend &&
                request.draw->params.mask);

    // The window appears a frame later and is placed exactly on its display.
    rig.run_frame();
    const auto window = rig.desktop.find_own_window(OUTPUT_1_TITLE);
    ASSERT_TRUE(window);
    EXPECT_EQ(rig.desktop.window(*window)->rect, (PixelRect{1920, 0, 1280, 720}));
    EXPECT_TRUE(rig.desktop.window(*window)->topmost);

    // A second toggle stops the outputs. The next frame issues no request, so the fake desktop
    // removes the window.
    app.toggle_outputs();
    EXPECT_EQ(banner_text(app.output_state()), "OUTPUTS OFF");
    rig.run_frame();
    EXPECT_TRUE(rig.frame.requests.empty());
    EXPECT_FALSE(rig.desktop.find_own_window(OUTPUT_1_TITLE));
    EXPECT_FALSE(app.console.status);
}

TEST(AppOutputs, BlackoutPaintsNothingAndStoppingClearsIt) {
    Rig rig;
    App& app = *rig.app;
    // Blackout is a sub-state of running outputs, so toggling it while they are off leaves it
    // false.
    app.toggle_blackout();  // only offered while outputs run
    EXPECT_FALSE(app.run.blackout);
    app.toggle_outputs();
    app.toggle_blackout();
    EXPECT_EQ(banner_text(app.output_state()), "BLACKOUT");
    rig.run_frame();
    ASSERT_EQ(rig.frame.requests.size(), 1u);
    // During blackout the window request still goes out, keeping the window in place, but with no
    // draw. The projector shows nothing while its window and placement stay.
    EXPECT_FALSE(rig.frame.requests.front().draw);
    app.toggle_blackout();
    EXPECT_EQ(banner_text(app.output_state()), "OUTPUTS ACTIVE");
    // Blackout is switched on again right before stopping, so the stop path itself is what must
    // clear it. Otherwise the next start would open dark.
    app.toggle_blackout();
    app.toggle_outputs();
    EXPECT_FALSE(app.run.blackout);
    EXPECT_EQ(banner_text(app.output_state()), "OUTPUTS OFF");
}

// correction_on is indexed by output position. F8 in the console and the ToggleCorrections hotkey
// both flip entry 0, and the draw then carries no warp, blend or mask. This shows the source
// unchanged, for comparison.
TEST(AppOutputs, CorrectionKeysBypassTheCurrentSource) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    // press() delivers the key through a whole frame, so the frame's requests already reflect the
    // bypass without another run_frame.
    rig.press(Key::F8);
    EXPECT_FALSE(app.run.correction_on[0]);
    ASSERT_TRUE(rig.frame.requests.front().draw);
    const DrawParams bypassed = rig.frame.requests.front().draw->params;
    EXPECT_FALSE(bypassed.warp || bypassed.blend || bypassed.mask);

    // Pending hotkeys are taken by the next frame, the way a global shortcut arrives outside the
    // console's key input.
    rig.hotkeys->pending = {Hotkey::ToggleCorrections};
    rig.run_frame();
    EXPECT_TRUE(app.run.correction_on[0]);
    EXPECT_TRUE(rig.frame.requests.front().draw->params.warp);

    // In alignment mode F8 does nothing while the global shortcut still flips the switch.
    app.alignment.alignment_active = true;
    rig.press(Key::F8);
    EXPECT_TRUE(app.run.correction_on[0]);
    EXPECT_EQ(banner_text(app.output_state()), "ALIGNMENT");
    rig.hotkeys->pending = {Hotkey::ToggleCorrections};
    rig.run_frame();
    EXPECT_FALSE(app.run.correction_on[0]);
}

TEST(AppOutputs, StopKeysEndOutputsAndAlignmentButKeepTheCorrections) {
    // Runs the same checks for the console key and for the global shortcut. Both must stop
    // outputs, clear blackout and leave alignment mode, without writing any status.
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global ? "Ctrl+Alt+F9" : "F9 in console");
        Rig rig;
        App& app = *rig.app;
        app.toggle_outputs();
        app.toggle_blackout();
        app.alignment.alignment_active = true;
        if (global) {
            rig.hotkeys->pending = {Hotkey::StopEverything};
            rig.run_frame();
        } else {
            // F9 in the console also goes through press(), so its effects are visible right after,
            // like the hotkey's frame above.
            rig.press(Key::F9);
        }
        EXPECT_FALSE(app.run.outputs_active);
        EXPECT_FALSE(app.run.blackout);
        EXPECT_FALSE(app.alignment.alignment_active);
        EXPECT_TRUE(rig.frame.requests.empty());
        EXPECT_FALSE(app.console.status);
    }
}

// When an output shares display A with the console, its window is requested without topmost, so
// the editor stays reachable above it. The window still covers the whole display at (0, 0, 1920,
// 1080).
TEST(AppOutputs, OutputOnTheConsoleDisplayStaysBelowTheConsole) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.front().display = "A";
    app.toggle_outputs();
    // Two frames: the first requests the window, and the second finds it on the fake desktop to
    // check its placement.
    rig.run_frame();
    rig.run_frame();
    ASSERT_EQ(rig.frame.requests.size(), 1u);
    EXPECT_FALSE(rig.frame.requests.front().topmost);
    const auto window = rig.desktop.find_own_window(OUTPUT_1_TITLE);
    ASSERT_TRUE(window);
    EXPECT_FALSE(rig.desktop.window(*window)->topmost);
    EXPECT_EQ(rig.desktop.window(*window)->rect, (PixelRect{0, 0, 1920, 1080}));

    // The console moves to another display: the output goes back on top.
    rig.desktop.window(rig.console)->rect = {3300, 10, 400, 300};
    rig.run_frame();
    // Topmost is decided again each frame from where the console is now. No restart of the outputs
    // is needed.
    EXPECT_TRUE(rig.frame.requests.front().topmost);
}

TEST(AppOutputs, RefusalsLeaveTheOutputsOff) {
    // The second Rig argument leaves the global stop shortcut unregistered, so an output on the
    // console display "A" fails the plan.
    Rig rig(testing_app::three_displays(), /*stop_shortcut=*/false);
    App& app = *rig.app;
    app.project.outputs.front().display = "A";
    app.toggle_outputs();
    EXPECT_FALSE(app.run.outputs_active);
    // toggle_outputs copies the plan's error into the status as an error and stays off. The next
    // frame then issues no window request.
    EXPECT_EQ(app.console.status,
              "The global stop shortcut is in use. Assign a display away from this editor.");
    EXPECT_TRUE(app.console.status_is_error);
    rig.run_frame();
    EXPECT_TRUE(rig.frame.requests.empty());
}

TEST(AppOutputs, LiveSourceWithoutCaptureAsksToStartItFirst) {
    // For both live source kinds with no capture running, starting the outputs is refused. The
    // console switches to the Settings tab, where capture is started. The hint is a plain status,
    // not an error.
    for (const SourceKind kind : {SourceKind::DesktopCapture, SourceKind::WindowCapture}) {
        Rig rig;
        App& app = *rig.app;
        app.set_source_kind(kind);
        app.toggle_outputs();
        EXPECT_FALSE(app.run.outputs_active);
        EXPECT_EQ(app.console.console_tab, ConsoleTab::Settings);
        EXPECT_EQ(app.console.status, "Start capture, then start the outputs.");
        EXPECT_FALSE(app.console.status_is_error);
        rig.run_frame();
        EXPECT_TRUE(rig.frame.requests.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Failures during the output pass

TEST(AppOutputPass, DisappearingDisplayStopsTheOutputsWithinOneTick) {
    // Display changes are noticed only on the display tick. 400 ms is not enough, but the total of
    // 1100 ms crosses the 1000 ms tick seen in the cadence test. The status adds "Outputs stopped.
    // " in front of the plan's own message, and the window disappears one frame later.
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    // Two frames, so the output window exists on the fake desktop before its display is taken
    // away.
    rig.run_frame();
    rig.run_frame();
    rig.desktop.remove_display("B");
    rig.advance(milliseconds(400));
    rig.run_frame();
    EXPECT_TRUE(app.run.outputs_active);  // not yet a display tick
    rig.advance(milliseconds(700));
    rig.run_frame();
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status, "Outputs stopped. Assign an available display to Projector 1.");
    EXPECT_TRUE(app.console.status_is_error);
    rig.run_frame();
    EXPECT_FALSE(rig.desktop.find_own_window(OUTPUT_1_TITLE));
}

// With outputs off there is no polling, so even 5000 ms of clock do not refresh the list. A report
// from the display watch does refresh it. Each report wakes the interface thread, yet reports that
// arrive before one frame are handled by a single refresh, so a later change goes unseen until
// reported.
TEST(AppDisplayWatch, AReportedDisplayChangeRefreshesTheListOnceWithOutputsOff) {
    Rig rig;
    App& app = *rig.app;
    ASSERT_NE(rig.display_watch, nullptr);
    rig.desktop.remove_display("C");
    rig.advance(milliseconds(5000));
    rig.run_frame();
    EXPECT_EQ(app.displays.displays.size(), 3u)
        << "outputs off: no refresh without a reported change";

    // host.wakes is a shared atomic counter, so the watch can raise it from any thread. Its value
    // is taken before the reports so only their wakes are counted.
    const int wakes = *rig.host.wakes;
    rig.display_watch->report_change();
    rig.display_watch->report_change();
    EXPECT_EQ(*rig.host.wakes, wakes + 2) << "each report wakes the interface thread";
    rig.run_frame();
    EXPECT_EQ(app.displays.displays.size(), 2u);

    // Both reports were taken by that one refresh.
    rig.desktop.add_display(display("C", 3200, 800, 600, false, 3));
    rig.run_frame();
    EXPECT_EQ(app.displays.displays.size(), 2u);
}

// The clock is not advanced, yet disabling the only output stops the outputs on this frame, with
// the plan's message after the "Outputs stopped. " prefix.
TEST(AppOutputPass, DisablingAnOutputStopsWithItsPlanMessage) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    rig.run_frame();
    app.project.outputs.front().enabled = false;
    rig.run_frame();
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status, "Outputs stopped. Enable at least one projector.");
}

// frames_until_shown = 1000 keeps the fake window from ever appearing. Until the next display tick
// the App keeps the outputs on and asks for a repaint after 100 ms to look again. At the 1000 ms
// tick it gives up with an error status.
TEST(AppOutputPass, MissingWindowIsRetriedQuicklyAndStopsTheOutputsAtTheNextTick) {
    Rig rig;
    App& app = *rig.app;
    rig.frame.frames_until_shown = 1000;
    app.toggle_outputs();
    // Repaint requests made while starting are cleared, so the search below sees only those from
    // the frame where the window is missing.
    rig.host.repaints.clear();
    rig.run_frame();
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_NE(std::find(rig.host.repaints.begin(), rig.host.repaints.end(), milliseconds(100)),
              rig.host.repaints.end());
    rig.advance(milliseconds(1000));
    rig.run_frame();
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status, "Waiting for the output window");
    EXPECT_TRUE(app.console.status_is_error);
}

TEST(AppOutputPass, RefusedPlacementStopsWithTheDisplayNamedAtTheTick) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    rig.run_frame();
    // The window now refuses to be placed, and moving display B to x = 2000 makes its current
    // rectangle wrong. Placement is tried only at the tick, so the frame before it keeps the
    // outputs on.
    rig.desktop.window(*rig.desktop.find_own_window(OUTPUT_1_TITLE))->fail_placement = true;
    rig.desktop.move_display("B", 2000, 0);  // the window no longer covers its display
    rig.run_frame();
    EXPECT_TRUE(app.run.outputs_active);
    rig.advance(milliseconds(1000));
    rig.run_frame();
    EXPECT_FALSE(app.run.outputs_active);
    // The status names the display by its label, "Display B", not by its id.
    EXPECT_EQ(app.console.status, "Could not place the output on Display B");
}

TEST(AppOutputPass, ResolutionChangeResizesTheWindowAtTheNextTick) {
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    rig.run_frame();
    rig.run_frame();
    // Resizing B keeps its left edge at 1920. At the next tick the window takes the new size in
    // place, and the outputs keep running.
    rig.desktop.resize_display("B", 1920, 1080);
    rig.advance(milliseconds(1000));
    rig.run_frame();
    EXPECT_TRUE(app.run.outputs_active);
    const auto window = rig.desktop.find_own_window(OUTPUT_1_TITLE);
    ASSERT_TRUE(window);
    EXPECT_EQ(rig.desktop.window(*window)->rect, (PixelRect{1920, 0, 1920, 1080}));
}

// ---------------------------------------------------------------------------------------------
// Repaint cadence

TEST(AppCadence, NoRepaintWhileIdleAndOnlyTheTickWhileOutputsRun) {
    // Idle frames ask the host for no repaints, while the console is still drawn on each of the
    // five frames. While outputs run with their window in place, every repaint request is the 1000
    // ms display tick, never a faster loop.
    Rig rig;
    App& app = *rig.app;
    rig.host.repaints.clear();
    for (int i = 0; i < 5; ++i)
        rig.run_frame();
    EXPECT_TRUE(rig.host.repaints.empty());
    EXPECT_EQ(rig.frame.console_draws, 5);

    app.toggle_outputs();
    rig.run_frame();
    rig.run_frame();  // the window exists from here on
    rig.host.repaints.clear();
    for (int i = 0; i < 5; ++i)
        rig.run_frame();
    ASSERT_FALSE(rig.host.repaints.empty());
    for (const auto delay : rig.host.repaints)
        EXPECT_EQ(delay, milliseconds(1000));
}

// ---------------------------------------------------------------------------------------------
// Console close and the unsaved marker

TEST(AppProject, UnsavedMarkerComparesContent) {
    // The marker compares content, not an edit flag. Setting an edge and then restoring 0.0 clears
    // it again. Name, output count and the project version are all part of the comparison.
    Rig rig;
    App& app = *rig.app;
    EXPECT_FALSE(app.unsaved());
    app.project.outputs.front().edges[0] = 0.2f;
    EXPECT_TRUE(app.unsaved());
    app.project.outputs.front().edges[0] = 0.0f;
    EXPECT_FALSE(app.unsaved());
    app.project.outputs.front().name = "Left wall";
    EXPECT_TRUE(app.unsaved());
    // The name is restored before the push, so only the added output makes the project differ on
    // the next check.
    app.project.outputs.front().name = "Projector 1";
    app.project.outputs.push_back(new_output(2));
    EXPECT_TRUE(app.unsaved());
    app.project.outputs.pop_back();
    app.project.version = 3;
    EXPECT_TRUE(app.unsaved());
    // The console window's title carries the name and the marker.
    EXPECT_EQ(app.window_title(), "Untitled * \u2014 Lumivane");
    // Path and saved copy are set by hand, without a save. The title then shows the path's file
    // name, and drops the marker because project and saved copy are equal.
    app.project_path = std::filesystem::path("/shows/two_projectors.lumivane");
    app.saved_project = app.project;
    EXPECT_EQ(app.window_title(), "two_projectors.lumivane \u2014 Lumivane");
}

using Dialog = ScriptedDialogs::Kind;

// A project file on disk whose first output has a distinct name and blend edge.
std::filesystem::path write_project_file(const std::string& name, float left_edge) {
    // The file goes into the system temp folder under the name given, so tests can remove it
    // afterwards.
    const auto path = std::filesystem::temp_directory_path() / name;
    Project stored = new_project();
    stored.outputs.front().name = "Stored";
    stored.outputs.front().display = "B";  // where the rig's first output shows
    stored.outputs.front().edges[0] = left_edge;
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the path is returned. Binary mode writes format_project's output byte for byte.
    std::ofstream(path, std::ios::binary) << format_project(stored);
    return path;
}

// Closing asks nothing when nothing changed. With changes, the scripted answers are used one
// question at a time: Cancel sets close_cancelled and the program keeps running, then Don't Save
// on the next close lets it close. The question is parented to the console window and names the
// untitled project.
TEST(AppProject, ClosingAsksOnlyWithUnsavedChangesAndCancelKeepsTheProgram) {
    Rig rig;
    App& app = *rig.app;
    rig.run_frame(/*close=*/true);
    EXPECT_FALSE(rig.frame.close_cancelled);
    EXPECT_TRUE(rig.dialogs.calls.empty());

    app.project.outputs.front().curve = 2.0f;
    // The queue serves one answer per question in order, Cancel for the first close and DontSave
    // for the second.
    rig.dialogs.answers = {UnsavedAnswer::Cancel, UnsavedAnswer::DontSave};
    rig.run_frame(/*close=*/true);
    EXPECT_TRUE(rig.frame.close_cancelled);
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    const auto& question = rig.dialogs.calls.front();
    EXPECT_EQ(question.kind, Dialog::Question);
    EXPECT_EQ(question.title, "Unsaved projector settings");
    EXPECT_EQ(question.text, "Save changes to Untitled before closing?");
    EXPECT_EQ(question.parent, rig.console);
    rig.run_frame(/*close=*/true);
    EXPECT_FALSE(rig.frame.close_cancelled);
    EXPECT_EQ(rig.dialogs.count(Dialog::Question), 2u);
}

// The first Ctrl+S on an untitled project asks for a name. The dialog offers "Untitled.lumivane"
// with the project filter, and "shows/show" gets the project extension. After that,
// save_project(false) writes to the stored path with no dialog. Save as offers the current file
// name, and the files map holds exactly format_project of the project.
TEST(AppProject, SaveAsksForANameOnceThenWritesToThatPathWithoutADialog) {
    Rig rig;
    App& app = *rig.app;
    const std::filesystem::path chosen = "shows/show";
    const std::filesystem::path written = "shows/show.lumivane";
    app.project.outputs.front().edges[1] = 0.25f;
    EXPECT_TRUE(app.unsaved());
    rig.dialogs.files = {chosen};
    // Ctrl+S goes through the console's key handling in a frame, the same path as the menu's Save.
    rig.press(Key::S, {.ctrl = true});
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    const auto& dialog = rig.dialogs.calls.front();
    EXPECT_EQ(dialog.kind, Dialog::Save);
    EXPECT_EQ(dialog.parent, rig.console);
    EXPECT_EQ(dialog.filter.name, "Lumivane project");
    EXPECT_EQ(dialog.filter.extensions, std::vector<std::string>{"lumivane"});
    EXPECT_EQ(dialog.default_name, "Untitled.lumivane");
    EXPECT_EQ(app.console.status, "Project saved");
    EXPECT_FALSE(app.console.status_is_error);
    EXPECT_EQ(app.project_path, written);
    EXPECT_EQ(rig.platform.files[written], format_project(app.project));
    EXPECT_FALSE(app.unsaved());
    EXPECT_EQ(app.project_name(), "show.lumivane");

    app.project.outputs.front().edges[1] = 0.5f;
    EXPECT_TRUE(app.unsaved());
    app.save_project(false);
    EXPECT_EQ(rig.dialogs.calls.size(), 1u);
    EXPECT_EQ(rig.platform.files[written], format_project(app.project));
    EXPECT_FALSE(app.unsaved());

    // Save as offers the current name; cancelling it changes nothing.
    app.project.outputs.front().edges[1] = 0.3f;
    app.clear_status();
    // No file is scripted for this Save as, so the dialog returns nothing. That counts as
    // cancelled: no status, the same path, the marker kept, and no new file.
    app.save_project(true);
    ASSERT_EQ(rig.dialogs.calls.size(), 2u);
    EXPECT_EQ(rig.dialogs.calls.back().default_name, "show.lumivane");
    EXPECT_FALSE(app.console.status);
    EXPECT_EQ(app.project_path, written);
    EXPECT_TRUE(app.unsaved());
    // Still one file: the cancelled Save as wrote nothing.
    EXPECT_EQ(rig.platform.files.size(), 1u);

    // A failed save under a new name keeps the old path and the unsaved marker.
    rig.platform.replace_failure = "Read-only file system";
    rig.dialogs.files = {std::filesystem::path("other")};
    app.save_project(true);
    EXPECT_EQ(app.console.status, "Could not save project. Read-only file system");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(app.project_path, written);
    EXPECT_TRUE(app.unsaved());
}

// The cases follow std::filesystem's idea of an extension. "show.v2" and "show." already have one
// and stay as they are. ".hidden" counts as a name without an extension. A dot in a folder name
// ("set.d") does not count, and ".lumivane" is never doubled.
TEST(AppProject, ChosenNamesWithoutExtensionGetTheProjectExtension) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"show", "show.lumivane"},
        {"show.v2", "show.v2"},
        {".hidden", ".hidden.lumivane"},
        {"show.", "show."},
        {"/tmp/set.d/show", "/tmp/set.d/show.lumivane"},
        {"/tmp/show.lumivane", "/tmp/show.lumivane"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(with_project_extension(chosen), std::filesystem::path(expected)) << chosen;
}

// Opening asks the unsaved question before any file dialog, so Cancel costs the operator no file
// choice. A read failure keeps the project, and a successful open replaces project and saved copy
// together. The outputs keep running through every outcome. With no changes, open goes straight to
// the file dialog.
TEST(AppProject, OpenAsksBeforeTheFileIsChosenAndKeepsTheOutputsRunning) {
    Rig rig;
    App& app = *rig.app;
    const auto path = write_project_file("lumivane_app_test_open.lumivane", 0.4f);
    app.toggle_outputs();
    ASSERT_TRUE(app.run.outputs_active);
    app.project.outputs.front().curve = 2.0f;
    const Project edited = app.project;

    // Cancel to the question: no file is asked for, nothing changes.
    rig.press(Key::O, {.ctrl = true});
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    EXPECT_EQ(rig.dialogs.calls.front().kind, Dialog::Question);
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_EQ(app.project, edited);
    EXPECT_FALSE(app.console.status);

    // Don't Save, then a file that cannot be read: its error, everything kept.
    rig.dialogs.files = {path.string() + ".missing"};
    rig.dialogs.answers = {UnsavedAnswer::DontSave};
    app.open_project();
    ASSERT_EQ(rig.dialogs.calls.size(), 3u);
    EXPECT_EQ(rig.dialogs.calls[1].kind, Dialog::Question);
    EXPECT_EQ(rig.dialogs.calls[2].kind, Dialog::Open);
    EXPECT_EQ(rig.dialogs.calls[2].filter.name, "Lumivane project");
    EXPECT_TRUE(app.console.status_is_error);
    // rfind(prefix, 0) == 0 checks that the status starts with the prefix; the failure's own text
    // that follows is not fixed.
    EXPECT_EQ(app.console.status->rfind("Could not open project. ", 0), 0u);
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_EQ(app.project, edited);

    // Don't Save and a project file: the file is the project and its saved copy; the outputs go
    // on with its outputs.
    rig.dialogs.files = {path};
    rig.dialogs.answers = {UnsavedAnswer::DontSave};
    app.open_project();
    EXPECT_EQ(rig.dialogs.count(Dialog::Question), 3u);
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_EQ(app.console.status, "Project opened");
    EXPECT_FALSE(app.console.status_is_error);
    EXPECT_EQ(app.project.outputs.front().name, "Stored");
    EXPECT_FLOAT_EQ(app.project.outputs.front().edges[0], 0.4f);
    EXPECT_EQ(app.project_path, path);
    EXPECT_FALSE(app.unsaved());
    EXPECT_EQ(app.project_name(), "lumivane_app_test_open.lumivane");
    // Opening selects the first output again, since indices from the old project may not exist in
    // the new one.
    EXPECT_EQ(app.alignment.selected_output, 0u);

    // Unchanged since it was opened: no question at all.
    rig.dialogs.files = {path};
    app.open_project();
    EXPECT_EQ(rig.dialogs.count(Dialog::Question), 3u);
    EXPECT_EQ(app.console.status, "Project opened");
    app.project.outputs.front().name = "Edited";
    EXPECT_TRUE(app.unsaved());
    std::filesystem::remove(path);
}

// Every action that would lose unsaved changes asks first: Save saves through the save path and
// goes on only when the project was written; Don't Save goes on; Cancel stops what was asked.
TEST(AppProject, EachAnswerToTheUnsavedQuestionForEachActionThatAsks) {
    using Files = std::deque<std::optional<std::filesystem::path>>;
    const auto opened = write_project_file("lumivane_app_test_question.lumivane", 0.4f);
    struct Action {
        const char* name;
        // Answers for the action's own file dialog. They are queued after the save dialog's
        // answers, because the question and any save come first.
        Files files;                      // what its own file dialog answers
        // Returns true when the action went ahead: the close was not cancelled, or the project
        // path became the opened file.
        std::function<bool(Rig&)> acted;  // true when what was asked went on
    };
    const std::vector<Action> actions{
        {"close or Exit",
         {},
         [](Rig& rig) {
             rig.run_frame(/*close=*/true);
             return !rig.frame.close_cancelled;
         }},
        {"Open",
         {opened},
         [&](Rig& rig) {
             rig.app->open_project();
             return rig.app->project_path == opened;
         }},
        {"open a named file",
         {},
         [&](Rig& rig) {
             rig.app->open_project_file(opened);
             return rig.app->project_path == opened;
         }},
    };
    struct Answer {
        const char* name;
        UnsavedAnswer answer;
        // True means the project was first saved as "show.lumivane", so Save needs no dialog and
        // the question names that file.
        bool titled;       // the project has a file: "show.lumivane"
        // Answers for the save dialog; std::nullopt cancels it.
        Files save_files;  // what the save dialog answers
        bool save_fails;
        // Whether the asked-for action went ahead after the answer.
        bool goes_on;
        // Whether the target file ends up holding the edited project's text.
        bool writes;
    };
    // "save fails" leaves show.lumivane holding its pre-edit text from the first save, so writes
    // is false even though the file exists. Cancelling the naming stops the action as a failed
    // save does.
    const std::vector<Answer> answers{
        {"save to its file", UnsavedAnswer::Save, true, {}, false, true, true},
        {"save, named", UnsavedAnswer::Save, false, {"named"}, false, true, true},
        {"save, naming cancelled", UnsavedAnswer::Save, false, {std::nullopt}, false, false, false},
        {"save fails", UnsavedAnswer::Save, true, {}, true, false, false},
        {"don't save", UnsavedAnswer::DontSave, true, {}, false, true, false},
        {"cancel", UnsavedAnswer::Cancel, false, {}, false, false, false},
    };
    for (const Action& action : actions)
        for (const Answer& answer : answers) {
            SCOPED_TRACE(std::string(action.name) + ", " + answer.name);
            Rig rig;
            App& app = *rig.app;
            // Untitled projects are expected under "named.lumivane", since the dialog answer
            // "named" gets the project extension.
            const std::filesystem::path target = answer.titled ? "show.lumivane" : "named.lumivane";
            if (answer.titled)
                app.save_project_file(target);
            app.project.outputs.front().curve = 2.0f;
            const Project edited = app.project;
            if (answer.save_fails)
                rig.platform.replace_failure = "No space left on device";
            rig.dialogs.answers = {answer.answer};
            rig.dialogs.files = answer.save_files;
            rig.dialogs.files.insert(rig.dialogs.files.end(), action.files.begin(),
                                     action.files.end());

            EXPECT_EQ(action.acted(rig), answer.goes_on);
            ASSERT_FALSE(rig.dialogs.calls.empty());
            EXPECT_EQ(rig.dialogs.calls.front().kind, Dialog::Question);
            EXPECT_EQ(rig.dialogs.calls.front().text,
                      answer.titled ? "Save changes to show.lumivane before closing?"
                                    : "Save changes to Untitled before closing?");
            // One question per action, even when the answer is Save and the save fails.
            EXPECT_EQ(rig.dialogs.count(Dialog::Question), 1u);
            const auto written = rig.platform.files.find(target);
            // The target must hold exactly the edited project's text, and only when the answer
            // writes.
            EXPECT_EQ(
                written != rig.platform.files.end() && written->second == format_project(edited),
                answer.writes);
            // When the action stopped, neither the project nor the marker may change.
            if (!answer.goes_on) {
                EXPECT_EQ(app.project, edited);
                EXPECT_TRUE(app.unsaved());
            }
        }
    std::filesystem::remove(opened);
}

// A file named on the command line, dropped or sent is read before the question is asked.
TEST(AppProject, FilesThatCannotBeOpenedKeepTheProjectAndAskNothing) {
    // Five unreadable inputs: a path that does not exist, a folder named like a project, truncated
    // JSON, a file one byte over MAX_FILE_BYTES, and a name built from raw escape bytes. Each must
    // give a single-line error with the open prefix, keep the edited project and its empty path,
    // and ask no question.
    const auto folder = std::filesystem::temp_directory_path() / "lumivane_app_test_bad_files";
    // Leftovers from an earlier run are removed first so each case sees only what is created here.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a folder.lumivane");
    std::ofstream(folder / "invalid.lumivane") << "{\"version\": 2, \"outputs\": [";
    // MAX_FILE_BYTES + 1 spaces, so the file is one byte over the limit whatever the content.
    std::ofstream(folder / "oversized.lumivane") << std::string(MAX_FILE_BYTES + 1, ' ');
    std::filesystem::path not_utf8 = folder;
    not_utf8 /= std::string("show\xff\xfe.lumivane");
    std::ofstream(not_utf8) << "not a project";
    const std::vector<std::filesystem::path> files{
        folder / "missing.lumivane", folder / "a folder.lumivane", folder / "invalid.lumivane",
        folder / "oversized.lumivane", not_utf8};
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        Rig rig;
        App& app = *rig.app;
        app.project.outputs.front().curve = 2.0f;
        const Project edited = app.project;
        app.open_project_file(file);
        ASSERT_TRUE(app.console.status);
        EXPECT_EQ(app.console.status->rfind("Could not open project. ", 0), 0u)
            << *app.console.status;
        // The status line must be one line, so no underlying error text with a newline is copied
        // into it.
        EXPECT_EQ(app.console.status->find('\n'), std::string::npos);
        EXPECT_TRUE(app.console.status_is_error);
        EXPECT_EQ(app.project, edited);
        // The Rig's project is untitled, and a failed open must not give it the failed file's
        // path.
        EXPECT_FALSE(app.project_path);
        EXPECT_EQ(rig.dialogs.count(Dialog::Question), 0u);
    }
    std::filesystem::remove_all(folder);
}

TEST(AppProject, DroppedFilesOpenProjectsAndCalibrationImages) {
    Rig rig;
    App& app = *rig.app;
    // Runs one frame by hand with the dropped paths in the console's input. app.update sits
    // between begin and finish, as in a normal frame.
    const auto drop = [&](std::vector<std::filesystem::path> files) {
        rig.frame.begin();
        rig.frame.console().input().dropped_files = std::move(files);
        app.update(rig.frame);
        rig.frame.finish();
    };
    // The upper-case extension ".LUMIVANE" is still taken as a project, so the extension is
    // matched without regard to case.
    const auto project_file = write_project_file("lumivane_app_test_drop.LUMIVANE", 0.1f);
    const auto image = std::filesystem::temp_directory_path() / "lumivane_app_test_drop.png";
    const std::vector<std::uint8_t> pixels(4 * 3 * 2, 90);
    // A 3 by 2 RGBA image, 4 bytes per pixel and 12 bytes per row, all bytes 90.
    ASSERT_TRUE(stbi_write_png(image.string().c_str(), 3, 2, 4, pixels.data(), 3 * 4));

    // A project asks first when there are unsaved changes; Cancel keeps everything.
    app.project.outputs.front().curve = 2.0f;
    const Project edited = app.project;
    // A project and an image dropped together still give one question. With no answer scripted it
    // cancels, so neither the project nor the image is taken.
    drop({project_file, image});
    EXPECT_EQ(rig.dialogs.count(Dialog::Question), 1u);
    EXPECT_EQ(app.project, edited);
    rig.dialogs.answers = {UnsavedAnswer::DontSave};
    drop({project_file});
    EXPECT_EQ(app.project_path, project_file);
    EXPECT_EQ(app.console.status, "Project opened");

    // An image becomes the calibration image, only while that is the source.
    drop({image});
    EXPECT_EQ(app.sources.calibration_label, "lumivane_app_test_drop.png");
    EXPECT_EQ(app.console.status, "Calibration image loaded");
    // With a live kind chosen, a dropped image is refused. The label keeps the pattern name set by
    // show_pattern(1), and the status shows DROP_HINT as a plain message.
    app.set_source_kind(SourceKind::DesktopCapture);
    app.show_pattern(1);
    drop({image});
    EXPECT_EQ(app.sources.calibration_label, "White field");
    EXPECT_EQ(app.console.status, std::string(DROP_HINT));
    EXPECT_FALSE(app.console.status_is_error);
    // The two calls are the questions from the first two drops; the image drops never opened a
    // file dialog.
    EXPECT_EQ(rig.dialogs.calls.size(), 2u);  // no file dialog for a drop
    std::filesystem::remove(project_file);
    std::filesystem::remove(image);
}

// A small file system mounted for one test; needs the right to mount (root in the test container).
class ScratchMount {
  public:
    // Runs mount for a tmpfs with the given options on a created folder. mounted_ records whether
    // the command returned 0, and its error output is discarded.
    ScratchMount(const std::filesystem::path& where, const std::string& options) : where_(where) {
        std::filesystem::create_directories(where);
        mounted_ = std::system(("mount -t tmpfs -o " + options + " tmpfs '" + where.string() +
                                "' 2>/dev/null")
                                   .c_str()) == 0;
    }
    // Unmounts only what this object mounted, then removes the now-empty mount folder.
    ~ScratchMount() {
        if (mounted_)
            (void)std::system(("umount '" + where_.string() + "'").c_str());
        std::filesystem::remove(where_);
    }
    // Copying is removed, so exactly one object owns each mount and its destructor runs once.
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// Three failing targets: the full file system where the first save lives, a read-only mount, and a
// folder that does not exist. Each failed save must leave a single-line prefixed error, the old
// path and the marker. The first saved file must stay byte for byte, and no name starting with
// ".tmp" may be left behind.
TEST(AppProject, SavesThatCannotBeWrittenKeepTheFileAndLeaveNoTemporaryFile) {
    // The process id in the folder name keeps parallel test processes from sharing mounts.
    const auto base = std::filesystem::temp_directory_path() /
                      ("lumivane_app_test_mounts_" + std::to_string(getpid()));
    ScratchMount full(base / "full", "size=64k");
    ScratchMount read_only(base / "read-only", "ro,size=64k");
    if (!full.mounted() || !read_only.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Fill the small file system, keeping the first saved project in it.
    Rig rig;
    App& app = *rig.app;
    // The fake platform then writes real files on disk instead of its in-memory map.
    rig.platform.real_files = true;
    const auto kept = base / "full" / "show.lumivane";
    app.save_project_file(kept);
    ASSERT_EQ(app.console.status, "Project saved");
    const std::string before = format_project(app.project);
    {
        std::ofstream filler(base / "full" / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Up to 64 blocks of 4096 bytes, 256 KiB in all, four times the 64k file system. The loop
        // stops once the stream fails, which leaves the file system full.
        for (int i = 0; i < 64 && filler; ++i)
            filler.write(block.data(), block.size());
    }
    app.project.outputs.front().name = "Changed";
    // The first target is the kept file itself, so replacing it has to fail without touching its
    // old content.
    const std::vector<std::filesystem::path> targets{kept, base / "read-only" / "show.lumivane",
                                                     base / "no such folder" / "show.lumivane"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        rig.dialogs.files = {target};
        app.save_project(true);
        ASSERT_TRUE(app.console.status);
        EXPECT_EQ(app.console.status->rfind("Could not save project. ", 0), 0u)
            << *app.console.status;
        EXPECT_EQ(app.console.status->find('\n'), std::string::npos);
        EXPECT_TRUE(app.console.status_is_error);
        EXPECT_EQ(app.project_path, kept);
        EXPECT_TRUE(app.unsaved());
    }
    std::ifstream in(kept, std::ios::binary);
    // Reads the whole kept file; it must still equal the text saved before the file system filled.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    // A leftover temporary file would show up here as a name starting with ".tmp".
    for (const auto& entry : std::filesystem::directory_iterator(base / "full"))
        EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
}

// A dialog's parent is the alignment window only while alignment is active, the editor window is
// marked visible, and a window with that title exists. Otherwise it is the console. The five calls
// cover these states: inactive, active with the window hidden, shown for two calls, and closed
// with the flags still set.
TEST(AppProject, DialogsOpenInFrontOfTheShownAlignmentWindow) {
    Rig rig;
    App& app = *rig.app;
    const NativeWindow floating =
        rig.desktop.add_window("Configure alignment - Lumivane", {2000, 100, 590, 430});
    // The project is unchanged, so each open_project goes straight to its file dialog. With no
    // file scripted, the dialog is cancelled and nothing else happens.
    app.open_project();
    app.alignment.alignment_active = true;
    app.open_project();
    app.alignment.editor.alignment_window_visible = true;
    app.open_project();
    app.load_calibration_image();
    rig.desktop.close_window(floating);
    app.open_project();
    ASSERT_EQ(rig.dialogs.calls.size(), 5u);
    const std::vector<NativeWindow> parents{rig.console, rig.console, floating, floating,
                                            rig.console};
    for (std::size_t i = 0; i < parents.size(); ++i)
        EXPECT_EQ(rig.dialogs.calls[i].parent, parents[i]) << i;
}

// ---------------------------------------------------------------------------------------------
// Display assignment

TEST(AppAssignment, SelectingADisplaySelectsItsProjector) {
    // Selecting a display selects the first output shown on it. "C" is used by outputs 1 and 2, so
    // index 1 is chosen. A display with no projector changes the display selection only.
    Rig rig;
    App& app = *rig.app;
    app.project.outputs = {projector(1, "B"), projector(2, "C"), projector(3, "C")};
    app.select_display("C");
    EXPECT_EQ(app.console.selected_display, "C");
    EXPECT_EQ(app.alignment.selected_output, 1u);
    app.select_display("A");  // no projector: the selected output stays
    EXPECT_EQ(app.console.selected_display, "A");
    EXPECT_EQ(app.alignment.selected_output, 1u);
}

// Output 1 is the first without a display, so it takes "C" instead of a new output. The count
// stays at 3 and the change marks the project unsaved.
TEST(AppAssignment, ReusesAnUnassignedOutputBeforeCreatingOne) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs = {projector(1, "B"), projector(2, std::nullopt),
                           projector(3, std::nullopt)};
    EXPECT_TRUE(app.ensure_output_for_display("C"));
    EXPECT_EQ(app.project.outputs.size(), 3u);
    EXPECT_EQ(app.project.outputs[1].display, "C");
    EXPECT_EQ(app.alignment.selected_output, 1u);
    EXPECT_TRUE(app.unsaved());
}

// Ids 1 and 3 are taken, so the new output gets 2 and its default name. It is appended at index 2,
// not inserted by id, and becomes the selected output.
TEST(AppAssignment, NewProjectorGetsTheSmallestFreeId) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs = {projector(1, "B"), projector(3, "C")};
    EXPECT_TRUE(app.ensure_output_for_display("A"));
    ASSERT_EQ(app.project.outputs.size(), 3u);
    EXPECT_EQ(app.project.outputs[2].id, 2u);
    EXPECT_EQ(app.project.outputs[2].name, "Projector 2");
    EXPECT_EQ(app.project.outputs[2].display, "A");
    EXPECT_EQ(app.alignment.selected_output, 2u);
    EXPECT_EQ(app.console.selected_display, "A");
}

TEST(AppAssignment, RefusesAtTheLimitAndWhileOutputsRun) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.clear();
    // MAX_OUTPUTS outputs, all on "B", with only id 1 enabled through the third projector()
    // argument.
    for (std::uint64_t id = 1; id <= MAX_OUTPUTS; ++id)
        app.project.outputs.push_back(projector(id, "B", id == 1));
    const Project before = app.project;
    EXPECT_FALSE(app.ensure_output_for_display("C"));
    EXPECT_EQ(app.console.status, "The project has reached its projector limit.");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(app.project, before);
    // A display that already has an output succeeds even at the limit, because it only selects
    // that output.
    EXPECT_TRUE(app.ensure_output_for_display("B"));  // already has one: just selects it

    Rig running;
    running.app->toggle_outputs();
    const Project running_before = running.app->project;
    // While outputs run, the assignment is refused with a plain status, not an error, and the
    // project is left as it was.
    EXPECT_FALSE(running.app->ensure_output_for_display("C"));
    EXPECT_EQ(running.app->console.status, "Stop the outputs before assigning a display.");
    EXPECT_FALSE(running.app->console.status_is_error);
    EXPECT_EQ(running.app->project, running_before);
}

TEST(AppAssignment, RemovingProjectorsKeepsOneFreshOutput) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs = {projector(4, "B"), projector(5, "C")};
    // The selected output is the one being removed, so the selection must move to a valid index.
    app.alignment.selected_output = 1;
    app.remove_projector(1);
    EXPECT_EQ(app.alignment.selected_output, 0u);
    // The renderer is told which output id to drop, 5 here, not the index 1.
    EXPECT_EQ(rig.renderer.removed_outputs, std::vector<std::uint64_t>{5});
    // Removing the last output leaves a fresh new_output(1) without a display rather than an empty
    // list.
    app.remove_projector(0);
    ASSERT_EQ(app.project.outputs.size(), 1u);
    EXPECT_EQ(app.project.outputs.front(), new_output(1));
    EXPECT_FALSE(app.project.outputs.front().display);
}

TEST(AppAssignment, MovingAProjectorReplacesItsDisplay) {
    Rig rig;
    App& app = *rig.app;
    app.project.outputs = {projector(1, "B"), projector(2, "C")};
    app.move_output_to_display(0, "A");
    EXPECT_EQ(app.project.outputs[0].display, "A");
    EXPECT_EQ(app.console.selected_display, "A");
    // Moving replaces the old display, so "B" is left without any projector.
    EXPECT_FALSE(app.projector_of("B"));
}

// ---------------------------------------------------------------------------------------------
// Derived states and the seams of later facilities

TEST(AppStates, FacilitiesOfLaterBuildsSayTheyAreMissing) {
    // The default Rig has no capture service; the live tests pass one in. Desktop warping still
    // checks the plan first, then fails with LIVE_CAPTURE_UNAVAILABLE and leaves neither warping
    // nor outputs on. Starting a capture fails the same way, and the console's capture affinity
    // stays Visible. Window warping with no window chosen switches to window capture and the
    // Settings tab.
    Rig rig;
    App& app = *rig.app;
    app.project.outputs.front().display.reset();
    app.toggle_desktop_warping();  // the plan is checked first
    EXPECT_EQ(app.console.status, "Assign an available display to Projector 1.");
    app.project.outputs.front().display = "B";
    app.toggle_desktop_warping();
    EXPECT_FALSE(app.run.desktop_warping);
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status,
              "Could not capture Display B. " + std::string(LIVE_CAPTURE_UNAVAILABLE));
    EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(), DisplayAffinity::Visible);

    app.set_source_kind(SourceKind::DesktopCapture);
    app.start_live_capture();
    EXPECT_FALSE(app.sources.live_capture);
    EXPECT_EQ(app.console.status,
              "Could not start capture. " + std::string(LIVE_CAPTURE_UNAVAILABLE));
    EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(), DisplayAffinity::Visible);

    app.toggle_window_warping();
    EXPECT_EQ(app.sources.source_kind, SourceKind::WindowCapture);
    EXPECT_EQ(app.console.console_tab, ConsoleTab::Settings);
    EXPECT_EQ(app.console.status, "Choose an app window, then click Enable Window warping.");
    EXPECT_FALSE(app.run.outputs_active);
}

TEST(AppProject, AFailedSaveKeepsTheProjectUnsavedAndTheFileAsItWas) {
    Rig rig;
    App& app = *rig.app;
    const std::filesystem::path path = "show.lumivane";
    app.save_project_file(path);
    const std::string saved = rig.platform.files[path];

    app.project.outputs.front().curve = 2.0f;
    // The write fails, so the status carries the failure and the project stays unsaved.
    rig.platform.replace_failure = "No space left on device";
    app.save_project_file(path);
    EXPECT_EQ(app.console.status, "Could not save project. No space left on device");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_TRUE(app.unsaved());

    rig.platform.replace_failure.reset();
    // This save is refused before the write, so the file on disk stays as first saved.
    app.project.outputs.front().curve = 7.0f;  // beyond the curve limit: refused before any write
    app.save_project_file(path);
    EXPECT_EQ(app.console.status, "Could not save project. Invalid blend or source crop");
    EXPECT_EQ(rig.platform.files[path], saved);
}

// ---------------------------------------------------------------------------------------------
// Live capture

namespace live {

// A capture session driven entirely by its fields. A frame placed in frame is handed out once.
// ended and error answer finished() and end_error(). Returned buffers and stop() are counted here
// and mirrored through the two pointers.
struct ScriptedSession final : CaptureSession {
    std::optional<CapturedFrame> frame;
    bool ended = false;
    std::optional<std::string> error;
    bool stopped = false;
    // Both outlive the session: the App destroys a stopped session at once.
    bool* stop_seen = nullptr;
    int* returns_seen = nullptr;
    int returned_buffers = 0;

    // std::exchange returns the frame and leaves nullopt, so each frame is taken once and later
    // calls see no new frame.
    std::optional<CapturedFrame> take_latest_frame() override {
        return std::exchange(frame, std::nullopt);
    }
    // The buffer is dropped; only how many are returned is counted, once on the session and once
    // through returns_seen.
    void return_buffer(std::vector<std::uint8_t>) override {
        ++returned_buffers;
        if (returns_seen)
            ++*returns_seen;
    }
    bool finished() const override { return ended; }
    std::optional<std::string> end_error() override { return error; }
    void stop() override {
        stopped = true;
        if (stop_seen)
            *stop_seen = true;
    }
};

// A capture service that records how it was used. It offers one window (handle 900, "Slides") and
// starts sessions through start(). Its string fields make listing or starting fail with that text.
// It keeps the display id, settings and waker of the last start, and the mirrored stop and return
// counts.
struct ScriptedCapture final : CaptureService {
    std::vector<AppWindow> windows{{NativeWindow{900}, "Slides"}};
    // Raw pointer to the newest session; the App owns the session itself.
    ScriptedSession* last = nullptr;  // valid while the App keeps the session
    bool last_stopped = false;
    int last_returned_buffers = 0;
    std::optional<std::string> start_error;
    std::optional<std::string> list_error;
    std::optional<std::string> started_display;
    std::optional<std::string> title = "Slides";
    bool border_hideable = true;
    CaptureSettings settings;
    Waker last_wake;

    Result<std::vector<AppWindow>> list_app_windows() override {
        if (list_error)
            return make_error(*list_error);
        return windows;
    }
    // Only windows in the scripted list count as capturable, so clearing the list makes a saved
    // window unfindable.
    bool is_capturable(NativeWindow window) override {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const AppWindow& w) { return w.window == window; });
    }
    // Ignores the handle; a nullopt title lets tests cover a title that is not valid text.
    std::optional<std::string> window_title(NativeWindow) override { return title; }
    bool can_hide_capture_border() override { return border_hideable; }
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& used,
                                                                  Waker wake) override {
        started_display = display.id;
        settings = used;
        last_wake = std::move(wake);
        return start();
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow,
                                                                 const CaptureSettings& used,
                                                                 Waker) override {
        settings = used;
        return start();
    }

  private:
    // Fails with start_error when set. Otherwise it makes a new session, resets the mirrored
    // counters and points the session at them. The counts therefore stay readable here after the
    // App destroys a stopped session.
    Result<std::unique_ptr<CaptureSession>> start() {
        if (start_error)
            return make_error(*start_error);
        auto session = std::make_unique<ScriptedSession>();
        last = session.get();
        last_stopped = false;
        last_returned_buffers = 0;
        session->stop_seen = &last_stopped;
        session->returns_seen = &last_returned_buffers;
        return std::unique_ptr<CaptureSession>(std::move(session));
    }
};

// A zero-filled buffer of width times height times 4 bytes plus 64 more; for 64 by 32 that is 8256
// bytes.
CapturedFrame bgra_frame(std::uint32_t width, std::uint32_t height) {
    return {std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4 + 64, 0), width,
            height, width * 4 + 64 / height};
}

}  // namespace live

// The default desktop source is display "A", while the output shows on "B", so the plan passes.
// Outputs turn on at once but request no window until the first frame. After 5 seconds without
// frames a plain hint appears. The first frame is uploaded to the capture slot and its buffer is
// returned once. Display capture keeps the console excluded from capture.
TEST(AppLiveCapture, OutputsOpenOnlyAfterTheFirstFrameAndReportAStalledSource) {
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::DesktopCapture);
    app.start_live_capture();
    ASSERT_TRUE(app.sources.live_capture);
    EXPECT_EQ(capture.started_display, "A");
    capture.last_wake.wake();  // what the capture thread does when a frame arrives
    EXPECT_EQ(*rig.host.wakes, 1);
    EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(),
              DisplayAffinity::ExcludedFromCapture);
    // live_source_line describes the live source for the console; before any frame it shows the
    // waiting text.
    EXPECT_EQ(app.live_source_line(), "Waiting for frames");

    app.toggle_outputs();
    EXPECT_TRUE(app.run.outputs_active);
    rig.run_frame();
    EXPECT_TRUE(rig.frame.requests.empty());  // no window before the first frame
    rig.advance(std::chrono::seconds(5));
    rig.run_frame();
    EXPECT_EQ(app.console.status, "Waiting for frames. Keep the source window open and restored.");
    EXPECT_FALSE(app.console.status_is_error);

    capture.last->frame = live::bgra_frame(64, 32);
    rig.run_frame();
    EXPECT_FALSE(app.sources.first_frame_wait);
    EXPECT_EQ(capture.last->returned_buffers, 1);
    EXPECT_EQ(rig.renderer.uploads.back().slot, SourceSlot::capture());
    EXPECT_EQ(app.live_source_line(), "Live \xc2\xb7 Display A \xc2\xb7 64 \xc3\x97 32");
    ASSERT_EQ(rig.frame.requests.size(), 1u);
    EXPECT_EQ(rig.frame.requests.front().draw->params.source, SourceSlot::capture());
}

// The test keeps a shared pointer to the host's wake counter, so it can still read the count once
// the Rig is gone. The waker stored by the capture still adds one to that counter after the App is
// destroyed.
TEST(AppLiveCapture, TheCaptureThreadsWakerStaysSafeAfterTheProgramEnded) {
    live::ScriptedCapture capture;  // outlives the program, as a capture thread may
    std::shared_ptr<std::atomic<int>> wakes;
    {
        Rig rig(testing_app::three_displays(), true, &capture);
        wakes = rig.host.wakes;
        rig.app->set_source_kind(SourceKind::DesktopCapture);
        rig.app->start_live_capture();
        ASSERT_TRUE(rig.app->sources.live_capture);
    }
    capture.last_wake.wake();
    EXPECT_EQ(*wakes, 1);
}

TEST(AppLiveCapture, EndOfTheCaptureStopsTheOutputsWithItsReason) {
    struct Case {
        const char* name;
        std::optional<std::string> error;
        std::string status;
        bool is_error;
    };
    // A session that ends with no error is a normal close: a plain status that says how to
    // reconnect. One that ends with an error gives an error status carrying the error text. Either
    // way the capture and outputs stop, and the console's capture affinity returns to Visible.
    for (const Case& c :
         {Case{"closed by the system", std::nullopt,
               "Outputs stopped. The capture source closed. Select a source to reconnect.", false},
          Case{"failed", std::string("device lost"),
               "Outputs stopped. Live capture stopped. device lost", true}}) {
        SCOPED_TRACE(c.name);
        live::ScriptedCapture capture;
        Rig rig(testing_app::three_displays(), true, &capture);
        App& app = *rig.app;
        app.set_source_kind(SourceKind::DesktopCapture);
        app.start_live_capture();
        // The first frame is queued before starting the outputs, so the window is shown by the
        // frame below before the session ends.
        capture.last->frame = live::bgra_frame(8, 8);
        app.toggle_outputs();
        rig.run_frame();
        capture.last->ended = true;
        capture.last->error = c.error;
        rig.run_frame();
        EXPECT_FALSE(app.sources.live_capture);
        EXPECT_FALSE(app.run.outputs_active);
        EXPECT_EQ(app.console.status, c.status);
        EXPECT_EQ(app.console.status_is_error, c.is_error);
        EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(), DisplayAffinity::Visible);
    }
}

// Checks run in order, each with its own message: an unknown desktop display; a display shown by a
// running output; window capture with no window chosen, before start_error is ever reached; a
// service start failure; and a system unable to exclude the console from display capture.
TEST(AppLiveCapture, StartRefusalsKeepTheOperatorInformed) {
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::DesktopCapture);
    app.sources.desktop_source = "gone";
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Choose an available desktop display.");

    // The source display is the one an active output shows.
    app.sources.desktop_source = "A";
    app.start_live_capture();
    // The first frame lets the outputs open their window on "B". That makes "B" a display of an
    // active output for the next start attempt.
    capture.last->frame = live::bgra_frame(8, 8);
    rig.run_frame();
    app.toggle_outputs();
    ASSERT_TRUE(app.run.outputs_active);
    app.sources.desktop_source = "B";
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Choose a source display outside the active projector outputs.");

    capture.start_error = "busy";
    app.set_source_kind(SourceKind::WindowCapture);
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Choose an available app window.");
    app.sources.window_source = NativeWindow{900};
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Could not start capture. busy");
    EXPECT_FALSE(app.sources.live_capture);

    // The fake desktop now refuses capture exclusion, so display capture of "C" is refused even
    // though "C" shows no output.
    rig.desktop.set_capture_exclusion_supported(false);
    capture.start_error.reset();
    app.set_source_kind(SourceKind::DesktopCapture);
    app.sources.desktop_source = "C";  // the outputs still run on B
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Windows could not exclude this editor from desktop capture.");
    EXPECT_FALSE(app.sources.live_capture);
}

// For window capture the cursor is captured only when the window sits on a display with no enabled
// output. The border is hidden whenever the service allows it, and the rate is 60. The label is
// the window's title, an empty title stays empty, and "App window" replaces a title that is not
// valid text. A successful start clears the status, and window capture leaves the console visible
// to capture.
TEST(AppLiveCapture, WindowCaptureSettingsFollowTheWindowsPlaceAndTheSystem) {
    struct Case {
        const char* name;
        PixelRect window_rect;  // display B (an enabled output's) or C (none)
        std::optional<std::string> title;
        bool border_hideable;
        bool cursor;
        std::string label;
    };
    for (const Case& c : {
             Case{"on a free display", {3300, 100, 300, 200}, "Slides", true, true, "Slides"},
             Case{"on a projector's display",
                  {2000, 100, 300, 200},
                  "Slides",
                  false,
                  false,
                  "Slides"},
             Case{"title not valid text",
                  {3300, 100, 300, 200},
                  std::nullopt,
                  true,
                  true,
                  "App window"},
             Case{"no title", {3300, 100, 300, 200}, "", true, true, ""},
         }) {
        SCOPED_TRACE(c.name);
        live::ScriptedCapture capture;
        Rig rig(testing_app::three_displays(), true, &capture);
        App& app = *rig.app;
        // The first output is set to "B" so the window at x = 2000 lies on an output's display,
        // and the one at 3300 on free display "C".
        app.project.outputs.front().display = "B";
        const NativeWindow window = rig.desktop.add_window("Slides", c.window_rect, 0, 999);
        capture.windows = {{window, "Slides"}};
        capture.title = c.title;
        capture.border_hideable = c.border_hideable;
        app.set_source_kind(SourceKind::WindowCapture);
        app.sources.window_source = window;
        app.set_status("old news", true);
        app.start_live_capture();
        ASSERT_TRUE(app.sources.live_capture);
        EXPECT_EQ(capture.settings.cursor, c.cursor);
        EXPECT_EQ(capture.settings.hide_border, c.border_hideable);
        EXPECT_EQ(capture.settings.rate, 60u);
        EXPECT_EQ(app.sources.source_label, c.label);
        EXPECT_FALSE(app.console.status);  // a successful start clears the status line
        EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(), DisplayAffinity::Visible);
    }
}

// A failed listing keeps the old window list. A failed start leaves the running session alone but
// sets the console's affinity back to Visible. A frame too wide for the renderer stops the
// capture, still returns its buffer, reports texture_limit_message, and uploads a 1-pixel-wide
// picture in place of the source.
TEST(AppLiveCapture, FailuresLeaveWhatRunsAndReportWhatHappened) {
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::WindowCapture);
    // Choosing window capture fills the window list from the service: one window at this point.
    ASSERT_EQ(app.sources.app_windows.size(), 1u);
    capture.list_error = "no window manager";
    capture.windows.clear();
    app.refresh_app_windows();
    EXPECT_EQ(app.console.status, "Could not list app windows. no window manager");
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(app.sources.app_windows.size(), 1u);  // the old list stays

    // A failed start leaves the running capture alone but lets captures see the console again.
    app.set_source_kind(SourceKind::DesktopCapture);
    app.start_live_capture();
    // The raw pointer is kept to check that the failed second start below neither stops nor
    // replaces this session.
    live::ScriptedSession* const running = capture.last;
    ASSERT_TRUE(running);
    EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(),
              DisplayAffinity::ExcludedFromCapture);
    capture.start_error = "no access";
    app.start_live_capture();
    EXPECT_EQ(app.console.status, "Could not start capture. no access");
    EXPECT_FALSE(running->stopped);
    EXPECT_EQ(app.sources.live_capture->session.get(), running);
    EXPECT_EQ(rig.desktop.display_affinity(rig.console).value(), DisplayAffinity::Visible);

    // A frame the renderer cannot take stops the capture with the renderer's message.
    rig.renderer.limit = 4096;
    running->frame = live::bgra_frame(5000, 8);
    rig.run_frame();
    EXPECT_FALSE(app.sources.live_capture);
    EXPECT_TRUE(capture.last_stopped);
    EXPECT_EQ(capture.last_returned_buffers, 1);
    EXPECT_EQ(app.console.status, texture_limit_message(4096));
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(rig.renderer.uploads.back().width, 1u);  // the black pixel replaces the source
}

// Enabling window warping with a window chosen starts capture and outputs together. The status is
// Starting until the first frame, then Enabled. F9 stops only the outputs, so they restart at once
// from the running capture. Disabling warping stops both.
TEST(AppLiveCapture, StopKeysKeepTheCaptureAndWindowWarpingTogglesAsOne) {
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    App& app = *rig.app;
    app.set_source_kind(SourceKind::WindowCapture);
    app.sources.window_source = NativeWindow{900};
    app.toggle_window_warping();
    ASSERT_TRUE(app.sources.live_capture);
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_EQ(app.sources.source_label, "Slides");
    EXPECT_EQ(app.window_warping_status(), WarpingStatus::Starting);
    capture.last->frame = live::bgra_frame(8, 8);
    rig.run_frame();
    EXPECT_EQ(app.window_warping_status(), WarpingStatus::Enabled);

    rig.press(Key::F9);
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_TRUE(app.sources.live_capture);  // F9 leaves the capture running
    app.toggle_outputs();
    EXPECT_TRUE(app.run.outputs_active);  // so the outputs start again at once

    app.toggle_window_warping();  // disable: outputs and capture stop together
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_FALSE(app.sources.live_capture);
    EXPECT_TRUE(capture.last_stopped);
}

// ---------------------------------------------------------------------------------------------
// Calibration source

TEST(AppCalibration, PatternsAndImageFilesReportThroughTheStatusLine) {
    Rig rig;
    App& app = *rig.app;
    // Pattern 3 is "Color bars". Choosing a pattern writes no status.
    app.show_pattern(3);
    EXPECT_EQ(app.sources.calibration_label, "Color bars");
    EXPECT_FALSE(app.console.status);

    const auto missing = std::filesystem::temp_directory_path() / "lumivane_app_test_missing.png";
    // An image that cannot be read gives a prefixed error and keeps the current label.
    app.load_calibration_image(missing);
    EXPECT_TRUE(app.console.status_is_error);
    EXPECT_EQ(app.console.status->rfind("Could not load image. ", 0), 0u);
    EXPECT_EQ(app.sources.calibration_label, "Color bars");

    app.load_calibration_image();  // cancelled
    ASSERT_EQ(rig.dialogs.calls.size(), 1u);
    EXPECT_EQ(rig.dialogs.calls.front().filter.name, "Calibration images");
    EXPECT_EQ(rig.dialogs.calls.front().filter.extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "bmp", "webp"}));
    EXPECT_EQ(app.sources.calibration_label, "Color bars");

    const auto path = std::filesystem::temp_directory_path() / "lumivane_app_test_card.png";
    const std::vector<std::uint8_t> pixels(4 * 6 * 4, 200);
    // A 6 by 4 RGBA image, 24 bytes per row. The upload width of 6 shows its own pixels, not the
    // pattern's, reached the renderer.
    ASSERT_TRUE(stbi_write_png(path.string().c_str(), 6, 4, 4, pixels.data(), 6 * 4));
    rig.dialogs.files = {path};
    app.load_calibration_image();
    EXPECT_EQ(app.console.status, "Calibration image loaded");
    EXPECT_FALSE(app.console.status_is_error);
    EXPECT_EQ(app.sources.calibration_label, "lumivane_app_test_card.png");
    EXPECT_EQ(rig.renderer.uploads.back().width, 6u);
    EXPECT_EQ(app.live_source_line(), "Calibration image \xc2\xb7 lumivane_app_test_card.png");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

// "Project saved" or "Project opened" tells the saved state: the next frame after an edit shows
// the unsaved marker without it, while other statuses stay.
TEST(AppProject, ASavedStateStatusGoesWithTheFirstChangeAndOthersStay) {
    // A "Project saved" or "Project opened" status describes the saved state, so the first frame
    // after an edit removes it. Any other status stays through later edits. The first save of the
    // untitled project asks for a name, answered here with "shows/show".
    Rig rig;
    App& app = *rig.app;
    rig.dialogs.files = {"shows/show"};
    app.save_project(false);
    rig.run_frame();
    ASSERT_EQ(app.console.status, "Project saved");
    EXPECT_FALSE(app.unsaved());
    app.project.outputs.front().edges[1] = 0.25f;
    rig.run_frame();
    EXPECT_TRUE(app.unsaved());
    EXPECT_EQ(app.console.status, std::nullopt);

    app.set_status("Outputs started.", false);
    app.project.outputs.front().edges[1] = 0.5f;
    rig.run_frame();
    EXPECT_EQ(app.console.status, "Outputs started.");
}

// ---------------------------------------------------------------------------------------------
// The project's source, and switching sources while the outputs run

namespace show {

namespace fs = std::filesystem;

// A scratch show folder per test, removed afterwards.
struct ShowFolder {
    // Folder per test name and process id, emptied on creation and removed with the object.
    // Pictures go in the "pictures" subfolder, so they lie below the project file.
    fs::path dir;
    explicit ShowFolder(const std::string& name)
        : dir(fs::temp_directory_path() /
              ("lumivane_show_" + name + "_" + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir / "pictures");
    }
    ~ShowFolder() { fs::remove_all(dir); }
    fs::path image(const std::string& name) const {
        const fs::path path = dir / "pictures" / name;
        const std::vector<std::uint8_t> pixels(4 * 3 * 2, 90);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(stbi_write_png(path.string().c_str(), 3, 2, 4, pixels.data(), 3 * 4));
        return path;
    }
    fs::path project() const { return dir / "show.lumivane"; }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The one projector window of the frame drew a picture from `slot`.
void expect_projecting(const Rig& rig, SourceSlot slot, const std::string& when) {
    // ASSERT here returns from this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(rig.frame.requests.size(), 1u) << when;
    const auto& draw = rig.frame.requests.front().draw;
    ASSERT_TRUE(draw) << when;
    EXPECT_EQ(draw->params.source, slot) << when;
}

// Chooses a source in a session of its own and saves the project there, as an operator would
// before closing.
void save_in_a_session(const fs::path& project, const std::function<void(App&)>& choose) {
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    rig.platform.real_files = true;
    choose(*rig.app);
    EXPECT_TRUE(rig.app->unsaved());  // a changed source is a change to the show
    rig.app->save_project_file(project);
    EXPECT_FALSE(rig.app->unsaved());
}

}  // namespace show

// Each case saves a source choice in one session and opens the file in a fresh one. The file then
// starts with version 3 and holds the source's fields. An image path is stored relative to the
// project folder. A display capture starts again with its saved rate and cursor setting. A window
// is found again by its title under a new handle.
TEST(AppShowSource, OpeningRestoresTheSourceTheProjectWasSavedWith) {
    const show::ShowFolder folder("restore");
    const auto image = folder.image("stage.png");
    struct Case {
        const char* what;
        std::function<void(App&)> choose;
        std::function<void(App&, live::ScriptedCapture&)> check;
        const char* stored;  // in the file
    };
    const Case cases[] = {
        {"a pattern", [](App& app) { app.show_pattern(3); },
         [](App& app, live::ScriptedCapture&) {
             EXPECT_EQ(app.sources.source_kind, SourceKind::CalibrationImage);
             EXPECT_EQ(app.sources.calibration_label, "Color bars");
         },
         "\"pattern\": \"Color bars\""},
        {"an image below the project", [&](App& app) { app.load_calibration_image(image); },
         [&](App& app, live::ScriptedCapture&) {
             EXPECT_EQ(app.sources.calibration_image, image);
             EXPECT_EQ(app.sources.calibration_label, "stage.png");
         },
         "\"image\": \"pictures/stage.png\""},
        {"a display with its capture settings",
         [](App& app) {
             app.set_source_kind(SourceKind::DesktopCapture);
             app.choose_desktop_source("C");
             app.set_capture_rate(25);
             app.set_capture_cursor(false);
         },
         [](App& app, live::ScriptedCapture& capture) {
             EXPECT_EQ(app.sources.source_kind, SourceKind::DesktopCapture);
             EXPECT_EQ(app.sources.desktop_source, "C");
             EXPECT_EQ(capture.started_display, "C");
             EXPECT_EQ(capture.settings.rate, 25u);
             EXPECT_FALSE(capture.settings.cursor);
         },
         "\"display\": \"C\",\n    \"capture_rate\": 25,\n    \"capture_cursor\": false"},
        {"a window, found again by its title",
         [](App& app) {
             app.set_source_kind(SourceKind::WindowCapture);
             app.choose_window_source(NativeWindow{900});
         },
         [](App& app, live::ScriptedCapture&) {
             EXPECT_EQ(app.sources.source_kind, SourceKind::WindowCapture);
             // The saved handle 900 is gone; the window listed under the same title, handle 901,
             // is chosen and its capture started.
             EXPECT_EQ(app.sources.window_source, NativeWindow{901});
             EXPECT_TRUE(app.sources.live_capture);
         },
         "\"window\": \"Slides\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show::save_in_a_session(folder.project(), c.choose);
        const std::string text = show::file_text(folder.project());
        // A file that stores a source must begin with this exact version line.
        EXPECT_EQ(text.rfind("{\n  \"version\": 3,", 0), 0u);
        EXPECT_NE(text.find(c.stored), std::string::npos) << text;
        // The window has another handle in the next session; only its title is the same.
        live::ScriptedCapture capture;
        capture.windows = {{NativeWindow{901}, "Slides"}};
        Rig rig(testing_app::three_displays(), true, &capture);
        rig.app->open_project_file(folder.project());
        c.check(*rig.app, capture);
        EXPECT_EQ(rig.app->console.status, "Project opened");
        EXPECT_FALSE(rig.app->unsaved());
    }

    // The alignment pattern with the default settings is not kept: version 2, as before.
    Rig rig;
    rig.platform.real_files = true;
    rig.app->save_project_file(folder.project());
    EXPECT_EQ(show::file_text(folder.project()), format_project(rig.app->project));
    EXPECT_EQ(show::file_text(folder.project()).rfind("{\n  \"version\": 2,", 0), 0u);
}

// When the saved source cannot be found on opening, the alignment pattern is shown with an error
// naming what is missing, and the project is not marked unsaved. Saving again writes the same
// text, so the lost source stays in the file. Only a new choice changes it.
TEST(AppShowSource, AMissingSourceOpensTheAlignmentPatternAndStaysInTheProject) {
    const show::ShowFolder folder("missing");
    struct Case {
        const char* what;
        std::function<void(App&)> choose;
        std::function<void(live::ScriptedCapture&, Rig&)> lose;
        const char* status;
    };
    const Case cases[] = {
        {"an image", [&](App& app) { app.load_calibration_image(folder.image("gone.png")); },
         [&](live::ScriptedCapture&, Rig&) {
             // The image exists while saving and is deleted before the next session opens the
             // project.
             std::filesystem::remove(folder.dir / "pictures" / "gone.png");
         },
         "Source not found: the image gone.png. The alignment pattern is shown."},
        {"a window",
         [](App& app) {
             app.set_source_kind(SourceKind::WindowCapture);
             app.choose_window_source(NativeWindow{900});
         },
         [](live::ScriptedCapture& capture, Rig&) { capture.windows.clear(); },
         "Source not found: the window \"Slides\". The alignment pattern is shown."},
        {"a display",
         [](App& app) {
             app.set_source_kind(SourceKind::DesktopCapture);
             app.choose_desktop_source("C");
         },
         [](live::ScriptedCapture&, Rig& rig) { rig.desktop.remove_display("C"); },
         "Source not found: the display C. The alignment pattern is shown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show::save_in_a_session(folder.project(), c.choose);
        const std::string saved = show::file_text(folder.project());
        live::ScriptedCapture capture;
        Rig rig(testing_app::three_displays(), true, &capture);
        App& app = *rig.app;
        c.lose(capture, rig);
        app.open_project_file(folder.project());
        EXPECT_EQ(app.sources.source_kind, SourceKind::CalibrationImage);
        EXPECT_EQ(app.sources.calibration_label, "Alignment pattern");
        EXPECT_FALSE(app.sources.live_capture);
        EXPECT_EQ(app.console.status, c.status);
        EXPECT_TRUE(app.console.status_is_error);
        EXPECT_FALSE(app.unsaved());
        // Saved again before it is found, the project still names it; another choice replaces it.
        app.save_project_file(folder.project());
        EXPECT_EQ(show::file_text(folder.project()), saved);
        app.show_pattern(2);
        EXPECT_TRUE(app.unsaved());
    }
}

// Loaded images form a list without repeats, in first-load order: loading "first" again selects it
// without adding a third entry. Choosing a pattern clears the selected image but keeps the list.
TEST(AppShowSource, LoadedImagesStayOnOfferAfterAPatternIsChosen) {
    const show::ShowFolder folder("images");
    Rig rig;
    App& app = *rig.app;
    const auto first = folder.image("first.png");
    const auto second = folder.image("second.png");
    app.load_calibration_image(first);
    app.load_calibration_image(second);
    app.show_pattern(1);
    app.load_calibration_image(first);
    EXPECT_EQ(app.sources.calibration_images, (std::vector<std::filesystem::path>{first, second}));
    EXPECT_EQ(app.sources.calibration_image, first);
    app.show_pattern(2);
    EXPECT_FALSE(app.sources.calibration_image);
    EXPECT_EQ(app.sources.calibration_images.size(), 2u);
}

// Each frame the projector shows a picture: the old source's until the new one's first frame.
TEST(AppSourceSwitch, RunningOutputsKeepTheOldPictureUntilTheNewSourcesFirstFrame) {
    // While the new source has no frame yet, the running output keeps drawing what it already has.
    // That is the pattern before the first capture, and the capture slot's last picture when
    // moving from one capture to another. The wait message appears after 5 seconds, and the first
    // frame takes over at once.
    live::ScriptedCapture capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    App& app = *rig.app;
    app.toggle_outputs();
    rig.run_frame();
    show::expect_projecting(rig, SourceSlot::calibration(), "the pattern");

    // To a display capture: the pattern stays for five seconds without frames, then the message.
    app.set_source_kind(SourceKind::DesktopCapture);
    app.start_live_capture();
    EXPECT_TRUE(app.run.outputs_active);
    // Six frames at 0 to 5 seconds; the message is checked after the loop, once the clock has
    // passed 5 seconds.
    for (int second = 0; second <= 5; ++second) {
        rig.run_frame();
        show::expect_projecting(rig, SourceSlot::calibration(), "waiting for the capture");
        rig.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(app.console.status, "Waiting for frames. Keep the source window open and restored.");
    capture.last->frame = live::bgra_frame(16, 8);
    rig.run_frame();
    show::expect_projecting(rig, SourceSlot::capture(), "the display's first frame");

    // To a window: the display's last picture stays in the capture slot, never reset to black.
    const std::size_t uploads = rig.renderer.uploads.size();
    app.set_source_kind(SourceKind::WindowCapture);
    app.choose_window_source(NativeWindow{900});
    app.start_live_capture();
    rig.run_frame();
    show::expect_projecting(rig, SourceSlot::capture(), "waiting for the window");
    EXPECT_EQ(rig.renderer.uploads.size(), uploads);
    capture.last->frame = live::bgra_frame(20, 10);
    rig.run_frame();
    show::expect_projecting(rig, SourceSlot::capture(), "the window's first frame");
    EXPECT_EQ(rig.renderer.uploads.back().width, 20u);

    // Back to the pattern, which has its picture already.
    app.set_source_kind(SourceKind::CalibrationImage);
    rig.run_frame();
    show::expect_projecting(rig, SourceSlot::calibration(), "the pattern again");
}

// Opening a project while outputs run keeps them running when the plan passes. Enabled outputs on
// missing displays are listed in the status and left dark. The disabled output on "X" is not
// listed. When the opened project's plan fails, the outputs stop and the plan's message follows
// "Project opened. ".
TEST(AppSourceSwitch, OpeningAProjectKeepsTheOutputsWhereItsDisplaysExist) {
    const show::ShowFolder folder("outputs");
    struct Case {
        std::vector<Output> outputs;
        std::vector<std::string> shown;  // output window titles
        std::string status;
    };
    // Builds the expected window title for an output id in the same pattern as OUTPUT_1_TITLE.
    const auto title = [](std::uint64_t id) {
        return "Lumivane Output " + std::to_string(id) + " (4242)";
    };
    const Case cases[] = {
        {{projector(7, "C")}, {title(7)}, "Project opened"},
        {{projector(7, "C"), projector(8, "Z"), projector(9, "Y"), projector(10, "X", false)},
         {title(7)},
         "Project opened. Not shown, display missing: Projector 8, Projector 9."},
        {{projector(7, "Z")},
         {},
         "Project opened. Outputs stopped. Assign an available display to Projector 7."},
        {{projector(7, "C"), projector(8, "C")},
         {},
         "Project opened. Outputs stopped. Display C is assigned to more than one projector."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Rig rig;
        App& app = *rig.app;
        app.toggle_outputs();
        rig.run_frame();
        Project stored = new_project();
        stored.outputs = c.outputs;
        std::ofstream(folder.project(), std::ios::binary) << format_project(stored);
        app.open_project_file(folder.project());
        EXPECT_EQ(app.run.outputs_active, !c.shown.empty());
        EXPECT_EQ(app.console.status, c.status);
        rig.run_frame();
        std::vector<std::string> shown;
        for (const testing_app::ShownWindow& request : rig.frame.requests)
            shown.push_back(request.title);
        EXPECT_EQ(shown, c.shown);
        if (!c.shown.empty())
            show::expect_projecting(rig, SourceSlot::calibration(), "the opened project");
    }
}

// An output left dark for a missing display is shown once that display appears, at the next
// display tick. Its window opens at the new display's left edge of 4000 and is placed on the frame
// after. If that display goes away again at a later tick, the outputs stop with the plan message
// for Projector 8.
TEST(AppSourceSwitch, AnOutputLeftDarkShowsWhenItsDisplayComesAndStopsTheOutputsWhenItGoes) {
    const show::ShowFolder folder("outputs");
    Rig rig;
    App& app = *rig.app;
    app.toggle_outputs();
    rig.run_frame();
    Project stored = new_project();
    stored.outputs = {projector(7, "C"), projector(8, "Z")};
    std::ofstream(folder.project(), std::ios::binary) << format_project(stored);
    app.open_project_file(folder.project());
    rig.run_frame();
    // shown() returns the frame's request with this title, or null when the frame made none.
    EXPECT_FALSE(rig.frame.shown("Lumivane Output 8 (4242)"));

    rig.desktop.add_display(display("Z", 4000, 640, 480, false, 4));
    // 1100 ms passes the 1000 ms display tick, so the added display is seen on this frame.
    rig.advance(milliseconds(1100));
    rig.run_frame();
    const testing_app::ShownWindow* late = rig.frame.shown("Lumivane Output 8 (4242)");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->rect.left, 4000);
    rig.run_frame();
    EXPECT_TRUE(app.run.outputs_active) << "the new window is placed once it is there";
    EXPECT_TRUE(rig.desktop.find_own_window("Lumivane Output 8 (4242)"));

    rig.desktop.remove_display("Z");
    rig.advance(milliseconds(1100));
    rig.run_frame();
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status, "Outputs stopped. Assign an available display to Projector 8.");
}

}  // namespace
}  // namespace lumivane
