// Line-art icons of the console's tab buttons, drawn with 1.5 px amber strokes.

#include "console/console.h"

namespace lumivane {
namespace {

// Line thickness in pixels for every outlined shape; filled dots do not use it.
constexpr float STROKE = 1.5f;

// Maps a unit coordinate (0 to 1 across the square) to the screen; with min (100, 50) and size 20,
// the point (0.5, 0.25) becomes (110, 55).
ImVec2 at(ImVec2 min, float size, float x, float y) {
    return {min.x + x * size, min.y + y * size};
}

}  // namespace

void draw_tab_icon(ImDrawList& list, TabIcon icon, ImVec2 min, ImVec2 max) {
    // The icon uses the shorter side and is anchored at min, so it stays square; a 30 × 20 box
    // draws a 20 × 20 icon and leaves the right 10 px empty.
    const float s = std::min(max.x - min.x, max.y - min.y);
    const ImU32 c = ACCENT_COLOUR;
    const auto p = [&](float x, float y) { return at(min, s, x, y); };
    switch (icon) {
        case TabIcon::Info:
            list.AddCircle(p(0.5f, 0.5f), 0.42f * s, c, 20, STROKE);
            list.AddLine(p(0.5f, 0.44f), p(0.5f, 0.75f), c, STROKE);
            list.AddCircleFilled(p(0.5f, 0.28f), 0.07f * s, c);
            break;
        case TabIcon::Displays:
            list.AddRect(p(0.05f, 0.15f), p(0.95f, 0.7f), c, 1.0f, 0, STROKE);
            list.AddLine(p(0.5f, 0.7f), p(0.5f, 0.86f), c, STROKE);
            list.AddLine(p(0.28f, 0.88f), p(0.72f, 0.88f), c, STROKE);
            break;
        case TabIcon::Settings:
            // Three slider rails, each with a knob at a different position.
            for (float y : {0.22f, 0.5f, 0.78f})
                list.AddLine(p(0.08f, y), p(0.92f, y), c, STROKE);
            list.AddCircleFilled(p(0.3f, 0.22f), 0.1f * s, c);
            list.AddCircleFilled(p(0.68f, 0.5f), 0.1f * s, c);
            list.AddCircleFilled(p(0.42f, 0.78f), 0.1f * s, c);
            break;
        case TabIcon::Help:
            list.AddCircle(p(0.5f, 0.5f), 0.42f * s, c, 20, STROKE);
            // Angles are in radians from the +x axis, with y pointing down. From 3.6 to 7.4, the
            // arc runs from the upper left over the top to just below the right, forming the hook
            // that the stem below continues. Flags 0 in PathStroke leave the path open.
            list.PathArcTo(p(0.5f, 0.4f), 0.15f * s, 3.6f, 7.4f, 10);
            list.PathStroke(c, 0, STROKE);
            list.AddLine(p(0.5f, 0.54f), p(0.5f, 0.64f), c, STROKE);
            list.AddCircleFilled(p(0.5f, 0.76f), 0.06f * s, c);
            break;
        case TabIcon::Exit:
            list.AddLine(p(0.2f, 0.2f), p(0.8f, 0.8f), c, STROKE);
            list.AddLine(p(0.8f, 0.2f), p(0.2f, 0.8f), c, STROKE);
            break;
        case TabIcon::Minimize:
            list.AddLine(p(0.15f, 0.78f), p(0.85f, 0.78f), c, STROKE);
            break;
        // A folder outline: the tab runs along y 0.3, slants up to y 0.2 and continues to the
        // right edge, and the body spans y 0.3 to 0.85.
        case TabIcon::LoadSave:
            list.AddLine(p(0.1f, 0.3f), p(0.4f, 0.3f), c, STROKE);
            list.AddLine(p(0.4f, 0.3f), p(0.5f, 0.2f), c, STROKE);
            list.AddLine(p(0.5f, 0.2f), p(0.9f, 0.2f), c, STROKE);
            list.AddRect(p(0.1f, 0.3f), p(0.9f, 0.85f), c, 1.0f, 0, STROKE);
            break;
    }
}

}  // namespace lumivane
