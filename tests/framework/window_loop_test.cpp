// The framework under a real X server: extra windows come and go with their requests, the loop
// sleeps until input or a repaint request, and windows share GL objects with the root.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include "framework/framework.h"
#include "x_probe.h"

namespace lumivane::framework {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests may run in parallel on one X server: titles carry the process id.
std::string titled(const std::string& title) {
    // A space and the process id follow the title, so the windows this run creates and the probe's
    // lookups by title use the same suffixed name.
    return title + " " + std::to_string(getpid());
}

// Runs `frame` once per frame (with its frame number from 0) until it sends a close. A watchdog
// ends a loop that stopped waking up after `limit`, so a broken wake-up fails instead of hanging.
class ScriptApp final : public Application {
  public:
    using Script = std::function<void(Context&, int)>;
    // The script is moved in. update passes the frame number before incrementing it, so the first
    // update sees 0.
    explicit ScriptApp(Script script) : script_(std::move(script)) {}
    void update(Context& context) override { script_(context, frame_++); }

  private:
    Script script_;
    int frame_ = 0;
};

// The watchdog polls every 20 ms. If run has not returned within limit, it pushes SDL_QUIT, so a
// loop that stopped waking ends and the later assertions report what was missing. The factory
// returns an error when no GPU was created, so a machine without GL fails through the status
// instead of running the script. The script is moved into the application, so it runs in exactly
// one loop.
Status run_script(ScriptApp::Script script, std::chrono::seconds limit = 10s) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        auto end = Clock::now() + limit;
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
        if (finished)
            return;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    RunOptions options;
    options.app_name = titled("Framework test");
    // The root window's inner size. The root-window pixel that a later test probes, at 200,35,
    // lies inside it.
    options.inner_size = ImVec2(320, 240);
    Status status =
        run(options, [&](CreationContext& creation) -> Result<std::unique_ptr<Application>> {
            if (!creation.gpu)
                return make_error("no GPU");
            return std::unique_ptr<Application>(std::make_unique<ScriptApp>(std::move(script)));
        });
    // Set after run returns, so the watchdog stops at its next poll, within about 20 ms, and join
    // does not wait out the whole limit.
    finished = true;
    watchdog.join();
    return status;
}

// Content for viewports whose contents do not matter.
void empty_content(Context&) {}

TEST(WindowLoop, ViewportExistsWhileRequestedAndClosesTheFrameAfter) {
    const ViewportId first = viewport_id_from("first");
    const ViewportId second = viewport_id_from("second");
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    std::vector<std::string> failures;
    // Failures are collected instead of asserted inside the loop. The script therefore keeps
    // running until its close, and every failure is reported after run returns.
    auto check = [&](bool condition, const std::string& what, int frame) {
        if (!condition)
            failures.push_back(what + " at frame " + std::to_string(frame));
    };
    int first_content_runs = 0;

    // Frames 0 to 2 request the first window, frames 3 and 4 the second, and later frames neither.
    // The checks expect the first window gone by frame 4, the second gone by frame 6, and the loop
    // closed at frame 6.
    Status status = run_script([&](Context& ctx, int frame) {
        ViewportOptions options;
        options.inner_size = ImVec2(200, 100);
        options.decorations = false;
        if (frame == 0)
            ImGui::GetStyle().WindowRounding = 7.0f;  // the root's theme, from the next frame
        if (frame < 3) {
            options.title = titled("Probe first");
            // Captured before show_viewport, so the content callback can tell whether it runs in a
            // different ImGui context.
            ImGuiContext* root_context = ImGui::GetCurrentContext();
            ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 1.0f);  // temporary: not the theme
            ctx.show_viewport(first, options, [&](Context& inner) {
                ++first_content_runs;
                check(ImGui::GetCurrentContext() != root_context, "its own ImGui context", frame);
                check(inner.window().native != inner.root().native, "own native window", frame);
                if (frame > 0)
                    check(ImGui::GetStyle().WindowRounding == 7.0f, "the root's theme", frame);
            });
            ImGui::PopStyleVar();
            // The same id in the same frame. This content must not run, and first_content_runs
            // ending at 3 shows that the first request's content ran exactly once per frame.
            ctx.show_viewport(first, options, [&](Context&) {
                check(false, "a second request is ignored", frame);
            });
        } else if (frame < 5) {
            options.title = titled("Probe second");  // a new id: a different window
            ctx.show_viewport(second, options, empty_content);
        }
        // The probe asks the X server by title, independently of what the framework reports
        // through ctx.viewport.
        bool first_exists = probe.window_titled(titled("Probe first")).has_value();
        bool second_exists = probe.window_titled(titled("Probe second")).has_value();
        // Frames 1-2 see the window made at frame 0; frame 3 has already closed it.
        if (frame >= 1 && frame <= 2)
            check(first_exists && ctx.viewport(first).has_value(), "first open", frame);
        if (frame == 4)
            check(second_exists, "second open", frame);
        if (frame == 4)
            check(!first_exists && !ctx.viewport(first).has_value(), "first closed", frame);
        if (frame == 6)
            check(!first_exists && !second_exists && !ctx.viewport(second), "both closed", frame);
        // Closing at frame 6 leaves frame 5, which makes no request, for the framework to close
        // the second window.
        if (frame == 6)
            ctx.send_close();
        // Without input, the loop runs another frame only on request, so every frame asks for one.
        ctx.request_repaint();
    });
    ASSERT_TRUE(status.ok()) << status.error();
    // Three requesting frames, one content run each.
    EXPECT_EQ(first_content_runs, 3);
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

