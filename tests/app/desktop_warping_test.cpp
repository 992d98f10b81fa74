// Desktop warping against the fake desktop: starting, the captures per projector, which overlays
// are requested when, their native styling, and every way it stops.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app_test_rig.h"
#include "app/output_windows.h"

namespace lumivane {
namespace {

using testing_app::projector;
using testing_app::Rig;

// What a test scripts into one capture and reads back from it; shared with the session, so it
// stays readable after the App destroyed the session.
struct CaptureScript {
    // The next frame to hand out; take_latest_frame empties it, so each delivery is read at most
    // once and later frames see nothing until deliver or a test sets it again.
    std::optional<CapturedFrame> frame;
    // Reported by finished(); setting it makes the session end as if the system closed it, which
    // the tests expect to stop warping with a closed-capture message.
    bool ended = false;
    // Returned by end_error(); left empty, the end carries no message of its own and the status
    // falls back to the system's closed-capture wording, as the "closed by the system" case
    // checks.
    std::optional<std::string> error;
    // Set by stop(); after every failure or stop the tests require it on each script ever started.
    bool stopped = false;
    // Counts buffers handed back through return_buffer; after one delivered and uploaded frame the
    // first test expects exactly one.
    int returned_buffers = 0;
    // Copied from the settings the capture was started with, so a test can read the rate and
    // cursor choice afterwards.
    CaptureSettings settings;
};

// A session that only reads and writes its shared script; the window captures below reuse it, so
// it is not tied to displays despite its name.
struct ScriptedDisplaySession final : CaptureSession {
    std::shared_ptr<CaptureScript> script;
    std::optional<CapturedFrame> take_latest_frame() override {
        // std::exchange returns the frame and leaves nullopt behind, so a second call before the
        // next delivery gets nothing.
        return std::exchange(script->frame, std::nullopt);
    }
    // The buffer's bytes are dropped; only the count matters to the tests.
    void return_buffer(std::vector<std::uint8_t>) override { ++script->returned_buffers; }
    bool finished() const override { return script->ended; }
    std::optional<std::string> end_error() override { return script->error; }
    void stop() override { script->stopped = true; }
};

// Display captures only; each start gets a fresh script, the newest per display kept by id.
struct DisplayCaptures final : CaptureService {
    // The newest script per display id: a restart on the same display, as after a reassignment,
    // replaces the entry, while all keeps every script so old sessions can still be checked as
    // stopped.
    std::map<std::string, std::shared_ptr<CaptureScript>> scripts;
    std::vector<std::shared_ptr<CaptureScript>> all;
    // A display listed here fails to start with that text, before any script is made, so it never
    // appears in scripts or all.
    std::map<std::string, std::string> start_errors;  // display id -> error

    Result<std::vector<AppWindow>> list_app_windows() override { return std::vector<AppWindow>{}; }
    bool is_capturable(NativeWindow) override { return false; }
    std::optional<std::string> window_title(NativeWindow) override { return std::nullopt; }
    bool can_hide_capture_border() override { return true; }
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& used,
                                                                  Waker) override {
        // Checked first, so a failing start leaves no trace and earlier displays' scripts stay in
        // all for the stopped check.
        if (const auto error = start_errors.find(display.id); error != start_errors.end())
            return make_error(error->second);
        auto script = std::make_shared<CaptureScript>();
        script->settings = used;
        // Overwrites any earlier script for this display; the old session keeps its own pointer to
        // the replaced script.
        scripts[display.id] = script;
        all.push_back(script);
        auto session = std::make_unique<ScriptedDisplaySession>();
        session->script = script;
        return std::unique_ptr<CaptureSession>(std::move(session));
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow,
                                                                 const CaptureSettings&,
                                                                 Waker) override {
        // Window captures are never scripted here, so any attempt fails with this text.
        return make_error("not scripted");
    }
    // Uses at(), so delivering to a display whose capture was never started throws
    // std::out_of_range; the frame is zero-filled with a stride of width * 4, e.g. 64 x 36 gives
    // 9216 bytes with stride 256.
    void deliver(const std::string& display_id, std::uint32_t width = 64,
                 std::uint32_t height = 36) {
        scripts.at(display_id)->frame = CapturedFrame{
            std::vector<std::uint8_t>(std::size_t(width) * height * 4), width, height, width * 4};
    }
};

// The same title pattern the end-to-end test builds from the desktop's process id, with 4242 fixed
// here; id 1 gives "Lumivane Desktop Warp 1 (4242)".
std::string warp_title(std::uint64_t id) {
    return "Lumivane Desktop Warp " + std::to_string(id) + " (4242)";
}

// Projectors 1 on B and 2 on C, desktop warping on, both captures delivered and the overlays shown.
struct WarpRig {
    // Declared before rig so it is built first and destroyed after the rig, which is given its
    // address.
    DisplayCaptures captures;
    Rig rig{testing_app::three_displays(), true, &captures};
    // Bound after rig by declaration order, so rig.app already exists when this reference is
    // taken.
    App& app = *rig.app;

