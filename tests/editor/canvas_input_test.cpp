// Pointer gestures and keys on the canvas: selection, drags, overrides, nudges, navigation, wheel,
// fade drags through the warp, mask edge insertion and boundary drawing.

#include <gtest/gtest.h>

#include <cmath>

#include "editor_fixture.h"
#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane {
namespace {

// Index of the middle point of the nine-point mesh the fixture starts with. Points run row by row
// from the top, so 3, 4, 5 form the middle row and 1, 4, 7 the middle column, as the override and
// arrow tests below rely on.
constexpr std::size_t CENTRE = 4;

TEST(HandleHitTest, NearestWithinSixteenPixels) {
    // Three handles on one horizontal line. The result of nearest_handle is the index into the
    // vector passed, not the handle's own number.
    const std::vector<Handle> handles = {
        {HandleKind::ControlPoint, 0, 0, {100.0f, 100.0f}, 0},
        {HandleKind::ControlPoint, 1, 0, {112.0f, 100.0f}, 0},  // 12 px from the click
        {HandleKind::ControlPoint, 2, 0, {90.0f, 100.0f}, 0},   // 10 px
    };
    EXPECT_EQ(nearest_handle(handles, {100.0f, 100.0f}), 0u);
    EXPECT_EQ(nearest_handle(handles, {100.0f, 110.0f}), 0u);  // 10 px beats 14.9 and 14.1
    const std::vector<Handle> pair = {handles[1], handles[2]};
    // Without handle 0, the one at x 90 (10 px) beats the one at x 112 (12 px), and it comes back
    // as 1, its place in the pair.
    EXPECT_EQ(nearest_handle(pair, {100.0f, 100.0f}), 1u);
    // 17 px is out of reach while 16 px, on the next line, still counts, so the sixteen-pixel
    // limit includes its bound.
    EXPECT_EQ(nearest_handle({handles[0]}, {117.0f, 100.0f}), std::nullopt);
    EXPECT_EQ(nearest_handle({handles[0]}, {116.0f, 100.0f}), 0u);
    // On equal distance the earlier handle.
    EXPECT_EQ(nearest_handle({handles[1], handles[2]}, {101.0f, 100.0f}), 0u);
}

TEST(CanvasInput, ClickSelectsTheNearestHandleOnlyInReach) {
    EditorFixture f;
    // The canvas fills the 1000 x 500 window, so screen({1, 0.5}) is (1000, 250). 10 px left of
    // it, point 5 on the right end of the middle row is the only handle in reach.
    f.click(f.screen({1.0f, 0.5f}) + PointF{-10.0f, 0.0f});
    EXPECT_EQ(f.state.selection, (Selection{HandleKind::ControlPoint, 5, 0}));
    // 17 px below the centre point nothing is in reach, and the click leaves the selection where
    // it was instead of clearing it.
    f.click(f.screen({0.5f, 0.5f}) + PointF{0.0f, 17.0f});
    EXPECT_EQ(f.state.selection.index, 5u);
}

TEST(CanvasInput, HoverShowsWhatAClickWouldDo) {
    struct Case {
        bool adding;
        PointF at;
        std::vector<PointerShape> shapes;
    };
    // (510, 255) is about 11 px from the centre point at (500, 250), so the hand shows. 30 px away
    // nothing is in reach unless adding is armed, when the crosshair shows instead.
    const Case cases[] = {
        {false, {510.0f, 255.0f}, {PointerShape::Hand}},
        {false, {530.0f, 250.0f}, {}},
        {true, {530.0f, 250.0f}, {PointerShape::Crosshair}},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        f.state.adding = c.adding;
        f.frame.input().pointer.move_to(c.at);
        // Built by hand rather than through run(): the context gets the canvas and a claimed
        // pointer, and the frame holds only a pointer position, no press.
        CanvasContext context;
        context.canvas = f.canvas;
        context.pointer_claimed = true;
        canvas_input(f.state, f.output, context, f.frame);
        EXPECT_EQ(f.frame.shapes, c.shapes);
    }
}

TEST(CanvasInput, ARefusedDragStepIsRetriedWithTheNextPosition) {
    EditorFixture f;
    Pointer& pointer = f.frame.input().pointer;
    pointer.press(PointerButton::Primary, f.screen({0.0f, 0.0f}));
    f.run();
    pointer.move_to(f.screen({0.7f, 0.7f}));  // across the diagonal neighbour: refused
    f.run();
    // The refused step leaves corner point 0 exactly at the origin.
    EXPECT_EQ(f.output.mesh.points[0].position, (Vec2{0.0f, 0.0f}));
    // The drag survives the refusal and the next move is tried afresh. Since the press was exactly
    // on the point, the point lands under the pointer at (0.1, 0.2), with no offset left from the
    // refused step.
    pointer.move_to(f.screen({0.1f, 0.2f}));
    f.run();
    EXPECT_NEAR(f.output.mesh.points[0].position.x, 0.1f, 1e-6f);
    EXPECT_NEAR(f.output.mesh.points[0].position.y, 0.2f, 1e-6f);
    pointer.release(PointerButton::Primary, f.screen({0.1f, 0.2f}));
    f.run();
    EXPECT_FALSE(f.state.drag);
}

TEST(CanvasInput, DragsMoveNormallyOrFinely) {
    struct Case {
        PointerButton button;
        float expected_pixels;
    };
    // On the 1000 px wide canvas a 100 px move is 0.1 in unit coordinates with the primary button.
    // The secondary button drags finely and moves the point 0.012, which is 0.12 of the pointer's
    // travel.
    for (const Case c :
         {Case{PointerButton::Primary, 100.0f}, Case{PointerButton::Secondary, 12.0f}}) {
        EditorFixture f;
        const PointF start = f.screen({0.5f, 0.5f});
        f.drag(start, start + PointF{100.0f, 0.0f}, c.button);
        EXPECT_NEAR(f.output.mesh.points[CENTRE].position.x, 0.5f + c.expected_pixels / 1000.0f,
                    1e-6f);
        // Dragging the unselected centre point also selects it, and the release clears the drag.
        EXPECT_EQ(f.state.selection.index, CENTRE);
        EXPECT_FALSE(f.state.drag);
    }
}

TEST(CanvasInput, HeldKeysOverrideTheMovement) {
    struct Case {
        Key key;
        std::vector<std::size_t> moved;
    };
    // A vertical drag of the centre point with one key held. H moves the whole middle row, V the
    // middle column and A all nine points, and any other point must stay exactly where it was.
    const Case cases[] = {
        {Key::H, {3, 4, 5}},
        {Key::V, {1, 4, 7}},
        {Key::A, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        const Mesh before = f.output.mesh;
        const PointF start = f.screen({0.5f, 0.5f});
        f.drag(start, start + PointF{0.0f, 20.0f}, PointerButton::Primary, {c.key});
        for (std::size_t i = 0; i < 9; ++i) {
            const bool expected = std::find(c.moved.begin(), c.moved.end(), i) != c.moved.end();
            EXPECT_EQ(f.output.mesh.points[i].position != before.points[i].position, expected) << i;
        }
    }
}

TEST(CanvasInput, MoveXKeepsTheOtherCoordinate) {
    EditorFixture f;
    f.state.axis = Axis::MoveX;
    const PointF start = f.screen({0.5f, 0.5f});
    // Of a 30 by 40 px drag, x takes the 30 px as 0.03 of the 1000 px canvas, while the MoveX lock
    // drops the 40 px down.
    f.drag(start, start + PointF{30.0f, 40.0f});
    EXPECT_NEAR(f.output.mesh.points[CENTRE].position.x, 0.53f, 1e-6f);
    EXPECT_EQ(f.output.mesh.points[CENTRE].position.y, 0.5f);
    // The drag left the centre point selected, so this Ctrl nudge acts on it. The lock holds for
    // nudges too, so a vertical step changes nothing.
    f.key(Key::Down, {.ctrl = true});
    EXPECT_EQ(f.output.mesh.points[CENTRE].position.y, 0.5f);
}

TEST(CanvasInput, NudgesCountOutputPixels) {
    struct Case {
        Modifiers modifiers;
        float pixels;
    };
    // Ctrl moves one output pixel and Ctrl+Shift ten. The step is counted against the fixture's
    // 1920 px output width, not the 1000 px canvas.
    for (const Case c : {Case{{.ctrl = true}, 1.0f}, Case{{.ctrl = true, .shift = true}, 10.0f}}) {
        EditorFixture f;
        f.state.selection = {HandleKind::ControlPoint, CENTRE, 0};
        f.key(Key::Right, c.modifiers);
        // Worked: one pixel takes x from 0.5 to 0.5 + 1/1920, about 0.50052.
        EXPECT_FLOAT_EQ(f.output.mesh.points[CENTRE].position.x, 0.5f + c.pixels / 1920.0f);
        EXPECT_EQ(f.output.mesh.points[CENTRE].position.y, 0.5f);
    }
}

TEST(CanvasInput, ArrowsSelectTheNextHandleInTheirDirection) {
    EditorFixture f;
    f.state.selection = {HandleKind::ControlPoint, CENTRE, 0};
    // Without modifiers the arrows move the selection, not a point: Right from the centre goes to
    // point 5.
    f.key(Key::Right);
    EXPECT_EQ(f.state.selection.index, 5u);
    // Point 5 is at the right end of its row, so with no handle further right the selection stays.
    f.key(Key::Right);
    EXPECT_EQ(f.state.selection.index, 5u);
    // Up from 5 reaches 2, the top right corner, and Left from there reaches 1, the top middle.
    f.key(Key::Up);
    EXPECT_EQ(f.state.selection.index, 2u);
    f.key(Key::Left);
    EXPECT_EQ(f.state.selection.index, 1u);
}

TEST(CanvasInput, RefusedOrStaleEditsChangeNothing) {
    struct Case {
        const char* name;
        void (*act)(EditorFixture&);
    };
    const Case cases[] = {
        {"corner dragged across its diagonal neighbour",
         [](EditorFixture& f) {
             // Point 0 would pass point 4 at (0.5, 0.5) and fold the mesh, so the one move step is
             // refused.
             f.drag(f.screen({0.0f, 0.0f}), f.screen({0.7f, 0.7f}));
         }},
        {"click outside the mesh while adding",
         [](EditorFixture& f) {
             f.state.adding = true;
             // With the right column pulled in to x 0.9, canvas x 0.95 lies outside the mesh,
             // where an insertion has no place.
             f.click(f.screen({0.95f, 0.5f}));
         }},
        {"click on a grid vertex while adding",
         [](EditorFixture& f) {
             f.state.adding = true;
             // The click lands on the existing centre vertex, and adding must not put a second
             // point there.
             f.click(f.screen({0.5f, 0.5f}));
         }},
        {"nudge of a point that no longer exists",
         [](EditorFixture& f) {
             // Index 99 lies far beyond the nine points. Both the Ctrl nudge and the plain arrow
             // must leave the output alone.
             f.state.selection = {HandleKind::ControlPoint, 99, 0};
             f.key(Key::Right, {.ctrl = true});
             f.key(Key::Right);
         }},
        {"mask nudge left over in another mode",
         [](EditorFixture& f) {
             // The page is still Geometry, so the nudge must ignore a mask-point selection.
             f.state.selection = {HandleKind::MaskPoint, 0, 3};
             f.key(Key::Right, {.ctrl = true});
         }},
        {"mask selection beyond the polygons",
         [](EditorFixture& f) {
             set_editor_page(f.state, EditorPage::Masking);
             f.state.selection = {HandleKind::MaskPoint, 5, 0};
             f.key(Key::Right, {.ctrl = true});
             f.key(Key::Down);
         }},
        {"control points hidden",
         [](EditorFixture& f) {
             // With control points hidden there is no handle to grab, so dragging over the centre
             // point moves nothing.
             f.state.show_control_points = false;
             f.drag(f.screen({0.5f, 0.5f}), f.screen({0.6f, 0.6f}));
         }},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        // The right column pulled in, so the canvas's right edge lies outside the mesh.
        for (std::size_t i : {2, 5, 8})
            f.output.mesh.points[i].position.x = 0.9f;
        // The whole output is compared, so an inserted point or any moved coordinate fails the
        // case, which is named by its description.
        const Output before = f.output;
        c.act(f);
        EXPECT_EQ(f.output, before) << c.name;
    }
}

TEST(CanvasInput, AddingInsertsOnePointAndStaysArmedOnlyWithShift) {
    EditorFixture f;
    f.state.adding = true;
    // Shift is held at the first click, so the insertion leaves adding armed. It is released
    // before the second click, which inserts and then disarms.
    f.frame.input().keys.set_modifiers({.shift = true});
    f.click(f.screen({0.3f, 0.6f}));
    f.frame.input().keys.set_modifiers({});
    ASSERT_EQ(f.output.mesh.points.size(), 10u);
    // The new point is appended after the nine grid points, at index 9, and becomes the selection.
    EXPECT_EQ(f.state.selection.index, 9u);
    EXPECT_TRUE(f.state.adding);
    f.click(f.screen({0.7f, 0.3f}));
    EXPECT_EQ(f.output.mesh.points.size(), 11u);
    EXPECT_FALSE(f.state.adding);
    f.click(f.screen({0.6f, 0.6f}));  // a stray click adds nothing
    EXPECT_EQ(f.output.mesh.points.size(), 11u);
}

TEST(Wheel, ChangesTheCurveInBlendingOnly) {
    EditorFixture f;
    // The pointer sits over the canvas centre. On the default Geometry page the wheel leaves the
    // curve at its default of 1.
    f.frame.input().pointer.move_to(PointF{500.0f, 250.0f});
    f.frame.input().pointer.scroll({0.0f, 1.0f});
    f.run();
    EXPECT_EQ(f.output.curve, 1.0f);
    set_editor_page(f.state, EditorPage::Blending);
    f.frame.input().pointer.move_to(PointF{500.0f, 250.0f});
    f.frame.input().pointer.scroll({0.0f, 1.0f});  // one notch: 50 points
    f.run();
    // One notch up in Blending takes the curve from 1 to 1.1.
    EXPECT_FLOAT_EQ(f.output.curve, 1.1f);
    for (int i = 0; i < 60; ++i) {
        f.frame.input().pointer.scroll({0.0f, 1.0f});
        f.run();
    }
    // However many notches follow, the curve stops at the upper limit 4.
    EXPECT_EQ(f.output.curve, 4.0f);
    f.frame.input().pointer.scroll({0.0f, -100.0f});
    f.run();
    // A large scroll down stops at the lower limit 0.25.
    EXPECT_EQ(f.output.curve, 0.25f);
}

TEST(FadeHandles, SitAtTheInnerEndAndFollowDrags) {
    EditorFixture f;
    f.state.editor_page = EditorPage::Blending;
    // edges[0] is the left fade and edges[1] the right, each 0.2 wide.
    f.output.edges = {0.2f, 0.2f, 0.0f, 0.0f};
    const auto handles = editor_handles(f.state, f.output, f.canvas);
    // Blending shows four fade handles, including ones for the two sides whose fade is zero.
    ASSERT_EQ(handles.size(), 4u);
    // The left handle sits at the fade's inner end, 0.2 of the 1000 px width, halfway down at y
    // 250.
    EXPECT_NEAR(handles[0].position.x, 200.0f, 1e-3f);
    EXPECT_NEAR(handles[0].position.y, 250.0f, 1e-3f);
    f.drag(handles[0].position, handles[0].position + PointF{100.0f, 0.0f});
    EXPECT_NEAR(f.output.edges[0], 0.3f, 1e-5f);
    // The right fade is measured from the right edge, so 50 px to the right narrows it from 0.2 to
    // 0.15.
    f.drag(handles[1].position, handles[1].position + PointF{50.0f, 0.0f});
    EXPECT_NEAR(f.output.edges[1], 0.15f, 1e-5f);
    // The right handle now sits at canvas x 0.85. Dragging it past the canvas edge stops the fade
    // at 0.
    f.drag(f.screen({0.85f, 0.5f}), f.screen({1.3f, 0.5f}));
    EXPECT_EQ(f.output.edges[1], 0.0f);
    // The left handle, now at 0.3, dragged to 0.95 stops at a width of 0.5.
    f.drag(f.screen({0.3f, 0.5f}), f.screen({0.95f, 0.5f}));
    EXPECT_EQ(f.output.edges[0], 0.5f);
}

TEST(FadeHandles, FollowACurvedWarp) {
    EditorFixture f;
    f.state.editor_page = EditorPage::Blending;
    f.output.mesh.interpolation = Interpolation::Curved;
    // The centre and left-middle points are displaced while the mesh stays unfolded, so the curved
    // map bends the line the left handle sits on.
    f.output.mesh.points[CENTRE].position = {0.56f, 0.47f};
    f.output.mesh.points[3].position = {0.05f, 0.52f};
    f.output.edges = {0.1f, 0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(is_unfolded(f.output.mesh));
    const Vec2 expected = *map_point(f.output.mesh, {0.1f, 0.5f}, MapDirection::UvToPosition);
    const auto handles = editor_handles(f.state, f.output, f.canvas);
    EXPECT_EQ(handles[0].position, f.screen(expected));

    const PointF start = handles[0].position;
    const PointF end = start + PointF{80.0f, 30.0f};
    // The drag's ends are mapped back through the warp, with canvas pixels divided by 1000 and
    // 500. The fade grows by the uv x distance between them, so the vertical part of the move
    // counts as far as the warp turns it into uv x.
    const Vec2 from = *map_point(f.output.mesh, {start.x / 1000.0f, start.y / 500.0f},
                                 MapDirection::PositionToUv);
    const Vec2 to =
        *map_point(f.output.mesh, {end.x / 1000.0f, end.y / 500.0f}, MapDirection::PositionToUv);
    f.drag(start, end);
    EXPECT_EQ(f.output.edges[0], 0.1f + (to.x - from.x));

    f.state.show_warping = false;  // unwarped: the pointer's own movement
    f.output.edges[0] = 0.1f;
    f.drag(f.screen({0.1f, 0.5f}), f.screen({0.1f, 0.5f}) + PointF{80.0f, 30.0f});
    // Without warping only the 80 px across counts, 0.08 of the width, taking the fade from 0.1 to
    // 0.18.
    EXPECT_NEAR(f.output.edges[0], 0.18f, 1e-6f);
}

TEST(FadeHandles, NudgeAlongTheSideAxisOnly) {
    EditorFixture f;
    f.state.editor_page = EditorPage::Blending;
    f.state.selection = {HandleKind::EdgeFade, 1, 0};
    f.output.edges[1] = 0.2f;
    // edges[1] is the right fade, so moving right shrinks it, here by 10 output pixels, or
    // 10/1920.
    f.key(Key::Right, {.ctrl = true, .shift = true});
    EXPECT_FLOAT_EQ(f.output.edges[1], 0.2f - 10.0f / 1920.0f);
    // A vertical nudge never changes a left or right fade.
    f.key(Key::Down, {.ctrl = true});
    EXPECT_FLOAT_EQ(f.output.edges[1], 0.2f - 10.0f / 1920.0f);
}

// One square boundary from 0.2 to 0.8 with its first point selected. On the 1000 x 500 canvas its
// top edge runs along y 100 from x 200 to x 800.
struct MaskFixture : EditorFixture {
    MaskFixture() {
        state.editor_page = EditorPage::Masking;
        state.selection = {HandleKind::MaskPoint, 0, 0};
        output.boundaries = {{{0.2f, 0.2f}, {0.8f, 0.2f}, {0.8f, 0.8f}, {0.2f, 0.8f}}};
    }
};

TEST(MaskEdgeInsertion, StraightEdgeFootWithinReachAwayFromCorners) {
    MaskFixture f;
    f.state.adding = true;
    f.click({500.0f, 110.0f});  // 10 px below the middle of the top edge
    ASSERT_EQ(f.output.boundaries[0].size(), 5u);
    // The foot of the perpendicular, (0.5, 0.2), is inserted between points 0 and 1, so it becomes
    // index 1.
    EXPECT_NEAR(f.output.boundaries[0][1].x, 0.5f, 1e-6f);
    EXPECT_EQ(f.output.boundaries[0][1].y, 0.2f);
    EXPECT_EQ(f.state.selection, (Selection{HandleKind::MaskPoint, 0, 1}));
    EXPECT_FALSE(f.state.adding);  // one point per arming

    const Output before = f.output;
    f.state.adding = true;
    f.click({650.0f, 120.0f});  // 20 px away
    f.click({805.0f, 103.0f});  // beside a corner
    // Both clicks are refused, the first for distance and the second for landing too near corner
    // point 1 at (800, 100).
    EXPECT_EQ(f.output, before);
}

TEST(MaskEdgeInsertion, CurvedEdgeGetsThePointOnTheCurve) {
    MaskFixture f;
    f.output.mask_interpolation = Interpolation::Curved;
    f.state.adding = true;
    // The midpoint of edge 0 on the curved boundary lies above the straight chord at y 0.2. A
    // click exactly there must insert that curve point, not the chord's midpoint.
    const Vec2 on_curve = boundary_point(f.output.boundaries[0], 0, 0.5f, true);
    ASSERT_LT(on_curve.y, 0.19f);  // the curve bulges away from the chord
    f.click(f.screen(on_curve));
    ASSERT_EQ(f.output.boundaries[0].size(), 5u);
    EXPECT_NEAR(f.output.boundaries[0][1].x, on_curve.x, 1e-5f);
    EXPECT_NEAR(f.output.boundaries[0][1].y, on_curve.y, 1e-5f);
}

TEST(MaskEdgeInsertion, FullPolygonsNeverGrow) {
    MaskFixture f;
    Polygon full;
    // MAX_BOUNDARY_POINTS points spaced evenly round a circle of radius 0.3, so the polygon is
    // already at its limit.
    for (std::size_t i = 0; i < MAX_BOUNDARY_POINTS; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / MAX_BOUNDARY_POINTS;
        full.push_back({0.5f + 0.3f * std::cos(a), 0.5f + 0.3f * std::sin(a)});
    }
    f.output.boundaries = {full};
    EXPECT_FALSE(can_add_edge_point(f.state, f.output));
    EXPECT_FALSE(toggle_adding_edge_point(f.state, f.output));
    // Even with adding forced on, a click at the top of the circle must not insert a point.
    f.state.adding = true;
    const Output before = f.output;
    f.click(f.screen({0.5f, 0.2f}));
    EXPECT_EQ(f.output, before);
}

TEST(BoundaryDrawing, ThreeClicksAndEnterReplaceEveryPolygon) {
    MaskFixture f;
    // With an 800 x 400 canvas, (80, 80) maps to (0.1, 0.2) and (720, 80) to (0.9, 0.2).
    f.canvas = {{0.0f, 0.0f}, {800.0f, 400.0f}};
    // A second polygon, so the replacement has to remove both.
    f.output.boundaries.push_back(full_frame_boundary());
    start_boundary(f.state);
    f.click({80.0f, 80.0f});
    f.click({900.0f, 80.0f});  // outside the canvas: no point
    f.click({720.0f, 80.0f});
    ASSERT_EQ(f.state.new_boundary->size(), 2u);
    const Output before = f.output;
    // Two points make no polygon, so Enter changes nothing and the drawing continues.
    f.key(Key::Enter);
    EXPECT_EQ(f.output, before);
    EXPECT_TRUE(f.state.new_boundary);
    f.click({800.0f, 400.0f});  // the canvas's edge counts
    f.key(Key::Enter);
    ASSERT_EQ(f.output.boundaries.size(), 1u);
    // Only the new triangle remains, in click order, with (800, 400) giving (1, 1).
    EXPECT_EQ(f.output.boundaries[0], (Polygon{{0.1f, 0.2f}, {0.9f, 0.2f}, {1.0f, 1.0f}}));
    EXPECT_FALSE(f.state.new_boundary);
    EXPECT_EQ(f.state.selection, (Selection{HandleKind::MaskPoint, 0, 0}));
}

TEST(BoundaryDrawing, UndoCancelAndModeChangesEndIt) {
    EditorState state;
    start_boundary(state);
    const RectF canvas{{0.0f, 0.0f}, {100.0f, 100.0f}};
    add_boundary_vertex(state, canvas, {10.0f, 10.0f});
    undo_boundary_vertex(state);
    undo_boundary_vertex(state);
    // Undoing past the first vertex leaves an empty drawing still in progress. Only cancel ends
    // it.
    EXPECT_TRUE(state.new_boundary && state.new_boundary->empty());
    cancel_boundary(state);
    EXPECT_FALSE(state.new_boundary);
    start_boundary(state);
    Output output = new_output(1);
    // M switches the default Geometry page to Masking, and the page change ends the drawing.
    editor_keys(state, output, [] {
        Keyboard keys;
        keys.add_press({Key::M, {}, false});
        return keys;
    }());
    EXPECT_FALSE(state.new_boundary);
}

TEST(MaskPoints, DragAndNudgeClampToTheUnitSquare) {
    MaskFixture f;
    // The drag starts on corner point 2 at (0.8, 0.8), selects it, and aims for y 1.5, which is
    // clamped to 1.
    f.drag(f.screen({0.8f, 0.8f}), f.screen({0.9f, 1.5f}));
    EXPECT_EQ(f.state.selection, (Selection{HandleKind::MaskPoint, 0, 2}));
    EXPECT_NEAR(f.output.boundaries[0][2].x, 0.9f, 1e-6f);
    EXPECT_EQ(f.output.boundaries[0][2].y, 1.0f);
    // Already at y 1, a ten-pixel nudge down stays clamped.
    f.key(Key::Down, {.ctrl = true, .shift = true});
    EXPECT_EQ(f.output.boundaries[0][2].y, 1.0f);
    f.key(Key::Left, {.ctrl = true});
    EXPECT_FLOAT_EQ(f.output.boundaries[0][2].x, 0.9f - 1.0f / 1920.0f);
}

}  // namespace
}  // namespace lumivane