TEST(WindowLoop, ViewportIsCreatedWithTheRequestedProperties) {
    const ViewportId id = viewport_id_from("props");
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    std::optional<XProbe::Geometry> geometry;
    std::optional<bool> mapped_while_hidden;

    Status status = run_script([&](Context& ctx, int frame) {
        ViewportOptions options;
        options.title = titled("Probe props");
        options.position = ImVec2(70, 90);
        options.inner_size = ImVec2(230, 150);
        options.decorations = false;
        // Visible for frames 0 to 2 and hidden from frame 3. Geometry is read at frame 2, while
        // the window is still shown, and the mapped state at frame 5, two frames after hiding
        // began.
        options.visible = frame < 3;
        ctx.show_viewport(id, options, empty_content);
        if (auto window = probe.window_titled(titled("Probe props"))) {
            if (frame == 2)
                geometry = probe.geometry(*window);
            if (frame == 5)
                mapped_while_hidden = probe.is_mapped(*window);
        }
        if (frame == 5)
            ctx.send_close();
        // Paces frames every 30 ms without any input, so frame 5 arrives on its own.
        ctx.request_repaint_after(30ms);
    });
    ASSERT_TRUE(status.ok()) << status.error();
    ASSERT_TRUE(geometry.has_value());
    // The X geometry must equal the requested position and inner size exactly.
    EXPECT_EQ(geometry->x, 70);
    EXPECT_EQ(geometry->y, 90);
    EXPECT_EQ(geometry->width, 230);
    EXPECT_EQ(geometry->height, 150);
    EXPECT_EQ(mapped_while_hidden, false) << "a request with visible off hides the window";
}