    // Replaces whatever outputs the rig started with, so every test begins with exactly these two
    // projectors.
    WarpRig() { app.project.outputs = {projector(1, "B"), projector(2, "C")}; }
    // Warping must be toggled on first: deliver_all only reaches displays whose capture was
    // started by that toggle.
    void start_with_frames() {
        app.toggle_desktop_warping();
        deliver_all();
    }
    // Walks scripts, not all, so only the newest capture of each display gets a frame.
    void deliver_all() {
        for (const auto& [id, script] : captures.scripts)
            captures.deliver(id);
        rig.run_frame();  // uploads; the toolkit creates the windows
        rig.run_frame();  // the windows exist: styled and shown
    }
    // Null while no own window has the title yet, for example before the toolkit has created it.
    FakeWindow* overlay(std::uint64_t id) {
        const auto found = rig.desktop.find_own_window(warp_title(id));
        return found ? rig.desktop.window(*found) : nullptr;
    }
};

TEST(DesktopWarping, StartsOneCursorlessCaptureAndOverlayPerProjector) {
    WarpRig w;
    App& app = w.app;
    // A distinct rate so the check below shows it is passed into the capture settings.
    app.sources.capture_rate = 30;
    // Entering alignment first lets the test show that starting warping leaves alignment.
    app.enter_alignment();
    app.toggle_desktop_warping();
    ASSERT_TRUE(app.run.desktop_warping);
    EXPECT_FALSE(app.alignment.alignment_active);
    EXPECT_TRUE(app.run.outputs_active);
    EXPECT_EQ(w.captures.scripts.size(), 2u);
    EXPECT_EQ(w.captures.scripts.at("B")->settings.rate, 30u);
    EXPECT_FALSE(w.captures.scripts.at("B")->settings.cursor);
    // The console window is kept out of the desktop captures while warping runs; every failure and
    // stop below expects it Visible again.
    EXPECT_EQ(w.rig.desktop.display_affinity(w.rig.console).value(),
              DisplayAffinity::ExcludedFromCapture);
    EXPECT_EQ(banner_text(app.output_state()), "STARTING DESKTOP WARPING");

    // Before its first frame a display shows the plain desktop: no overlay is asked for.
    w.rig.run_frame();
    // C and B have no frame yet, so no window of any kind is requested.
    EXPECT_TRUE(w.rig.frame.requests.empty());
    w.captures.deliver("B");
    w.rig.run_frame();
    ASSERT_EQ(w.rig.frame.requests.size(), 1u);
    const testing_app::ShownWindow& request = w.rig.frame.requests.front();
    EXPECT_EQ(request.title, warp_title(1));
    // The first request is for a hidden window; it is shown only once the toolkit has made it and
    // it has been styled, a frame later.
    EXPECT_FALSE(request.visible);
    EXPECT_TRUE(request.click_through);
    EXPECT_EQ(request.draw->params.source, SourceSlot::overlay(1));
    EXPECT_TRUE(request.draw->params.warp && request.draw->params.blend &&
                request.draw->params.mask);
    // The delivered frame's buffer went back to the session after its upload into B's overlay
    // slot.
    EXPECT_EQ(w.captures.scripts.at("B")->returned_buffers, 1);
    EXPECT_EQ(w.rig.renderer.uploads.back().slot, SourceSlot::overlay(1));
    // Still starting while C has delivered nothing.
    EXPECT_EQ(app.desktop_warping_status(), WarpingStatus::Starting);

    w.captures.deliver("C");
    w.rig.run_frame();
    // Active as soon as every display has a frame, even before C's window exists.
    EXPECT_EQ(banner_text(app.output_state()), "DESKTOP WARPING ACTIVE");
    w.rig.run_frame();  // the toolkit has created C's window
    EXPECT_EQ(app.live_source_line(), "Assigned desktops");
    // Styled while hidden, excluded from capture, then shown exactly on its display, always-on-top.
    for (const auto& [id, rect] : {std::pair{1, PixelRect{1920, 0, 1280, 720}},
                                   std::pair{2, PixelRect{3200, 0, 800, 600}}}) {
        const FakeWindow* overlay = w.overlay(id);
        ASSERT_TRUE(overlay);
        EXPECT_TRUE(overlay->overlay);
        EXPECT_TRUE(overlay->shown);
        EXPECT_EQ(overlay->affinity, DisplayAffinity::ExcludedFromCapture);
        EXPECT_EQ(overlay->rect, rect);
        EXPECT_TRUE(overlay->topmost);
    }
    // Once shown, an overlay is left alone between display ticks.
    const int placements = w.overlay(1)->placements;
    w.rig.run_frame();
    EXPECT_EQ(w.overlay(1)->placements, placements);
}

TEST(DesktopWarping, AnOverlayOnTheConsoleDisplayGoesDirectlyBelowTheConsole) {
    WarpRig w;
    // With both switches off, the stop shortcut counts as not held, so the console's own display
    // may be assigned.
    w.rig.hotkeys->stop = false;  // desktop warping is not refused on the console's display
    w.app.shortcuts.stop_shortcut_registered = false;
    w.app.project.outputs = {projector(1, "A")};
    w.start_with_frames();
    const FakeWindow* overlay = w.overlay(1);
    ASSERT_TRUE(overlay);
    // On the console's display the overlay sits just under the console instead of on top, so the
    // console stays above the warped picture.
    EXPECT_EQ(overlay->stacked_below, w.rig.console);
    EXPECT_FALSE(overlay->topmost);
}

TEST(DesktopWarping, EnablingFailuresStartNothing) {
    struct Case {
        const char* name;
        std::function<void(WarpRig&)> arrange;
        std::string status;
    };
    // Each case fails at a different stage: the plan with B twice, the console's exclusion, and
    // the start of C's capture after B's.
    const std::vector<Case> cases{
        {"plan", [](WarpRig& w) { w.app.project.outputs[1].display = "B"; },
         "Display B is assigned to more than one projector."},
        {"console exclusion",
         [](WarpRig& w) { w.rig.desktop.set_capture_exclusion_supported(false); },
         "Windows could not exclude the Lumivane console from desktop capture."},
        {"capture", [](WarpRig& w) { w.captures.start_errors["C"] = "The display is gone."; },
         "Could not capture Display C. The display is gone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarpRig w;
        c.arrange(w);
        w.app.toggle_desktop_warping();
        EXPECT_EQ(w.app.console.status, c.status);
        EXPECT_TRUE(w.app.console.status_is_error);
        EXPECT_FALSE(w.app.run.desktop_warping);
        EXPECT_FALSE(w.app.run.outputs_active);
        EXPECT_EQ(w.rig.desktop.display_affinity(w.rig.console).value(), DisplayAffinity::Visible);
        // Only the capture case has started anything, B's script; in the other cases all is empty
        // and the loop checks nothing.
        for (const auto& script : w.captures.all)
            EXPECT_TRUE(script->stopped);  // B's, started before C failed
    }
}

// The texts that name the system come from the desktop in use, so an X11 build names no other.
TEST(DesktopWarping, FailuresNameTheSystemInTheDesktopsOwnWords) {
    WarpRig refused;
    // X11_TEXTS changes only the words that name the system, as the expected messages show.
    refused.rig.desktop.set_texts(X11_TEXTS);
    refused.rig.desktop.set_capture_exclusion_supported(false);
    refused.app.toggle_desktop_warping();
    EXPECT_EQ(refused.app.console.status,
              "The X server could not exclude the Lumivane console from desktop capture.");

    WarpRig closed;
    closed.rig.desktop.set_texts(X11_TEXTS);
    closed.start_with_frames();
    // Ended without an error text, so the message names the system closing the capture.
    closed.captures.scripts.at("C")->ended = true;
    closed.rig.run_frame();
    EXPECT_EQ(closed.app.console.status,
              "Desktop warping stopped. Display C: The X server closed the capture.");

    WarpRig overlay;
    overlay.rig.desktop.set_texts(X11_TEXTS);
    overlay.start_with_frames();
    overlay.rig.desktop.set_capture_exclusion_supported(false);
    overlay.overlay(1)->shown = false;  // hidden again: styled and excluded anew
    overlay.overlay(1)->affinity = DisplayAffinity::Visible;
    // Restyling on this frame meets the now unsupported exclusion and fails with the overlay's own
    // message.
    overlay.rig.run_frame();
    EXPECT_EQ(overlay.app.console.status,
              "The X server could not exclude the desktop overlay on Display B from capture.");
}

TEST(DesktopWarping, EveryRunningFailureStopsWarpingWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(WarpRig&)> arrange;
        std::string status;
    };
    const std::vector<Case> cases{
        {"closed by the system", [](WarpRig& w) { w.captures.scripts.at("C")->ended = true; },
         "Desktop warping stopped. Display C: Windows closed the capture."},
        {"failed",
         [](WarpRig& w) {
             w.captures.scripts.at("B")->ended = true;
             w.captures.scripts.at("B")->error = "The capture broke.";
         },
         "Desktop warping stopped. Display B: The capture broke."},
        {"upload",
         [](WarpRig& w) {
             // A limit below the 64-pixel width of the delivered frame, so its upload fails.
             w.rig.renderer.limit = 32;
             w.captures.deliver("B");
         },
         "Desktop warping stopped. " + texture_limit_message(32)},
        {"overlay style",
         [](WarpRig& w) {
             // A limit the 64 x 36 frames stay within, so only the overlay styling fails.
             w.rig.renderer.limit = 16384;
             w.overlay(1)->shown = false;  // hidden again (as after a re-assignment): restyled
             w.overlay(1)->fail_overlay = true;
         },
         "Could not make the desktop overlay click-through on Display B."},
        {"overlay placement on a tick",
         [](WarpRig& w) {
             w.overlay(2)->fail_placement = true;
             w.rig.advance(std::chrono::seconds(1));  // a display tick places every overlay again
         },
         "Could not show desktop warping on Display C."},
        {"unplugged display",
         [](WarpRig& w) {
             w.rig.desktop.remove_display("C");
             w.captures.scripts.at("C")->ended =
                 true;  // what the capture of a removed display does
         },
         "Desktop warping stopped. Display C: Windows closed the capture."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarpRig w;
        w.start_with_frames();
        // Both overlays were being requested before the failure, so the empty list after it shows
        // they were dropped.
        ASSERT_EQ(w.rig.frame.requests.size(), 2u);
        c.arrange(w);
        w.rig.run_frame();
        EXPECT_EQ(w.app.console.status, c.status);
        EXPECT_TRUE(w.app.console.status_is_error);
        EXPECT_FALSE(w.app.run.desktop_warping);
        EXPECT_FALSE(w.app.run.outputs_active);
        EXPECT_EQ(w.rig.desktop.display_affinity(w.rig.console).value(), DisplayAffinity::Visible);
        for (const auto& script : w.captures.all)
            EXPECT_TRUE(script->stopped);
        // Both overlay slots are removed from the renderer, in projector order, whichever display
        // failed.
        EXPECT_EQ(w.rig.renderer.removed_sources,
                  (std::vector<SourceSlot>{SourceSlot::overlay(1), SourceSlot::overlay(2)}));
        // A further frame requests no windows at all, not even plain outputs.
        w.rig.run_frame();
        EXPECT_TRUE(w.rig.frame.requests.empty());
    }
}

// C never delivers; B does, so only C can trip the limit.
TEST(DesktopWarping, ACaptureWithoutFramesStopsAfterFiveSeconds) {
    WarpRig w;
    w.app.toggle_desktop_warping();
    w.captures.deliver("B");
    w.rig.run_frame();
    w.rig.run_frame();
    // Exactly five seconds of silence from C still counts as allowed.
    w.rig.advance(std::chrono::seconds(5));
    w.rig.run_frame();
    EXPECT_TRUE(w.app.run.desktop_warping);  // five seconds are allowed
    // A tenth of a second past the limit stops warping, naming C.
    w.rig.advance(std::chrono::milliseconds(100));
    w.rig.run_frame();
    EXPECT_EQ(w.app.console.status, "Desktop warping stopped. No desktop frames from Display C.");
    EXPECT_FALSE(w.app.run.desktop_warping);
}

TEST(DesktopWarping, AnOverlayTheToolkitNeverCreatesStopsOnTheDisplayTick) {
    WarpRig w;
    // The toolkit never reports the windows as created within this test.
    w.rig.frame.frames_until_shown = 1000;
    w.start_with_frames();
    EXPECT_TRUE(w.app.run.desktop_warping);  // retried quietly between ticks
    EXPECT_FALSE(w.app.console.status);
    // The next display tick, one second on, turns the missing window into an error and stops the
    // outputs too.
    w.rig.advance(std::chrono::seconds(1));
    w.rig.run_frame();
    EXPECT_EQ(w.app.console.status, "Could not open a desktop overlay on Display B.");
    EXPECT_FALSE(w.app.run.outputs_active);
}

TEST(DesktopWarping, ReassigningAProjectorRestartsItsCaptureAndHidesItsOverlayUntilTheNewFrame) {
    WarpRig w;
    w.start_with_frames();
    const auto old_capture = w.captures.scripts.at("B");
    // Projector 0 is projector 1, moved from B to A.
    w.app.move_output_to_display(0, "A");
    w.rig.run_frame();
    EXPECT_TRUE(old_capture->stopped);
    ASSERT_TRUE(w.captures.scripts.contains("A"));
    EXPECT_FALSE(w.captures.scripts.at("C")->stopped);  // the other projector keeps its capture
    // Projector 1's overlay is no longer shown and its slot removed until A delivers; projector
    // 2's stays.
    EXPECT_FALSE(w.rig.frame.shown(warp_title(1)));
    EXPECT_TRUE(w.rig.frame.shown(warp_title(2)));
    EXPECT_EQ(w.rig.renderer.removed_sources, (std::vector<SourceSlot>{SourceSlot::overlay(1)}));

    w.captures.deliver("A");
    w.rig.run_frame();
    ASSERT_TRUE(w.rig.frame.shown(warp_title(1)));
    // The overlay takes A's rectangle once A's first frame arrives.
    EXPECT_EQ(w.rig.frame.shown(warp_title(1))->rect, (PixelRect{0, 0, 1920, 1080}));
}

TEST(DesktopWarping, BypassShowsThePlainDesktopAndBlackoutOnlyTheBlackFill) {
    WarpRig w;
    App& app = w.app;
    w.start_with_frames();
    // While warping runs, the corrections hotkey switches between bypass and the warped overlays.
    w.rig.hotkeys->pending = {Hotkey::ToggleCorrections};
    w.rig.run_frame();
    EXPECT_EQ(banner_text(app.output_state()), "DESKTOP WARPING BYPASSED");
    // Bypassed, no overlays are requested, so the plain desktop is what the projectors show.
    EXPECT_TRUE(w.rig.frame.requests.empty());
    EXPECT_FALSE(w.captures.scripts.at("B")->stopped);  // captures keep running

    // Blackout requests both windows again, but without a draw, so they show only the black fill.
    app.toggle_blackout();
    w.rig.run_frame();
    ASSERT_EQ(w.rig.frame.requests.size(), 2u);
    EXPECT_FALSE(w.rig.frame.requests.front().draw);
    // Blackout off again, so the second bypass press returns to the warped overlays.
    app.toggle_blackout();

    w.rig.hotkeys->pending = {Hotkey::ToggleCorrections};
    w.rig.run_frame();
    EXPECT_EQ(banner_text(app.output_state()), "DESKTOP WARPING ACTIVE");
    ASSERT_EQ(w.rig.frame.requests.size(), 2u);
    EXPECT_TRUE(w.rig.frame.requests.front().draw->params.warp);
    EXPECT_TRUE(app.run.correction_on[0]);  // the calibration source's switch is untouched
}

TEST(DesktopWarping, StoppingEndsWarpingButNotTheOrdinaryLiveCapture) {
    WarpRig w;
    App& app = w.app;
    w.start_with_frames();
    // The stop hotkey ends warping without setting any status, unlike the failures above.
    w.rig.hotkeys->pending = {Hotkey::StopEverything};
    w.rig.run_frame();
    EXPECT_FALSE(app.run.desktop_warping);
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_FALSE(app.console.status);
    for (const auto& script : w.captures.all)
        EXPECT_TRUE(script->stopped);

    // Disabling by its own control clears the status as well and leaves the source kind alone;
    // the projectors go on with the calibration picture instead of going dark.
    w.start_with_frames();
    // A status set beforehand shows that turning warping off by its toggle clears it.
    app.set_status("x", true);
    app.toggle_desktop_warping();
    EXPECT_FALSE(app.run.desktop_warping);
    EXPECT_FALSE(app.console.status);
    EXPECT_EQ(app.sources.source_kind, SourceKind::CalibrationImage);
    EXPECT_EQ(w.rig.desktop.display_affinity(w.rig.console).value(), DisplayAffinity::Visible);
    EXPECT_TRUE(app.run.outputs_active);
    w.rig.run_frame();
    ASSERT_EQ(w.rig.frame.requests.size(), 2u);
    for (const auto& request : w.rig.frame.requests)
        EXPECT_EQ(request.draw->params.source, SourceSlot::calibration());

    // A live source without a picture cannot go on: the status line says the outputs stopped.
    app.toggle_outputs();
    app.set_source_kind(SourceKind::WindowCapture);
    w.start_with_frames();
    // Turning warping off now leaves nothing to show, so the outputs stop and the status says why.
    app.toggle_desktop_warping();
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_EQ(app.console.status,
              "Outputs stopped: the source has no picture. Start capture, then "
              "start the outputs.");
}

// Captures of one app window, scripted like the display captures.
struct WindowCaptures final : CaptureService {
    // One script shared by every window capture start, unlike DisplayCaptures, which makes a fresh
    // one per start.
    std::shared_ptr<CaptureScript> script = std::make_shared<CaptureScript>();
    NativeWindow window;
    Result<std::vector<AppWindow>> list_app_windows() override {
        return std::vector<AppWindow>{{window, "Slides"}};
    }
    // Only the scripted window can be captured.
    bool is_capturable(NativeWindow candidate) override { return candidate == window; }
    std::optional<std::string> window_title(NativeWindow) override { return "Slides"; }
    bool can_hide_capture_border() override { return true; }
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo&,
                                                                  const CaptureSettings&,
                                                                  Waker) override {
        return make_error("not scripted");
    }
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow,
                                                                 const CaptureSettings&,
                                                                 Waker) override {
        auto session = std::make_unique<ScriptedDisplaySession>();
        session->script = script;
        return std::unique_ptr<CaptureSession>(std::move(session));
    }
};

