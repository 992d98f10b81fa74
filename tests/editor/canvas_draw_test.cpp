// The canvas rectangle, the projection draw and the overlays as recorded primitives.

#include <gtest/gtest.h>

#include "editor/canvas.h"
#include "scripted_frame.h"

namespace lumivane {
namespace {

// Fill of an unselected diamond handle.
constexpr Rgba GREY = rgba(195, 195, 195);

// Draws one output into a 1000 x 1000 scripted frame. Each draw() starts a new frame, so items()
// reports only the latest draw; this is why the diamonds can later come back empty.
struct DrawFixture {
    ScriptedFrame frame{{1000.0f, 1000.0f}};
    EditorState state;
    Output output = new_output(1);
    RectF area{{0.0f, 0.0f}, {1000.0f, 1000.0f}};

    // The handles are computed from the same canvas_rect that draw_canvas uses, so they sit where
    // the diamonds are drawn.
    RectF draw(bool on_projector = false, PointF display = {1920.0f, 1080.0f}) {
        frame.next_frame();
        const auto handles =
            editor_handles(state, output, canvas_rect(area, display, on_projector));
        return draw_canvas(frame, area, output, DrawParams{}, display, on_projector, state,
                           handles);
    }
    std::vector<OverlayPolygon> diamonds() const { return frame.items<OverlayPolygon>(); }
    std::vector<OverlayLines> lines() const { return frame.items<OverlayLines>(); }
};

TEST(CanvasRect, PreviewKeepsTheDisplayAspectAndTheProjectorFillsTheWindow) {
    const RectF area{{0.0f, 0.0f}, {1000.0f, 1000.0f}};
    // 1000 wide at 1920:1080 gives a height of 562.5, centred at (1000 − 562.5) / 2 = 218.75,
    // which ends at 781.25.
    EXPECT_EQ(canvas_rect(area, {1920.0f, 1080.0f}, false),
              (RectF{{0.0f, 218.75f}, {1000.0f, 781.25f}}));
    EXPECT_EQ(canvas_rect(area, {1920.0f, 1080.0f}, true), area);
    const RectF no_display = canvas_rect(area, DEFAULT_DISPLAY_SIZE, false);
    EXPECT_FLOAT_EQ(no_display.width() / no_display.height(), 16.0f / 9.0f);
    // A 1000 x 100 area is wider than 16:9, so the height limits the canvas: its width is 100 *
    // 1920 / 1080 ≈ 177.8.
    const RectF wide{{10.0f, 0.0f}, {1010.0f, 100.0f}};
    EXPECT_FLOAT_EQ(canvas_rect(wide, {1920.0f, 1080.0f}, false).width(),
                    100.0f * 1920.0f / 1080.0f);
}

TEST(DrawCanvas, ProjectionIntoTheCanvasWithTheDisplaySize) {
    DrawFixture f;
    const RectF canvas = f.draw();
    // Each frame holds exactly one projection draw; it fills the canvas and renders at the
    // display's pixel size.
    ASSERT_EQ(f.frame.draws.size(), 1u);
    EXPECT_EQ(f.frame.draws[0].first, canvas);
    EXPECT_EQ(f.frame.draws[0].second.output, &f.output);
    EXPECT_EQ(f.frame.draws[0].second.target_width, 1920u);
    EXPECT_EQ(f.frame.draws[0].second.target_height, 1080u);
}

TEST(DrawCanvas, OverlaysOnlyForAnEnabledOutputWithControlPoints) {
    DrawFixture f;
    f.draw();
    // Nine diamonds: one for each control point of the new output's 3 x 3 mesh.
    EXPECT_EQ(f.diamonds().size(), 9u);
    EXPECT_TRUE(f.lines().empty());  // control lines off
    f.output.enabled = false;
    f.draw();
    EXPECT_TRUE(f.diamonds().empty());
    EXPECT_TRUE(f.frame.items<OverlayText>().empty());
    f.state.show_info = true;
    f.draw();
    // With info on, a disabled output still gets one text block with one backing rectangle.
    EXPECT_EQ(f.frame.items<OverlayText>().size(), 1u);
    EXPECT_EQ(f.frame.items<OverlayRect>().size(), 1u);
}

TEST(DrawCanvas, SelectedDiamondIsLargeAndColoured) {
    DrawFixture f;
    f.state.selection = {HandleKind::ControlPoint, 4, 0};
    const RectF canvas = f.draw();
    const auto diamonds = f.diamonds();
    // Point 4 is the centre of the 3 x 3 mesh, so it lands at the canvas centre. The selected
    // diamond reaches 7 above that centre, while an unselected one is 10 wide.
    const PointF centre{500.0f, canvas.min.y + 0.5f * canvas.height()};
    EXPECT_EQ(diamonds[4].points[0], (PointF{centre.x, centre.y - 7.0f}));
    EXPECT_EQ(diamonds[4].fill, rgba(132, 235, 75));
    EXPECT_EQ(diamonds[3].fill, GREY);
    EXPECT_EQ(diamonds[3].points[1].x - diamonds[3].points[3].x, 10.0f);
    EXPECT_EQ(diamonds[3].outline, rgba(0, 0, 0));
    EXPECT_EQ(diamonds[3].outline_width, 1.0f);
}

TEST(DrawCanvas, CurvedMeshEdgesAre33PointPolylinesOncePerEdge) {
    DrawFixture f;
    f.state.show_control_lines = true;
    f.draw();
    EXPECT_EQ(f.lines().size(), 16u);  // a 3 x 3 grid has 16 distinct edges
    // A mesh that is not curved draws each edge as a straight two-point line.
    EXPECT_EQ(f.lines()[0].points.size(), 2u);
    EXPECT_EQ(f.lines()[0].colour, rgba(132, 235, 75, 166));
    f.output.mesh.interpolation = Interpolation::Curved;
    // Moving the centre point off its place makes the curved edges bend.
    f.output.mesh.points[4].position = {0.55f, 0.45f};
    const RectF canvas = f.draw();
    ASSERT_EQ(f.lines().size(), 16u);
    const OverlayLines first = f.lines()[0];
    ASSERT_EQ(first.points.size(), 33u);
    const auto spline = solve_warp_spline(f.output.mesh);
    // Edge (0, 1) spans u from 0 to 0.5 along the top. Of its 33 samples, index 16 is halfway,
    // which is u = 0.25.
    const Vec2 mid = evaluate(*spline, {0.25f, 0.0f});  // edge (0, 1) halfway
    EXPECT_EQ(first.points[16], canvas_point(canvas, mid));
    f.draw();  // the second frame draws the same from the cache
    EXPECT_EQ(f.lines()[0].points, first.points);
}

TEST(DrawCanvas, MaskOutlinesOnlyWhenMasking) {
    DrawFixture f;
    f.state.editor_page = EditorPage::Masking;
    f.output.mask_interpolation = Interpolation::Curved;
    f.draw();
    ASSERT_EQ(f.lines().size(), 1u);
    // The expected count for the curved default mask outline is 8 × 32 points.
    EXPECT_EQ(f.lines()[0].points.size(), 8u * 32u);
    EXPECT_TRUE(f.lines()[0].closed);
    EXPECT_EQ(f.lines()[0].width, 1.5f);
    f.output.mask_enabled = false;
    f.draw();
    EXPECT_TRUE(f.lines().empty());
    EXPECT_TRUE(f.diamonds().empty());  // mask handles hide with the mask
}

TEST(DrawCanvas, OnlyTheSelectedPolygonsPointIsSelected) {
    DrawFixture f;
    f.state.editor_page = EditorPage::Masking;
    f.output.boundaries = {{{0.1f, 0.1f}, {0.3f, 0.1f}, {0.2f, 0.3f}},
                           {{0.6f, 0.6f}, {0.9f, 0.6f}, {0.8f, 0.9f}}};
    // Polygon 1, point 2: the diamonds are drawn polygon by polygon, so this is diamond 3 + 2 = 5.
    f.state.selection = {HandleKind::MaskPoint, 1, 2};
    f.draw();
    const auto diamonds = f.diamonds();
    ASSERT_EQ(diamonds.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(diamonds[i].fill, i == 5 ? rgba(255, 196, 88) : GREY) << i;
    }
}

TEST(DrawCanvas, BoundaryBeingDrawnIsOpenWithDotsAndAHint) {
    DrawFixture f;
    f.state.editor_page = EditorPage::Masking;
    f.state.new_boundary = std::vector<Vec2>{{0.1f, 0.1f}, {0.5f, 0.5f}};
    // Drawn on the projector, so the canvas is the whole area.
    const RectF canvas = f.draw(true);
    EXPECT_EQ(f.frame.items<OverlayCircle>().size(), 2u);
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);  // the mask outline and the open polyline
    // The open polyline holds only the two clicked points and is drawn at 2.0 width, against 1.5
    // for the mask outline.
    EXPECT_EQ(lines[1].points.size(), 2u);
    EXPECT_FALSE(lines[1].closed);
    EXPECT_EQ(lines[1].width, 2.0f);
    const auto texts = f.frame.items<OverlayText>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text,
              "Projector 1  \u00b7  Masking\nClick boundary vertices \u00b7 Enter to finish");
    // The text sits 18 in from the left edge of the canvas and 26 + 32 above its bottom edge. The
    // box starts 7 above and 7 to the left of the text.
    EXPECT_EQ(texts[0].position, (PointF{canvas.min.x + 18.0f, canvas.max.y - 26.0f - 32.0f}));
    const auto box = f.frame.items<OverlayRect>()[0];
    EXPECT_EQ(box.rect.min, (PointF{texts[0].position.x - 7.0f, texts[0].position.y - 7.0f}));
    EXPECT_EQ(box.fill, rgba(0, 0, 0, 206));
}