TEST(WindowLoop, IdleLoopSleepsAndAnotherThreadsWakerWakesIt) {
    std::vector<Clock::time_point> frames;
    std::atomic<std::int64_t> requested_at{0};
    std::thread requester;

    // No frame asks for a repaint. After the first frames, the loop should sleep until the other
    // thread wakes it about 600 ms in.
    Status status = run_script([&](Context& ctx, int frame) {
        Clock::time_point now = Clock::now();
        frames.push_back(now);
        if (frame == 0) {
            // Only the waker is copied into the thread, and ctx is used on the loop's thread
            // alone. The time is stored before wake, so the frame that the wake causes can already
            // see it.
            requester = std::thread([waker = ctx.waker(), &requested_at] {
                std::this_thread::sleep_for(600ms);
                requested_at = Clock::now().time_since_epoch().count();
                waker.wake();
            });
        }
        // Zero means the request has not happened yet. The first frame running at or after the
        // stored time closes the loop.
        std::int64_t at = requested_at;
        if (at != 0 && now.time_since_epoch().count() >= at)
            ctx.send_close();
    });
    // The thread exists only if frame 0 ran.
    if (requester.joinable())
        requester.join();
    ASSERT_TRUE(status.ok()) << status.error();
    ASSERT_NE(requested_at.load(), 0);
    // Rebuilds the steady_clock time point from its stored tick count.
    Clock::time_point request{Clock::duration(requested_at.load())};
    ASSERT_GE(frames.back(), request) << "the loop did not wake for the other thread's request";
    EXPECT_LT(frames.back() - request, 2s);
    // Stray events (other tests' windows on the same server) may cost a few frames; continuous
    // rendering would cost dozens.
    auto idle = std::count_if(frames.begin(), frames.end(), [&](Clock::time_point t) {
        // These are frames more than 300 ms after the first and before the request, the ones an
        // idle loop should not run.
        return t > frames.front() + 300ms && t < request;
    });
    EXPECT_LE(idle, 10);
}