TEST(WindowWarping, TheOverlayOverTheCapturedWindowIsStyledButNotExcluded) {
    WindowCaptures capture;
    Rig rig(testing_app::three_displays(), true, &capture);
    capture.window =
        rig.desktop.add_window("Slides", {2000, 100, 400, 300}, 0, 77);  // another program's, on B
    App& app = *rig.app;
    app.project.outputs = {projector(1, "B"), projector(2, "C")};
    app.set_source_kind(SourceKind::WindowCapture);
    app.sources.window_source = capture.window;
    // The window is on B, so projector 1 gets the overlay over it and projector 2 on C an ordinary
    // output.
    app.toggle_window_warping();
    ASSERT_TRUE(app.run.outputs_active);
    // A 16 x 16 frame, 1024 zero bytes with stride 64; two frames then upload it and show the
    // windows.
    capture.script->frame = CapturedFrame{std::vector<std::uint8_t>(16 * 16 * 4), 16, 16, 64};
    rig.run_frame();
    rig.run_frame();
    const auto overlay = rig.desktop.find_own_window("Lumivane Window Warp 1 (4242)");
    ASSERT_TRUE(overlay);
    const FakeWindow* styled = rig.desktop.window(*overlay);
    EXPECT_TRUE(styled->overlay);
    EXPECT_TRUE(styled->shown);
    // Styled click-through like a desktop overlay, but left visible to capture, unlike the desktop
    // case.
    EXPECT_EQ(styled->affinity, DisplayAffinity::Visible);
    EXPECT_EQ(styled->rect, (PixelRect{1920, 0, 1280, 720}));
    const auto output = rig.desktop.find_own_window("Lumivane Output 2 (4242)");
    ASSERT_TRUE(output);
    EXPECT_FALSE(
        rig.desktop.window(*output)->overlay);  // the other display gets an ordinary output
}

// With the bypass registered and the stop not, the bypass keeps its full keys and the stop is
// labelled by its last key "in console"; the second case swaps which one is registered.
TEST(Shortcuts, TheHelpWindowNamesWhatIsRegistered) {
    Shortcuts shortcuts{true, false, "Ctrl+Alt+Shift+F8", "Ctrl+Alt+Shift+F9"};
    EXPECT_EQ(shortcut_labels(shortcuts),
              (std::pair<std::string, std::string>{"Ctrl+Alt+Shift+F8", "F9 in console"}));
    shortcuts = {false, true, "Ctrl+Alt+F8", "Ctrl+Alt+F9"};
    EXPECT_EQ(shortcut_labels(shortcuts),
              (std::pair<std::string, std::string>{"F8 in console", "Ctrl+Alt+F9"}));
}

}  // namespace
}  // namespace lumivane