TEST(DrawCanvas, HintTexts) {
    struct Case {
        EditorPage mode;
        bool adding;
        bool window;
        const char* hint;
    };
    // The hint follows the page and the adding flag. On Blending with no adding, the key line says
    // Hide or Show depending on whether the alignment window is visible.
    const Case cases[] = {
        {EditorPage::Masking, true, false, "Click a boundary edge to add a point"},
        {EditorPage::Geometry, true, false, "Click the mesh to add a control point"},
        {EditorPage::Blending, false, true,
         "D  Hide alignment window     F10  Geometry / blending     Esc  Exit"},
        {EditorPage::Blending, false, false,
         "D  Show alignment window     F10  Geometry / blending     Esc  Exit"},
    };
    for (const Case& c : cases) {
        DrawFixture f;
        f.state.editor_page = c.mode;
        f.state.adding = c.adding;
        f.state.show_info = true;
        f.state.alignment_window_visible = c.window;
        f.draw();
        const std::string text = f.frame.items<OverlayText>().at(0).text;
        // Only the line after the first newline is compared, since the first line names the
        // projector and the page.
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.hint);
    }
}

TEST(PreviewCaption, LabelAndSize) {
    // No display gives the fixed local label; a display gives its label, then a middle dot, then
    // width × height.
    EXPECT_EQ(preview_caption(std::nullopt), "Local preview");
    EXPECT_EQ(preview_caption(CanvasDisplay{"DELL U2720Q", 1920, 1080}),
              "DELL U2720Q \u00b7 1920 \u00d7 1080");
}

}  // namespace
}  // namespace lumivane