TEST(WindowLoop, WakerThatOutlivesTheLoopIsHarmless) {
    Waker kept;
    std::atomic<bool> stop{false};
    std::atomic<int> wakes{0};
    std::thread waking;
    // Frame 0 keeps one waker copy and hands another to a thread that wakes every 1 ms until stop.
    // The wakes therefore overlap the loop's end and the shutdown after it. Nothing is expected
    // beyond these calls returning without a crash or a hang.
    Status status = run_script([&](Context& ctx, int frame) {
        if (frame == 0) {
            kept = ctx.waker();
            // Keeps waking while the loop ends and the video system shuts down.
            waking = std::thread([waker = ctx.waker(), &stop, &wakes] {
                while (!stop) {
                    waker.wake();
                    ++wakes;
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        if (frame == 3)
            ctx.send_close();
    });
    ASSERT_TRUE(status.ok()) << status.error();
    const int wakes_at_end = wakes;
    // Waits for at least 20 more wakes after run returned, so some of them certainly reach a loop
    // that has already finished.
    while (wakes < wakes_at_end + 20)
        std::this_thread::sleep_for(1ms);
    stop = true;
    waking.join();
    // A copy of the kept waker wakes from a fresh thread after the loop is gone.
    std::thread([kept] { kept.wake(); }).join();
    // A default-constructed Waker, never tied to any loop, must also accept wake.
    Waker{}.wake();
}

TEST(WindowLoop, DelayedRepaintWakesTheIdleLoopAndTheEarlierRequestWins) {
    std::optional<Clock::time_point> target;
    std::optional<Clock::time_point> woke_at;

    // Frame 0 first asks for 2000 ms and then, further down, for the remaining 400 ms. If the
    // longer request won, the loop would sleep about 2 s and the 1000 ms bound would fail.
    Status status = run_script([&](Context& ctx, int frame) {
        Clock::time_point now = Clock::now();
        if (frame == 0) {
            target = now + 400ms;
            ctx.request_repaint_after(2000ms);
        }
        // target is set in frame 0 before this read, so it always holds a value here.
        if (now >= *target) {
            woke_at = now;
            ctx.send_close();
            return;
        }
        // Every frame drops the pending wake-up, so a frame caused by input asks again.
        ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*target - now));
    });
    ASSERT_TRUE(status.ok()) << status.error();
    ASSERT_TRUE(woke_at);
    EXPECT_LT(*woke_at - *target, 1000ms) << "the 400 ms request should win over the 2 s one";
}

TEST(WindowLoop, CloseRequestCanBeCancelled) {
    int close_seen_at = -1;
    int frames_after_cancel = 0;
    // Trace: frame 1 sends close. Frame 2 sees it and cancels. Frames 3 and 4 count 1 and 2, and
    // frame 4 sends close again. Frame 5 sees that request in the else branch and counts 3, and
    // the loop ends after it. close_requested therefore reports a send one frame later.
    Status status = run_script([&](Context& ctx, int frame) {
        if (frame == 1)
            ctx.send_close();
        if (ctx.close_requested() && close_seen_at < 0) {
            close_seen_at = frame;
            ctx.cancel_close();
        } else if (close_seen_at >= 0) {
            ++frames_after_cancel;
            if (frames_after_cancel == 2)
                ctx.send_close();
        }
        ctx.request_repaint();
    });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(close_seen_at, 2);
    EXPECT_EQ(frames_after_cancel, 3)
        << "the loop ends in the frame that saw the uncancelled close";
}

// Scans SDL window ids 1 to 63, where SDL_GetWindowFromID returns null for ids not in use. Returns
// 0 when no window has the title.
Uint32 sdl_window_id_titled(const std::string& title) {
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window* window = SDL_GetWindowFromID(id);
            window && std::string(SDL_GetWindowTitle(window)) == title)
            return id;
    return 0;
}

// The event targets one window by its SDL id and goes into SDL's queue, which the loop reads in
// its next event batch. mod defaults to no modifiers.
void push_key(Uint32 window, SDL_Scancode scancode, bool down, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = window;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

// x and y are window coordinates, and the pressed or released state matches the event type.
void push_button(Uint32 window, Uint8 button, bool down, int x, int y) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

// Down and up are pushed back to back, so the loop receives both in one batch.
void push_click(Uint32 window, int x, int y) {
    push_button(window, SDL_BUTTON_LEFT, true, x, y);
    push_button(window, SDL_BUTTON_LEFT, false, x, y);
}

// Only the absolute position is set. Relative motion and button state stay zero.
void push_motion(Uint32 window, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window;
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
}

// Sends one window event, such as a close or a focus loss, to one window by SDL id.
void push_window_event(Uint32 window, SDL_WindowEventID what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window;
    event.window.event = what;
    SDL_PushEvent(&event);
}

TEST(WindowLoop, InputReachesOnlyItsWindowAndShortEventsAreNotLost) {
    const ViewportId id = viewport_id_from("input");
    // Events are pushed at frame 4, when both windows exist, and read at frames 5 and 6.
    constexpr int events_at = 4;
    struct Seen {
        bool root_f3 = false, root_ctrl_s = false, root_plain_s_after_consume = false;
        bool root_imgui_click = false, root_click = false, root_left_held = false;
        bool root_drag = false, viewport_f3 = false, viewport_escape = false, root_escape = false;
        bool viewport_close = false, viewport_close_again = false, root_f3_again = false;
        bool left_held_after_focus_loss = false, drag_released_by_focus_loss = false;
    } seen;
    Uint32 root_id = 0, viewport_id = 0;
    Status status = run_script([&](Context& ctx, int frame) {
        ViewportOptions options;
        options.title = titled("Probe input");
        options.inner_size = ImVec2(120, 80);
        options.activate = false;
        ctx.show_viewport(id, options, [&](Context& inner) {
            const WindowInput& input = inner.input();
            seen.viewport_f3 |= input.keys.key_pressed(Key::F3);
            seen.viewport_escape |= input.keys.key_pressed(Key::Escape);
            if (frame == events_at + 1)
                seen.viewport_close = input.close_requested;
            if (frame == events_at + 2)
                seen.viewport_close_again = input.close_requested;
        });
        WindowInput& input = ctx.input();
        const Pointer& pointer = input.pointer;
        if (frame == events_at) {
            // SDL ids are looked up by the suffixed titles in the frame that pushes the events.
            root_id = sdl_window_id_titled(titled("Framework test"));
            viewport_id = sdl_window_id_titled(titled("Probe input"));
            // Press and release inside one batch: the frame must still see the press and the click.
            push_key(root_id, SDL_SCANCODE_F3, true);
            push_key(root_id, SDL_SCANCODE_F3, false);
            push_key(root_id, SDL_SCANCODE_S, true, KMOD_LCTRL);
            push_key(root_id, SDL_SCANCODE_S, false, KMOD_LCTRL);
            push_click(root_id, 10, 10);
            // The Left arrow and the right button are pressed but never released, so both are held
            // at frame 5. The right button then moves from 30,40 to 50,45, a drag delta of 20,5.
            push_key(root_id, SDL_SCANCODE_LEFT, true);
            push_button(root_id, SDL_BUTTON_RIGHT, true, 30, 40);
            push_motion(root_id, 50, 45);
            // Escape and the close event go to the extra window only, and F3 and S go to the root
            // only, so each window must see just its own input.
            push_key(viewport_id, SDL_SCANCODE_ESCAPE, true);
            push_key(viewport_id, SDL_SCANCODE_ESCAPE, false);
            push_window_event(viewport_id, SDL_WINDOWEVENT_CLOSE);
        }
        if (frame == events_at + 1) {
            seen.root_f3 = input.keys.key_pressed(Key::F3);
            seen.root_escape = input.keys.key_pressed(Key::Escape);
            // S was pushed with a modifier held. Consuming the matching press returns true and
            // removes it, so the plain key_pressed check that follows sees no S.
            seen.root_ctrl_s = input.keys.consume_key(Modifiers{true, false, false}, Key::S);
            seen.root_plain_s_after_consume = input.keys.key_pressed(Key::S);
            seen.root_imgui_click = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
            seen.root_click = pointer.pressed(PointerButton::Primary) &&
                              pointer.released(PointerButton::Primary) &&
                              !pointer.held(PointerButton::Primary);
            seen.root_left_held = input.keys.key_down(Key::Left);
            seen.root_drag = pointer.held(PointerButton::Secondary) &&
                             pointer.drag_start(PointerButton::Secondary) == PointF{30, 40} &&
                             pointer.drag_delta(PointerButton::Secondary) == PointF{20, 5};
            // Pushed at frame 5 and read at frame 6: losing focus must release the held Left key
            // and end the right-button drag.
            push_window_event(root_id, SDL_WINDOWEVENT_FOCUS_LOST);
        }
        if (frame == events_at + 2) {
            seen.root_f3_again = input.keys.key_pressed(Key::F3);
            seen.left_held_after_focus_loss = input.keys.key_down(Key::Left);
            seen.drag_released_by_focus_loss = pointer.released(PointerButton::Secondary) &&
                                               !pointer.held(PointerButton::Secondary);
            ctx.send_close();
        }
        ctx.request_repaint();
    });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(seen.root_f3);
    EXPECT_TRUE(seen.root_ctrl_s);
    EXPECT_FALSE(seen.root_plain_s_after_consume);
    EXPECT_TRUE(seen.root_imgui_click) << "the widgets see a click shorter than a frame";
    EXPECT_TRUE(seen.root_click) << "so does the window's pointer";
    EXPECT_TRUE(seen.root_left_held);
    EXPECT_TRUE(seen.root_drag);
    EXPECT_FALSE(seen.root_f3_again) << "a press belongs to one frame";
    EXPECT_TRUE(seen.viewport_escape);
    EXPECT_FALSE(seen.viewport_f3);
    EXPECT_FALSE(seen.root_escape);
    EXPECT_TRUE(seen.viewport_close);
    EXPECT_FALSE(seen.viewport_close_again) << "a close request belongs to one frame";
    EXPECT_FALSE(seen.left_held_after_focus_loss);
    EXPECT_TRUE(seen.drag_released_by_focus_loss);
}

// A widget whose highlight follows a state the click changed, one frame late, as a tab bar
// highlights the tab of a page that changed the frame before. Nothing asks for a repaint: the
// settled picture must appear without any further event.
TEST(WindowLoop, PictureSettlesAfterAClickWithoutFurtherEvents) {
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    // Colours are written as 0xRRGGBB, the form that the probe's pixel values take.
    constexpr std::uint32_t blue = 0x0000ffu, red = 0xff0000u;
    std::atomic<int> frames{0};
    std::atomic<Uint32> root_id{0};
    std::atomic<std::uint32_t> before_click{0}, after_click{0};
    // Stays -1 if the driver never saw the blue picture. Otherwise it counts the frames in the 400
    // ms after the click settled.
    std::atomic<int> idle_frames{-1};

    std::thread driver([&] {
        const std::string title = titled("Framework test");
        // Samples 200,35, inside the rectangle drawn from 150,10 to 250,60. Returns 0 when the
        // window is not found, which matches neither colour.
        auto highlight = [&]() -> std::uint32_t {
            auto window = probe.window_titled(title);
            return window ? probe.pixel(*window, 200, 35) : 0;
        };
        // Polls every 20 ms for up to 4 s and reports whether the colour appeared.
        auto wait_for = [&](std::uint32_t colour) {
            for (auto end = Clock::now() + 4s; Clock::now() < end;
                 std::this_thread::sleep_for(20ms))
                if (highlight() == colour)
                    return true;
            return false;
        };
        // The probe's X error handler is process-wide: it waits until the GL context exists.
        for (auto end = Clock::now() + 4s; root_id == 0 && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        if (root_id != 0 && wait_for(blue)) {
            std::this_thread::sleep_for(300ms);  // the first frames have settled
            before_click = highlight();
            // 50,30 lies inside the button at 10,10 sized 80 by 40. Only this click is sent, so
            // the red picture must follow from the loop alone.
            push_click(root_id, 50, 30);
            wait_for(red);
            after_click = highlight();
            // Frames counted from here on run after red was seen, when neither requests nor events
            // are due.
            const int settled_at = frames;
            std::this_thread::sleep_for(400ms);
            idle_frames = frames - settled_at;
        }
        // Always sent, even after a failed wait, because the script never closes the loop itself.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });

    int page = 0;
    Status status = run_script([&](Context&, int frame) {
        // Atomic because the driver thread reads it.
        ++frames;
        if (frame == 0)
            root_id = sdl_window_id_titled(titled("Framework test"));
        const int highlighted = page;  // as the frame began: the click shows a frame later
        begin_full_window("content", IM_COL32(0, 0, 0, 255), ImVec2(0, 0));
        ImGui::SetCursorPos(ImVec2(10, 10));
        if (ImGui::Button("next", ImVec2(80, 40)))
            page = 1;
        ImGui::Text("page %d", page);
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImVec2(150, 10), ImVec2(250, 60),
            highlighted == 1 ? IM_COL32(255, 0, 0, 255) : IM_COL32(0, 0, 255, 255));
        end_full_window();
    });
    driver.join();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(before_click.load(), blue);
    EXPECT_EQ(page, 1) << "the click reached the button";
    EXPECT_EQ(after_click.load(), red) << "the picture stayed stale after the click";
    ASSERT_GE(idle_frames.load(), 0);
    // Stray events from other tests' windows may cost a frame or two; no frames are due.
    EXPECT_LE(idle_frames.load(), 3) << "the loop kept running after the picture settled";
}

TEST(WindowLoop, ViewportDrawsRootTexturesAndCustomPaintsWhereAsked) {
    const ViewportId id = viewport_id_from("paint");
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    GLuint texture = 0;
    std::optional<PaintArea> painted;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB at the probe points below

    Status status = run_script([&](Context& ctx, int frame) {
        if (frame == 0) {
            // A green texture made in the root's context, drawn in the extra window.
            ctx.make_resource_context_current();
            // A single opaque green texel with nearest filtering, stretched over the 50 by 100
            // image drawn below.
            const std::uint8_t green[4] = {0, 255, 0, 255};
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
            // Flushed so that the upload is submitted before another context sharing the texture
            // draws with it.
            glFlush();
        }
        ViewportOptions options;
        options.title = titled("Probe paint");
        options.position = ImVec2(1500, 700);
        options.inner_size = ImVec2(200, 100);
        options.decorations = false;
        ctx.show_viewport(id, options, [&](Context& inner) {
            begin_full_window("content", IM_COL32(0, 0, 0, 255), ImVec2(0, 0));
            ImDrawList* list = ImGui::GetWindowDrawList();
            // The GL texture name is passed through ImTextureID by an integer cast.
            list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)),
                           ImVec2(0, 0), ImVec2(50, 100));
            inner.add_paint(
                list, Rect{ImVec2(100, 10), ImVec2(180, 40)},
                [&](const PaintArea& area) {
                    painted = area;
                    glClearColor(1, 0, 0, 1);
                    glClear(GL_COLOR_BUFFER_BIT);
                },
                1);
            // Drawn after the paint: the framework must have restored its own render state.
            list->AddRectFilled(ImVec2(100, 60), ImVec2(180, 90), IM_COL32(0, 0, 255, 255));
            end_full_window();
        });
        if (frame == 3) {
            if (auto window = probe.window_titled(titled("Probe paint"))) {
                for (auto [x, y] :
                     {std::pair{20, 50}, {140, 25}, {140, 75}, {90, 25}, {140, 50}, {190, 5}})
                    pixels.push_back(probe.pixel(*window, x, y));
            }
            ctx.send_close();
        }
        ctx.request_repaint_after(30ms);
    });
    ASSERT_TRUE(status.ok()) << status.error();
    ASSERT_TRUE(painted.has_value());
    // The 80 by 30 rectangle at 100,10 in a framebuffer 100 pixels high gives x 100, width 80 and
    // height 30.
    EXPECT_EQ(painted->x, 100);
    EXPECT_EQ(painted->y, 100 - 40);  // GL rows count from the bottom
    EXPECT_EQ(painted->width, 80);
    EXPECT_EQ(painted->height, 30);
    EXPECT_EQ(painted->framebuffer_height, 100);
    ASSERT_EQ(pixels.size(), 6u);
    EXPECT_EQ(pixels[0], 0x00ff00u) << "root texture inside the extra window";
    EXPECT_EQ(pixels[1], 0xff0000u) << "inside the custom paint";
    EXPECT_EQ(pixels[2], 0x0000ffu) << "ImGui drawing after the custom paint";
    EXPECT_EQ(pixels[3], 0x000000u) << "left of the custom paint";
    EXPECT_EQ(pixels[4], 0x000000u) << "between the paint and the rectangle";
    EXPECT_EQ(pixels[5], 0x000000u) << "beyond the custom paint";
}

// The paint runs only inside a render pass, so counting its runs counts the window's renders.
TEST(WindowLoop, WindowIsDrawnAgainOnlyWhenItsPictureMayHaveChanged) {
    const ViewportId id = viewport_id_from("redraw");
    const std::string title = titled("Probe redraw");
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    std::string label = "steady";
    std::uint64_t key = 1;
    ImVec2 size(200, 100);
    int paints = 0;
    std::vector<int> paints_before_frame;

    struct Change {
        const char* what;
        std::function<void()> apply;
        bool quiet_before;  // nothing but the previous change touched the window shortly before
    };
    // Changes land at frames 12, 18, 24 and 30. Each must be painted within 3 frames, and a change
    // marked quiet_before must see no paint in the 4 frames before it.
    const std::vector<Change> changes = {
        {"draw data", [&] { label = "changed"; }, true},
        {"paint key", [&] { key = 2; }, true},
        {"size", [&] { size = ImVec2(220, 100); }, true},
        {"expose",
         [&] {
             if (auto window = probe.window_titled(title))
                 probe.cover_briefly(*window);
         },
         false},
    };
    constexpr int first_change = 12;
    constexpr int frames_per_change = 6;
    // 12 + 6 * 4 = 36, the frame that reads the pixel and closes.
    const int last_frame = first_change + frames_per_change * int(changes.size());
    std::uint32_t pixel_after_expose = 0;

    Status status = run_script([&](Context& ctx, int frame) {
        // Stored before this frame's change and drawing, so entry f counts the paints done before
        // frame f.
        paints_before_frame.push_back(paints);
        const int step = frame - first_change;
        // Selects frames 12, 18, 24 and 30 and no more, since the quotient must stay below the
        // number of changes.
        if (step >= 0 && step % frames_per_change == 0 &&
            step / frames_per_change < int(changes.size()))
            changes[std::size_t(step / frames_per_change)].apply();
        ViewportOptions options;
        options.title = title;
        options.position = ImVec2(1300, 900);
        options.inner_size = size;
        options.decorations = false;
        ctx.show_viewport(id, options, [&](Context& inner) {
            begin_full_window("content", IM_COL32(0, 0, 0, 255), ImVec2(0, 0));
            ImGui::TextUnformatted(label.c_str());
            inner.add_paint(
                ImGui::GetWindowDrawList(), Rect{ImVec2(100, 10), ImVec2(180, 40)},
                [&](const PaintArea&) {
                    ++paints;
                    glClearColor(1, 0, 0, 1);
                    glClear(GL_COLOR_BUFFER_BIT);
                },
                key);
            end_full_window();
        });
        if (frame == last_frame) {
            if (auto window = probe.window_titled(title))
                pixel_after_expose = probe.pixel(*window, 140, 25);
            ctx.send_close();
        }
        // Frames keep arriving every 40 ms even when nothing changed. Only such frames can reveal
        // a needless repaint.
        ctx.request_repaint_after(40ms);
    });
    ASSERT_TRUE(status.ok()) << status.error();
    // Entries up to last_frame exist, which covers every index read below, the largest being 30 +
    // 3.
    ASSERT_GT(paints_before_frame.size(), std::size_t(last_frame));
    // Frame 8, well before the first change: the first picture must have been painted at least
    // once.
    EXPECT_GE(paints_before_frame[first_change - 4], 1) << "the first picture was drawn";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const int at = first_change + frames_per_change * int(i);
        if (changes[i].quiet_before) {
            EXPECT_EQ(paints_before_frame[at], paints_before_frame[at - 4])
                << "an unchanged window was drawn again before the " << changes[i].what
                << " change";
        }
        EXPECT_GT(paints_before_frame[at + 3], paints_before_frame[at])
            << "the " << changes[i].what << " change was not drawn";
    }
    // Read at frame 36, six frames after the window was covered. The paint's red must be back at
    // 140,25, inside the paint area.
    EXPECT_EQ(pixel_after_expose, 0xff0000u) << "the uncovered window shows its picture again";
}

