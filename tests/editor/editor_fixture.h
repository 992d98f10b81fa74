/*
 * Drives canvas_input with scripted pointer and key gestures on an editor state and a fresh
 * output, with the canvas filling a 1000 x 500 window over 1920 x 1080 output pixels. Each gesture
 * step ends in run(), which handles the input scripted since the last run and then moves the frame
 * on.
 */
#pragma once
// An output on a canvas (by default the whole 1000 x 500 window) driven through canvas_input with
// scripted pointer gestures.

#include <initializer_list>

#include "editor/editor.h"
#include "scripted_frame.h"

namespace lumivane {

struct EditorFixture {
    EditorState state;
    Output output = new_output(1);
    ScriptedFrame frame;
    RectF canvas{{0.0f, 0.0f}, {1000.0f, 500.0f}};
    // Nudges count in these pixels, so one Ctrl step is 1/1920 of the width.
    PointF output_pixels{1920.0f, 1080.0f};

    bool run() {
        CanvasContext context;
        context.canvas = canvas;
        context.output_pixels = output_pixels;
        context.pointer_claimed = frame.claim_pointer({{0.0f, 0.0f}, frame.size()});
        const bool changed = canvas_input(state, output, context, frame);
        frame.next_frame();
        return changed;
    }

    PointF screen(Vec2 p) const { return canvas_point(canvas, p); }

    void click(PointF at) {
        Pointer& pointer = frame.input().pointer;
        pointer.press(PointerButton::Primary, at);
        // Press and release share one frame, so a click is a single run.
        pointer.release(PointerButton::Primary, at);
        run();
    }

    // Press, move in one step, release; `held` keys are down throughout.
    void drag(PointF from, PointF to, PointerButton button = PointerButton::Primary,
              std::initializer_list<Key> held = {}) {
        for (Key key : held)
            frame.input().keys.set_down(key, true);
        Pointer& pointer = frame.input().pointer;
        // A separate run for press, move and release, so canvas_input sees each in its own frame.
        pointer.press(button, from);
        run();
        pointer.move_to(to);
        run();
        pointer.release(button, to);
        run();
        for (Key key : held)
            frame.input().keys.set_down(key, false);
    }

    void key(Key key, Modifiers modifiers = {}) {
        frame.input().keys.add_press({key, modifiers, false});
        frame.input().keys.set_modifiers(modifiers);
        run();
        frame.input().keys.set_modifiers({});
    }
};

}  // namespace lumivane
