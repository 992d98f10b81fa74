/*
 * Implements WindowFrame for tests with no real window behind it. The test fills the input, reads
 * back what widgets drew through the public draws and shapes vectors and through items<T>(), and
 * calls next_frame between frames to clear them. Text size depends only on character counts, and
 * one point equals one pixel, so layouts can be compared exactly in assertions.
 */
#pragma once
// A window frame without a window: scripted input, recorded overlays and projection draws, and a
// deterministic text measure (7 points per character of the longest line, 16 per line).

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/window_frame.h"

namespace lumivane {

class ScriptedFrame : public WindowFrame {
  public:
    explicit ScriptedFrame(PointF size = {1000.0f, 500.0f}) : size_(size) {}

    WindowInput& input() override { return input_; }
    PointF size() const override { return size_; }
    float pixels_per_point() const override { return 1.0f; }
    void draw_projection(RectF rect, const ProjectionDraw& draw) override {
        draws.emplace_back(rect, draw);
    }
    OverlayList& overlay() override { return overlay_; }
    // The font size is ignored. For "ab\ncde" there are 2 lines and the longest has 3 characters,
    // giving 21 by 32. Empty text still counts as one line, giving 0 by 16.
    PointF measure_text(std::string_view text, float) const override {
        std::size_t lines = 1;
        std::size_t longest = 0;
        std::size_t current = 0;
        for (char c : text) {
            if (c == '\n') {
                ++lines;
                current = 0;
            } else {
                longest = std::max(longest, ++current);
            }
        }
        return {7.0f * static_cast<float>(longest), 16.0f * static_cast<float>(lines)};
    }
    // Succeeds only while the pointer has a position inside rect. Nothing is recorded, so any
    // number of overlapping rectangles can all claim the pointer in one frame.
    bool claim_pointer(RectF rect) override {
        const auto at = input_.pointer.position();
        return at && rect.contains(*at);
    }
    void set_pointer_shape(PointerShape shape) override { shapes.push_back(shape); }

    // Forgets this frame's input events and drawing.
    void next_frame() {
        input_.end_frame();
        overlay_.clear();
        draws.clear();
        shapes.clear();
    }

    // Copies, in overlay order, every item holding the alternative T and skips items of other
    // kinds.
    template <typename T>
    std::vector<T> items() const {
        std::vector<T> found;
        for (const OverlayItem& item : overlay_.items()) {
            if (const T* t = std::get_if<T>(&item))
                found.push_back(*t);
        }
        return found;
    }

    // Each draw_projection call appends its rectangle and draw here, and they stay until
    // next_frame.
    std::vector<std::pair<RectF, ProjectionDraw>> draws;
    std::vector<PointerShape> shapes;

  private:
    PointF size_;
    WindowInput input_;
    OverlayList overlay_;
};

}  // namespace lumivane