TEST(WindowLoop, WindowsStillDrawWithTheSharedAtlasAfterAViewportCloses) {
    XProbe probe;
    ASSERT_TRUE(probe.ok());
    std::uint32_t pixel = 0;
    // A second window that draws text lives for frames 0 and 1 only, while the survivor draws
    // throughout. At frame 5 the survivor's white square must still be white, so closing the first
    // window must not have taken the shared font atlas texture with it.
    Status status = run_script([&](Context& ctx, int frame) {
        ViewportOptions options;
        options.inner_size = ImVec2(100, 100);
        options.decorations = false;
        if (frame < 2) {
            options.title = titled("Probe short-lived");
            ctx.show_viewport(viewport_id_from("short-lived"), options,
                              [](Context&) { ImGui::Text("text"); });
        }
        options.title = titled("Probe survivor");
        options.position = ImVec2(1700, 150);
        ctx.show_viewport(viewport_id_from("survivor"), options, [](Context&) {
            // Filled shapes sample the atlas's white texel: they turn black if its texture is gone.
            ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(60, 60),
                                                          IM_COL32(255, 255, 255, 255));
        });
        if (frame == 5) {
            if (auto window = probe.window_titled(titled("Probe survivor")))
                pixel = probe.pixel(*window, 30, 30);
            ctx.send_close();
        }
        // Paces frames every 20 ms so that frame 5 arrives without any input.
        ctx.request_repaint_after(20ms);
    });
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(pixel, 0xffffffu);
}

}  // namespace
}  // namespace lumivane::framework
