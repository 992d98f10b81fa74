/*
 * Drives Pointer, Keyboard and WindowInput through scripted events and frame ends, then checks
 * what each one reports. For Pointer, a list of Steps is replayed onto a fresh Pointer through
 * apply(). The primary button's held, pressed and released flags, its drag, the wheel and the
 * position are then compared with an Expected record. The cases separate what belongs to one frame
 * and is expected to go at end_frame (presses, releases, wheel steps, a close request, key
 * presses) from what lasts while held (buttons and keys down, the drag start, focus). The Keyboard
 * tests check that consume_key needs exactly matching modifiers and removes one press per call.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/input.h"

namespace lumivane {
namespace {

constexpr PointerButton PRIMARY = PointerButton::Primary;

// One event or frame boundary applied to a Pointer.
struct Step {
    // Press, Release and Move read `at` as a position, Scroll reads it as the wheel amount, and
    // Leave, EndFrame and ReleaseAll ignore it.
    enum Kind { Press, Release, Move, Leave, Scroll, EndFrame, ReleaseAll } kind;
    PointF at{};
};

// The primary button's state after the steps.
struct Expected {
    bool held = false;
    bool pressed = false;
    bool released = false;
    // nullopt means the button has no drag, either because it was never pressed or because the
    // frame after its release has ended.
    std::optional<PointF> drag_start;
    PointF drag_delta;
    PointF wheel;
    // nullopt means no position is known, either before any move or after the pointer has left.
    std::optional<PointF> position;
};

struct PointerCase {
    std::string name;
    std::vector<Step> steps;
    Expected expected;
};

void apply(Pointer& pointer, const Step& step) {
    switch (step.kind) {
        case Step::Press:
            pointer.press(PRIMARY, step.at);
            break;
        case Step::Release:
            pointer.release(PRIMARY, step.at);
            break;
        case Step::Move:
            pointer.move_to(step.at);
            break;
        case Step::Leave:
            // Leaving is modelled as moving to no position at all.
            pointer.move_to(std::nullopt);
            break;
        case Step::Scroll:
            pointer.scroll(step.at);
            break;
        case Step::EndFrame:
            pointer.end_frame();
            break;
        case Step::ReleaseAll:
            pointer.release_all();
            break;
    }
}

TEST(Pointer, ButtonsDragsAndWheelFollowTheirEventsAcrossFrames) {
    // Expected fields come in order: held, pressed, released, drag_start, drag_delta, wheel,
    // position. In the release-frame case, the release at (40, 20) replaces the move to (30, 10)
    // as the last position, so the delta is (40 − 10, 20 − 10) = (30, 10).
    const std::vector<PointerCase> cases = {
        {"press and release within one frame both count",
         {{Step::Press, {10, 10}}, {Step::Release, {10, 10}}},
         {false, true, true, PointF{10, 10}, {}, {}, PointF{10, 10}}},
        {"a held drag measures from where the button went down",
         {{Step::Press, {10, 10}}, {Step::EndFrame}, {Step::Move, {25, 5}}},
         {true, false, false, PointF{10, 10}, {15, -5}, {}, PointF{25, 5}}},
        {"the release frame still has the drag and its delta",
         {{Step::Press, {10, 10}},
          {Step::EndFrame},
          {Step::Move, {30, 10}},
          {Step::Release, {40, 20}}},
         {false, false, true, PointF{10, 10}, {30, 10}, {}, PointF{40, 20}}},
        {"the frame after the release forgets the drag",
         {{Step::Press, {10, 10}},
          {Step::Move, {30, 10}},
          {Step::Release, {30, 10}},
          {Step::EndFrame}},
         {false, false, false, std::nullopt, {}, {}, PointF{30, 10}}},
        {"a held button keeps its drag over frames",
         {{Step::Press, {10, 10}}, {Step::EndFrame}, {Step::EndFrame}, {Step::Move, {12, 10}}},
         {true, false, false, PointF{10, 10}, {2, 0}, {}, PointF{12, 10}}},
        {"a release without a press is ignored",
         {{Step::Release, {5, 5}}},
         {false, false, false, std::nullopt, {}, {}, PointF{5, 5}}},
        {"a second press in the same frame starts a new drag",
         {{Step::Press, {0, 0}}, {Step::Release, {0, 0}}, {Step::Press, {5, 5}}},
         {true, true, true, PointF{5, 5}, {}, {}, PointF{5, 5}}},
        {"wheel steps add up within a frame",
         {{Step::Scroll, {0, 1}}, {Step::Scroll, {0.5f, 2}}},
         {false, false, false, std::nullopt, {}, {0.5f, 3}, std::nullopt}},
        {"wheel steps belong to one frame",
         {{Step::Scroll, {0, 1}}, {Step::EndFrame}},
         {false, false, false, std::nullopt, {}, {}, std::nullopt}},
        {"losing the pointer releases where it was last seen",
         {{Step::Press, {10, 10}}, {Step::Move, {20, 30}}, {Step::Leave}, {Step::ReleaseAll}},
         {false, true, true, PointF{10, 10}, {10, 20}, {}, std::nullopt}},
        {"the position is gone while the pointer is outside",
         {{Step::Move, {3, 3}}, {Step::Leave}},
         {false, false, false, std::nullopt, {}, {}, std::nullopt}},
    };
    // SCOPED_TRACE adds the case name to every failure inside the loop, and each case gets its own
    // fresh Pointer.
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pointer pointer;
        for (const Step& step : c.steps)
            apply(pointer, step);
        const Expected& e = c.expected;
        // In the "losing the pointer" case, release_all ends the hold but leaves pressed and
        // released both set for the frame. The delta is measured to (20, 30), the last point seen
        // before leaving: (20 − 10, 30 − 10) = (10, 20).
        EXPECT_EQ(pointer.held(PRIMARY), e.held);
        EXPECT_EQ(pointer.pressed(PRIMARY), e.pressed);
        EXPECT_EQ(pointer.released(PRIMARY), e.released);
        EXPECT_EQ(pointer.drag_start(PRIMARY), e.drag_start);
        EXPECT_EQ(pointer.drag_delta(PRIMARY), e.drag_delta);
        EXPECT_EQ(pointer.wheel(), e.wheel);
        EXPECT_EQ(pointer.position(), e.position);
    }
}

// Pressing or releasing the primary button still moves the shared position. After the secondary is
// pressed at (4, 4) and the last event is at (9, 9), the secondary's delta is (5, 5). A button
// never pressed, here Middle, reports nothing.
TEST(Pointer, ButtonsAreIndependent) {
    Pointer pointer;
    pointer.press(PointerButton::Secondary, {4, 4});
    pointer.press(PRIMARY, {8, 8});
    pointer.release(PRIMARY, {9, 9});
    EXPECT_TRUE(pointer.held(PointerButton::Secondary));
    EXPECT_FALSE(pointer.released(PointerButton::Secondary));
    EXPECT_EQ(pointer.drag_delta(PointerButton::Secondary), (PointF{5, 5}));
    EXPECT_FALSE(pointer.pressed(PointerButton::Middle));
}

// Three presses of S are queued: one with no modifiers, and two with the first modifier set, the
// second of these with its third field set.
TEST(Keyboard, ConsumeNeedsExactModifiersAndRemovesOnlyOnePress) {
    Keyboard keys;
    const Modifiers ctrl{true, false, false};
    keys.add_press({Key::S, Modifiers{}, false});
    keys.add_press({Key::S, ctrl, false});
    keys.add_press({Key::S, ctrl, true});

    // A set with one extra modifier matches none of the presses, so matching is exact and not a
    // subset test.
    EXPECT_FALSE(keys.consume_key(Modifiers{true, true, false}, Key::S));
    EXPECT_TRUE(keys.consume_key(ctrl, Key::S));
    // The press with the third field set still matches, so that field plays no part in matching.
    EXPECT_TRUE(keys.consume_key(ctrl, Key::S));
    EXPECT_FALSE(keys.consume_key(ctrl, Key::S));
    // The failed call and the two successful ones left the unmodified press in the queue.
    EXPECT_TRUE(keys.key_pressed(Key::S));  // the plain press is still there
    EXPECT_TRUE(keys.consume_key(Modifiers{}, Key::S));
    EXPECT_FALSE(keys.key_pressed(Key::S));
}

// Two downs followed by one up leave Left up, so downs are not counted; release_all then also
// lifts Up.
TEST(Keyboard, HeldKeysFollowDownAndUpAndReleaseAll) {
    Keyboard keys;
    keys.set_down(Key::Left, true);
    keys.set_down(Key::Left, true);
    keys.set_down(Key::Up, true);
    keys.set_down(Key::Left, false);
    EXPECT_FALSE(keys.key_down(Key::Left));
    EXPECT_TRUE(keys.key_down(Key::Up));
    keys.release_all();
    EXPECT_FALSE(keys.key_down(Key::Up));
}

TEST(WindowInput, EndFrameForgetsWhatBelongedToTheFrameAndKeepsWhatIsHeld) {
    // One instance of each kind of per-frame and lasting state is set, so that a single end_frame
    // can be checked against all of them.
    WindowInput input;
    input.focused = true;
    input.close_requested = true;
    input.keys.set_down(Key::Left, true);
    input.keys.add_press({Key::Left, Modifiers{}, false});
    input.pointer.press(PRIMARY, {1, 2});
    input.pointer.scroll({0, 1});

    input.end_frame();
    EXPECT_FALSE(input.close_requested);
    EXPECT_TRUE(input.focused);
    EXPECT_FALSE(input.keys.key_pressed(Key::Left));
    EXPECT_TRUE(input.keys.key_down(Key::Left));
    EXPECT_FALSE(input.pointer.pressed(PRIMARY));
    EXPECT_TRUE(input.pointer.held(PRIMARY));
    EXPECT_EQ(input.pointer.drag_start(PRIMARY), (PointF{1, 2}));
    EXPECT_EQ(input.pointer.wheel(), PointF{});
}

}  // namespace
}  // namespace lumivane
