// Editor operations behind the keys and panels: modes, density keys, interpolation switch, splits,
// mask point removal and the image-area fields.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "project/mesh.h"

namespace lumivane {
namespace {

// One frame's keyboard with each listed key pressed once and no modifiers. A repeated key gives
// repeated presses in the same frame.
Keyboard presses(std::initializer_list<Key> keys) {
    Keyboard keyboard;
    for (Key key : keys)
        keyboard.add_press({key, {}, false});
    return keyboard;
}

TEST(EditorState, StartsAsDocumented) {
    const EditorState state;
    EXPECT_EQ(state.editor_page, EditorPage::Geometry);
    EXPECT_EQ(state.selection, (Selection{HandleKind::ControlPoint, 0, 0}));
    EXPECT_FALSE(state.drag || state.adding || state.new_boundary || state.curve_fold_error ||
                 state.show_info);
    EXPECT_EQ(state.overlap, 0.15f);
    EXPECT_EQ(state.movement, Movement::Single);
    EXPECT_EQ(state.axis, Axis::MoveXY);
    EXPECT_TRUE(state.show_warping && state.show_blending && state.show_control_points);
    EXPECT_FALSE(state.show_control_lines || state.alignment_window_visible ||
                 state.align_on_source);
}

TEST(ModeKeys, F10AndMSwitchAndClearTheGesture) {
    struct Case {
        EditorPage from;
        Key key;
        EditorPage to;
    };
    // F10 toggles between Geometry and Blending and leads from Masking to Blending, while M leads
    // to Masking. Each switch must clear adding and reset the selection to the new page's first
    // handle.
    const Case cases[] = {
        {EditorPage::Geometry, Key::F10, EditorPage::Blending},
        {EditorPage::Blending, Key::F10, EditorPage::Geometry},
        {EditorPage::Masking, Key::F10, EditorPage::Blending},
        {EditorPage::Geometry, Key::M, EditorPage::Masking},
    };
    for (const Case& c : cases) {
        EditorState state;
        state.editor_page = c.from;
        state.adding = true;
        state.selection = {HandleKind::MaskPoint, 2, 3};
        Output output = new_output(1);
        editor_keys(state, output, presses({c.key}));
        EXPECT_EQ(state.editor_page, c.to);
        // The cast relies on each page having the same enumerator value as the handle kind it
        // edits.
        EXPECT_EQ(state.selection, (Selection{static_cast<HandleKind>(c.to), 0, 0}));
        EXPECT_FALSE(state.adding);
    }
    EditorState masking;
    masking.editor_page = EditorPage::Masking;
    masking.adding = true;
    Output output = new_output(1);
    editor_keys(masking, output, presses({Key::M}));
    EXPECT_TRUE(masking.adding);  // already in Masking: nothing changes
}

TEST(DensityKeys, OncePerFrameAndOppositesCancel) {
    struct Case {
        std::initializer_list<Key> keys;
        std::array<std::uint64_t, 2> start;
        std::array<std::uint64_t, 2> expected;
    };
    // F5 adds columns and F6 removes them, with F8 removing rows: 3 columns become 5, 9 stop at
    // 16, and 2 is the floor. A key repeated counts once per frame and opposite keys cancel, so
    // F7, F8, F7 leaves the grid as it was.
    const Case cases[] = {
        {{Key::F5}, {3, 3}, {5, 3}},
        {{Key::F5, Key::F5}, {3, 3}, {5, 3}},
        {{Key::F5, Key::F6}, {3, 3}, {3, 3}},
        {{Key::F5}, {9, 3}, {16, 3}},
        {{Key::F6}, {2, 3}, {2, 3}},
        {{Key::F8, Key::F5}, {3, 3}, {5, 2}},
        {{Key::F7, Key::F8, Key::F7}, {3, 3}, {3, 3}},
    };
    for (const Case& c : cases) {
        EditorState state;
        // Point 7 is selected first, to show that a density change resets the selection to 0 and
        // an unchanged grid leaves it.
        state.selection = {HandleKind::ControlPoint, 7, 0};
        Output output = new_output(1);
        output.mesh = regular_grid(c.start[0], c.start[1]);
        const bool changed = editor_keys(state, output, presses(c.keys));
        EXPECT_EQ(output.mesh.grid, c.expected);
        // The return value reports whether the grid changed.
        EXPECT_EQ(changed, c.expected != c.start);
        EXPECT_EQ(state.selection.index, changed ? 0u : 7u);
    }
    EditorState blending;
    blending.editor_page = EditorPage::Blending;
    Output output = new_output(1);
    // Density keys do nothing on the Blending page.
    EXPECT_FALSE(editor_keys(blending, output, presses({Key::F5})));
    EXPECT_EQ(output.mesh.grid, (std::array<std::uint64_t, 2>{3, 3}));
}

TEST(Interpolation, AFoldingCurveKeepsLinearAndShowsTheMessage) {
    EditorState state;
    Output output = new_output(1);
    // The centre is pulled almost onto the bottom right corner. The mesh is still unfolded when
    // linear, but the curved surface would fold, so the switch is refused, the output is untouched
    // and the error flag is set.
    output.mesh.points[4].position = {0.93f, 0.93f};
    ASSERT_TRUE(is_unfolded(output.mesh));
    const Output before = output;
    set_interpolation(state, output, Interpolation::Curved);
    EXPECT_EQ(output, before);
    EXPECT_TRUE(state.curve_fold_error);
    set_interpolation(state, output, Interpolation::Linear);  // the current value: nothing happens
    EXPECT_TRUE(state.curve_fold_error);

    // A small displacement lets the curve through, and a successful switch clears the flag.
    output.mesh.points[4].position = {0.52f, 0.5f};
    set_interpolation(state, output, Interpolation::Curved);
    EXPECT_EQ(output.mesh.interpolation, Interpolation::Curved);
    EXPECT_FALSE(state.curve_fold_error);
}

TEST(Interpolation, PerspectiveConvertsInsertedPointsAndRefusesConcaveCells) {
    EditorState state;
    Output output = new_output(1);
    output.mesh.points[8].position = {0.9f, 0.95f};
    // A warped corner plus an inserted tenth point, both present before the switch to perspective.
    ASSERT_TRUE(add_control_point(state, output, {0.3f, 0.2f}));
    const Vec2 warped_corner = output.mesh.points[8].position;
    set_interpolation(state, output, Interpolation::Perspective);
    EXPECT_EQ(output.mesh.interpolation, Interpolation::Perspective);
    EXPECT_EQ(output.mesh.points.size(),
              9u);  // the inserted point is gone, the warp at the grid kept
    EXPECT_EQ(output.mesh.points[8].position, warped_corner);
    EXPECT_FALSE(state.perspective_fold_error);
    // Under perspective no points may be added, so the toggle that arms adding refuses too.
    EXPECT_FALSE(can_add_point(state, output));
    EXPECT_FALSE(toggle_adding_point(state, output));

    // Both triangles of the bottom-right cell stay positive, the quad does not stay convex.
    Output concave = new_output(2);
    // Point 8, the bottom right corner, is pulled in to (0.55, 0.55), near the centre point.
    concave.mesh.points[8].position = {0.55f, 0.55f};
    ASSERT_TRUE(is_unfolded(concave.mesh));
    const Output before = concave;
    // The state from above is reused: the refusal sets the perspective flag, not the curve one.
    set_interpolation(state, concave, Interpolation::Perspective);
    EXPECT_EQ(concave, before);
    EXPECT_TRUE(state.perspective_fold_error);
    EXPECT_FALSE(state.curve_fold_error);
}

TEST(Geometry, AddPointLimitAndResetGeometry) {
    EditorState state;
    Output output = new_output(1);
    // Two toggles in a row both succeed, arming and then disarming adding.
    EXPECT_TRUE(toggle_adding_point(state, output));
    EXPECT_TRUE(toggle_adding_point(state, output));
    // A mesh at the point limit refuses both the check and the toggle.
    output.mesh.points.resize(MAX_MESH_POINTS);
    EXPECT_FALSE(can_add_point(state, output));
    EXPECT_FALSE(toggle_adding_point(state, output));

    Output moved = new_output(1);
    moved.mesh.points[4].position = {0.6f, 0.4f};
    insert_point(moved.mesh, {0.2f, 0.7f});
    // The reset puts every point, the inserted one included, back at its uv and keeps it, so ten
    // points remain.
    reset_geometry(moved);
    for (const Vertex& v : moved.mesh.points)
        EXPECT_EQ(v.position, v.uv);
    EXPECT_EQ(moved.mesh.points.size(), 10u);
}

TEST(Geometry, PanelMovesRefuseNonFiniteTargets) {
    Output output = new_output(1);
    const Output before = output;
    // A NaN target, an infinite target and index 12 of a nine-point mesh are each refused.
    EXPECT_FALSE(
        move_control_point(output, 4, {std::nanf(""), 0.5f}, Movement::Single, Axis::MoveXY));
    EXPECT_FALSE(move_control_point(output, 4, {std::numeric_limits<float>::infinity(), 0.5f},
                                    Movement::AllPoints, Axis::MoveXY));
    EXPECT_FALSE(move_control_point(output, 12, {0.5f, 0.5f}, Movement::Single, Axis::MoveXY));
    EXPECT_EQ(output, before);
    // Under the MoveY lock the panel move keeps x at 0.5 and takes only the new y.
    EXPECT_TRUE(move_control_point(output, 4, {0.6f, 0.9f}, Movement::Single, Axis::MoveY));
    EXPECT_EQ(output.mesh.points[4].position, (Vec2{0.5f, 0.9f}));
}

TEST(Geometry, DensityOutsideTheGridLimitsIsRefused) {
    EditorState state;
    Output output = new_output(1);
    const Output before = output;
    // One column, zero rows, 17 columns and 40 rows each fall outside the grid limits, and none
    // may change the output.
    for (const auto& [columns, rows] :
         {std::pair<std::uint64_t, std::uint64_t>{1, 3}, {3, 0}, {17, 3}, {3, 40}})
        EXPECT_FALSE(set_density(state, output, columns, rows)) << columns << " x " << rows;
    EXPECT_EQ(output, before);
    EXPECT_TRUE(set_density(state, output, MAX_GRID, MIN_GRID));
    EXPECT_EQ(output.mesh.grid, (std::array<std::uint64_t, 2>{MAX_GRID, MIN_GRID}));
}

TEST(AutoSplit, ThreeOutputsAcross) {
    Project project = new_project();
    project.outputs.push_back(new_output(2));
    project.outputs.push_back(new_output(3));
    project.outputs[1].black_lift.fill(0.02f);
    project.outputs[2].curve = 2.0f;
    auto_split(project, true, 0.15f);
    // With 0.15 overlap each of three outputs covers d = 1 / (3 − 2 × 0.15) = 1 / 2.7 ≈ 0.37037 of
    // the width. Output i starts at i × d × 0.85, which gives 0.31481 and 0.62963.
    const float d = 1.0f / 2.7f;
    const float starts[] = {0.0f, 0.31481f, 0.62963f};
    // Fades are ordered left, right, top, bottom. The outer outputs fade only on their inner side
    // and the middle one on both, each by the overlap.
    const std::array<float, 4> fades[] = {{0, 0.15f, 0, 0}, {0.15f, 0.15f, 0, 0}, {0.15f, 0, 0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Output& o = project.outputs[i];
        EXPECT_NEAR(o.crop[0], starts[i], 1e-5f);
        EXPECT_NEAR(o.crop[2], d, 1e-6f);
        EXPECT_EQ(o.crop[1], 0.0f);
        EXPECT_EQ(o.crop[3], 1.0f);
        EXPECT_EQ(o.edges, fades[i]);
        // Auto split sets output 2's curve of 2.0 back to 1 but leaves output 1's black lift
        // alone.
        EXPECT_EQ(o.curve, 1.0f);
    }
    EXPECT_EQ(project.outputs[1].black_lift[0], 0.02f);
}

TEST(AutoSplit, SkipsDisabledOutputsAndNeedsTwo) {
    Project project = new_project();
    project.outputs.push_back(new_output(2));
    project.outputs.push_back(new_output(3));
    project.outputs[1].enabled = false;
    project.outputs[1].edges = {0.1f, 0.1f, 0.1f, 0.1f};
    project.outputs[1].crop = {0.1f, 0.1f, 0.5f, 0.5f};
    const Output disabled = project.outputs[1];
    // The two enabled outputs are stacked vertically with 0.2 overlap, each 1 / 1.8 tall, with the
    // second starting at 0.8 of that. Output 0 fades at the bottom and output 2 at the top, while
    // the disabled output keeps its own fades and crop.
    auto_split(project, false, 0.2f);
    EXPECT_EQ(project.outputs[1], disabled);
    EXPECT_EQ(project.outputs[0].edges, (std::array<float, 4>{0, 0, 0, 0.2f}));
    EXPECT_EQ(project.outputs[2].edges, (std::array<float, 4>{0, 0, 0.2f, 0}));
    EXPECT_NEAR(project.outputs[2].crop[1], (1.0f / 1.8f) * 0.8f, 1e-6f);

    project.outputs[2].enabled = false;
    const Project one = project;
    // With one enabled output left there is nothing to split, and the whole project stays as it
    // was.
    auto_split(project, true, 0.2f);
    EXPECT_EQ(project, one);
}

TEST(Blending, ResetFadesKeepsTheBlackOffset) {
    Output output = new_output(1);
    output.edges = {0.1f, 0.2f, 0.3f, 0.4f};
    output.curve = 3.0f;
    output.black_lift.fill(0.03f);
    // Fades and curve go back to their defaults, and the black lift is kept.
    reset_fades(output);
    EXPECT_EQ(output.edges, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(output.curve, 1.0f);
    EXPECT_EQ(output.black_lift[0], 0.03f);
    EXPECT_FALSE(set_fade(output, FadeSide::Top, std::nanf("")));
}

TEST(MaskPoints, RemoveKeepsTrianglesAndSelectsTheNewLast) {
    EditorState state;
    Output output = new_output(1);
    // A five-point polygon and a triangle, with the last point of the first selected.
    output.boundaries = {{{0, 0}, {1, 0}, {1, 1}, {0.5f, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}}};
    state.selection = {HandleKind::MaskPoint, 0, 4};
    EXPECT_TRUE(remove_mask_point(state, output));
    EXPECT_EQ(output.boundaries[0].size(), 4u);
    // Removing the last point moves the selection to the new last point, index 3.
    EXPECT_EQ(state.selection.sub_index, 3u);
    state.selection = {HandleKind::MaskPoint, 1, 0};
    // The triangle already has only three points, so none of its points can be removed.
    EXPECT_FALSE(can_remove_mask_point(state, output));
    state.selection = {HandleKind::MaskPoint, 7, 0};
    const Output before = output;
    // An out-of-range polygon, an out-of-range point index and a NaN coordinate are all refused,
    // and none of them touches the output.
    EXPECT_FALSE(remove_mask_point(state, output));
    EXPECT_FALSE(set_mask_point(output, 0, 9, {0.5f, 0.5f}));
    EXPECT_FALSE(set_mask_point(output, 0, 0, {std::nanf(""), 0.5f}));
    EXPECT_EQ(output, before);
}

TEST(MaskPoints, ResetToFullFrame) {
    EditorState state;
    state.editor_page = EditorPage::Masking;
    state.adding = true;
    Output output = new_output(1);
    output.mask_enabled = false;
    output.boundaries = {{{0, 0}, {1, 0}, {1, 1}}};
    // The reset also turns the mask back on, disarms adding and selects the first mask point.
    reset_to_full_frame(state, output);
    EXPECT_TRUE(output.mask_enabled);
    EXPECT_TRUE(is_full_frame_only(output.boundaries));
    EXPECT_FALSE(state.adding);
    EXPECT_EQ(state.selection, (Selection{HandleKind::MaskPoint, 0, 0}));
}

TEST(ImageArea, TheOtherValueOfAnAxisGivesWaySoTheOrderOfEntryDoesNotMatter) {
    struct Case {
        const char* name;
        std::vector<std::pair<CropField, float>> entries;
        std::array<float, 4> crop;
        const char* notice;  // of the last entry; none: empty
    };
    // Each field keeps the area inside the source by changing the other value on its axis. x 0.444
    // on a full width cuts the width to 0.556, and a height of 0.8 with y at 0.5 moves y back to
    // 0.2. x stops at 0.99 and a size stops at 0.01.
    const Case cases[] = {
        {"x then width",
         {{CropField::X, 0.444f}, {CropField::Width, 0.556f}},
         {0.444f, 0.0f, 0.556f, 1.0f},
         ""},
        {"width then x",
         {{CropField::Width, 0.556f}, {CropField::X, 0.444f}},
         {0.444f, 0.0f, 0.556f, 1.0f},
         ""},
        {"x narrows the full width",
         {{CropField::X, 0.444f}},
         {0.444f, 0.0f, 0.556f, 1.0f},
         "Width reduced to 55.6% so the image area stays inside the source."},
        {"a wider height moves y back",
         {{CropField::Y, 0.5f}, {CropField::Height, 0.8f}},
         {0.0f, 0.2f, 1.0f, 0.8f},
         "Y moved to 20.0% so the image area stays inside the source."},
        {"limits",
         {{CropField::X, 1.5f}, {CropField::Height, 0.0f}},
         {0.99f, 0.0f, 0.01f, 0.01f},
         ""},
    };
    for (const Case& c : cases) {
        Output output = new_output(1);
        std::optional<std::string> notice;
        for (const auto& [field, value] : c.entries) {
            // The notice is cleared before each entry, so only the last entry's notice is
            // compared.
            notice.reset();
            set_crop_field(output, field, value, &notice);
        }
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(output.crop[i], c.crop[i], 1e-6f) << c.name << " [" << i << "]";
        EXPECT_EQ(notice.value_or(""), c.notice) << c.name;
    }
    Output output = new_output(1);
    reset_crop(output);
    EXPECT_EQ(output.crop, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(ImageArea, TypedValuesReadAsThePercentShown) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // Typed text is a percent: 55.6 means 0.556 and 0.556 means 0.00556. Spaces and a percent sign
    // are allowed, while empty text, a lone sign, non-finite values, a value too large for a float
    // and trailing letters are refused.
    const Case cases[] = {
        {"55.6", 0.556f},       {"25%", 0.25f},         {" 12.5 % ", 0.125f},
        {"0.556", 0.00556f},    {"abc", std::nullopt},  {"", std::nullopt},
        {"%", std::nullopt},    {"nan", std::nullopt},  {"inf", std::nullopt},
        {"1e40", std::nullopt}, {"0.3x", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> parsed = parse_percent_text(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (parsed) {
            EXPECT_FLOAT_EQ(*parsed, *c.value) << c.text;
        }
    }
    Output output = new_output(1);
    EXPECT_TRUE(set_crop_field_text(output, CropField::Width, "55.6"));
    EXPECT_FLOAT_EQ(output.crop[2], 0.556f);
    const Output before = output;
    // Unreadable text and an infinite value are both refused, and the crop stays as it was.
    EXPECT_FALSE(set_crop_field_text(output, CropField::X, "left"));
    EXPECT_FALSE(set_crop_field(output, CropField::X, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(output, before);
}

TEST(Geometry, TypedPointValuesAreLimitedOrRefusedWithAWord) {
    struct Case {
        Vec2 typed;
        bool moved;
        Vec2 at;
        const char* notice;
    };
    // Centre point of the 3 x 3 mesh, which folds once it passes the right column (x 1).
    const Case cases[] = {
        {{0.6f, 0.5f}, true, {0.6f, 0.5f}, ""},
        {{-999.0f, 0.5f},
         false,
         {0.5f, 0.5f},
         "Point 5 cannot go to (-1.000, 0.500): the mesh would fold there."},
        {{1.5f, 0.5f},
         false,
         {0.5f, 0.5f},
         "Point 5 cannot go to (1.500, 0.500): the mesh would fold there."},
    };
    // Typed values are first limited to -1 to 2, so -999 is reported as -1.000. The centre folds
    // at -1 and at 1.5, so both are refused with a notice. Point numbers in notices start at 1, so
    // index 4 is point 5.
    for (const Case& c : cases) {
        EditorState state;
        Output output = new_output(1);
        EXPECT_EQ(type_control_point(state, output, 4, c.typed), c.moved);
        EXPECT_EQ(output.mesh.points[4].position, c.at);
        EXPECT_EQ(state.notice.value_or(""), c.notice);
    }
    // The axis lock holds drags and nudges, not a typed value.
    {
        EditorState state;
        state.axis = Axis::MoveY;
        Output output = new_output(1);
        EXPECT_TRUE(type_control_point(state, output, 4, {0.6f, 0.5f}));
        EXPECT_EQ(output.mesh.points[4].position, (Vec2{0.6f, 0.5f}));
    }
    // A corner may go beyond the image: 999 is limited to 2 and said so.
    EditorState state;
    Output output = new_output(1);
    // The notice numbers the corner from 1, so index 8 appears as point 9.
    EXPECT_TRUE(type_control_point(state, output, 8, {999.0f, 1.0f}));
    EXPECT_EQ(output.mesh.points[8].position, (Vec2{2.0f, 1.0f}));
    EXPECT_EQ(state.notice.value_or(""),
              "Positions stay within -1 to 2: point 9 set to (2.000, 1.000).");
}

TEST(Geometry, ADensityChangeSaysWhichAddedPointsItDrops) {
    EditorState state;
    Output output = new_output(1);
    ASSERT_TRUE(add_control_point(state, output, {0.3f, 0.6f}));
    ASSERT_TRUE(add_control_point(state, output, {0.7f, 0.3f}));
    // Going to 5 by 3 rebuilds the grid with 15 points, drops both added points and reports their
    // count.
    EXPECT_TRUE(set_density(state, output, 5, 3));
    EXPECT_EQ(output.mesh.points.size(), 15u);
    EXPECT_EQ(state.notice.value_or(""),
              "Mesh density 5 \xc3\x97 3: 2 added points were dropped (Ctrl+Z brings them back).");
    state.notice.reset();
    EXPECT_TRUE(set_density(state, output, 5, 5));
    EXPECT_FALSE(state.notice);  // nothing added, nothing to say
}

}  // namespace
}  // namespace lumivane

namespace lumivane {
namespace {

TEST(ColourMatching, ValuesAreClampedAndBadInputChangesNothing) {
    struct Case {
        const char* what;
        bool (*apply)(Output&);
        bool changed;
        void (*check)(const Output&);
    };
    // Each case applies one setter to a fresh output. Out-of-range values are clamped and count as
    // changes, while a missing channel, NaN or the current value change nothing and return false.
    const Case cases[] = {
        {"gain above its range", [](Output& o) { return set_gain(o, 3.0f); }, true,
         [](const Output& o) { EXPECT_EQ(o.gain, MAX_GAIN); }},
        {"gamma below its range", [](Output& o) { return set_gamma(o, 0.1f); }, true,
         [](const Output& o) { EXPECT_EQ(o.gamma, MIN_GAMMA); }},
        {"a green gain", [](Output& o) { return set_channel_gain(o, 1, 0.8f); }, true,
         [](const Output& o) {
             EXPECT_EQ(o.channel_gain, (std::array<float, 3>{1.0f, 0.8f, 1.0f}));
         }},
        {"a blue black above its range", [](Output& o) { return set_channel_black(o, 2, 0.9f); },
         true,
         [](const Output& o) {
             EXPECT_EQ(o.channel_black, (std::array<float, 3>{0.0f, 0.0f, MAX_CHANNEL_BLACK}));
         }},
        {"a fourth channel", [](Output& o) { return set_channel_black(o, 3, 0.1f); }, false,
         nullptr},
        {"a NaN gain", [](Output& o) { return set_gain(o, std::nanf("")); }, false, nullptr},
        {"the value it already has", [](Output& o) { return set_gamma(o, 1.0f); }, false, nullptr},
    };
    for (const Case& c : cases) {
        Output output = new_output(1);
        const Output before = output;
        EXPECT_EQ(c.apply(output), c.changed) << c.what;
        // For a changed case reset_colour must report a change and bring the output back to a
        // fresh one, so the final comparison covers both kinds of case.
        if (c.check) {
            c.check(output);
            EXPECT_TRUE(reset_colour(output)) << c.what;
        }
        EXPECT_EQ(output, before) << c.what;
    }
}

}  // namespace
TEST(Blending, ChannelLiftsAndTheirSoftnessAreClampedAndTheCommonLiftSetsAllThree) {
    Output output = new_output(1);
    EXPECT_TRUE(set_channel_lift(output, 0, 0.4f));
    EXPECT_TRUE(set_channel_lift(output, 2, 0.03f));
    // Channel 0 is clamped to MAX_BLACK_LIFT, channel 2 is taken as given and channel 1 stays at
    // 0.
    EXPECT_EQ(output.black_lift, (std::array<float, 3>{MAX_BLACK_LIFT, 0.0f, 0.03f}));
    EXPECT_FALSE(set_channel_lift(output, 3, 0.01f));
    EXPECT_FALSE(set_channel_lift(output, 1, std::nanf("")));
    EXPECT_TRUE(set_lift_softness(output, 0.9f));
    EXPECT_EQ(output.black_lift_softness, MAX_BLACK_LIFT_SOFTNESS);
    // Setting softness to the value it already holds reports no change.
    EXPECT_FALSE(set_lift_softness(output, MAX_BLACK_LIFT_SOFTNESS));
    // The common offset overwrites all three channel lifts.
    EXPECT_TRUE(set_black_offset(output, 0.07f));
    EXPECT_EQ(output.black_lift, (std::array<float, 3>{0.07f, 0.07f, 0.07f}));
}

TEST(MaskStyles, ActOnTheSelectedBoundaryAndAPlainEndIsDropped) {
    EditorState state;
    Output output = new_output(1);
    output.boundaries.push_back({{0.2f, 0.2f}, {0.4f, 0.2f}, {0.3f, 0.4f}});
    // With the default control-point selection, styling acts on boundary 0; a mask-point selection
    // in boundary 1 moves it there.
    EXPECT_EQ(styled_boundary(state, output), 0u);
    state.selection = {HandleKind::MaskPoint, 1, 2};
    ASSERT_EQ(styled_boundary(state, output), 1u);
    EXPECT_TRUE(set_boundary_invert(output, 1, true));
    EXPECT_TRUE(set_boundary_feather(output, 1, 1000.0f));
    // Styles are stored by boundary index, so styling boundary 1 also stores a plain entry for
    // boundary 0. The feather of 1000 is clamped to MAX_MASK_FEATHER.
    EXPECT_EQ(output.boundary_styles, (std::vector<BoundaryStyle>{{}, {MAX_MASK_FEATHER, true}}));
    EXPECT_FALSE(set_boundary_feather(output, 2, 5.0f));  // no third boundary
    EXPECT_FALSE(set_boundary_feather(output, 1, std::nanf("")));
    // Back to plain, the project equals one never styled.
    EXPECT_TRUE(set_boundary_feather(output, 1, 0.0f));
    EXPECT_TRUE(set_boundary_invert(output, 1, false));
    // Once boundary 1 is plain again, the plain entries are dropped and the vector is left empty.
    EXPECT_TRUE(output.boundary_styles.empty());
    // A new boundary or the full frame starts plain.
    set_boundary_feather(output, 0, 4.0f);
    // Boundary 0 is styled again just before, and the full-frame reset empties the styles once
    // more.
    reset_to_full_frame(state, output);
    EXPECT_TRUE(output.boundary_styles.empty());
}

}  // namespace lumivane
