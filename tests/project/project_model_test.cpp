/*
 * Checks the project model's defaults and helpers. It covers the fields and identity 3 x 3 mesh
 * that new_output fills in, the single output of new_project, and the point order of
 * full_frame_boundary. It also covers the free-id search of next_output_id, value equality across
 * nested fields, floats and shared blend maps, and the strict match that is_full_frame_only
 * applies to a boundary list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "project/mesh.h"
#include "project/blend_map.h"
#include "project/project.h"

namespace lumivane {
namespace {

TEST(ProjectModel, NewOutputHasEveryDefault) {
    // The id is also put into the default name, so id 7 becomes "Projector 7".
    const Output output = new_output(7);
    EXPECT_EQ(output.id, 7u);
    EXPECT_EQ(output.name, "Projector 7");
    EXPECT_FALSE(output.display.has_value());
    EXPECT_TRUE(output.enabled);
    // The crop runs from (0, 0) to (1, 1), which is the whole unit square, while all four edge
    // values start at zero.
    EXPECT_EQ(output.crop, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(output.edges, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(output.curve, 1.0f);
    EXPECT_EQ(output.black_lift[0], 0.0f);
    EXPECT_TRUE(output.mask_enabled);
    EXPECT_EQ(output.mask_interpolation, Interpolation::Linear);
    // A fresh output holds exactly one boundary, the full-frame polygon, so no custom mask is in
    // effect.
    EXPECT_TRUE(is_full_frame_only(output.boundaries));

    const Mesh& mesh = output.mesh;
    // Points are stored row by row from the top, a step of 0.5 apart, and each uv equals its
    // position, so the mesh starts as the identity.
    const std::vector<Vec2> expected_points = {
        {0, 0}, {0.5f, 0}, {1, 0}, {0, 0.5f}, {0.5f, 0.5f}, {1, 0.5f}, {0, 1}, {0.5f, 1}, {1, 1}};
    ASSERT_EQ(mesh.points.size(), expected_points.size());
    for (std::size_t i = 0; i < expected_points.size(); ++i) {
        EXPECT_EQ(mesh.points[i].position, expected_points[i]) << i;
        EXPECT_EQ(mesh.points[i].uv, expected_points[i]) << i;
    }
    // Each cell is split along its top-left to bottom-right diagonal; the cell with corners 0, 1,
    // 3 and 4 becomes {0, 1, 4} and {0, 4, 3}, and the four cells give eight triangles.
    const std::vector<Triangle> expected_triangles = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},
                                                      {3, 4, 7}, {3, 7, 6}, {4, 5, 8}, {4, 8, 7}};
    EXPECT_EQ(mesh.triangles, expected_triangles);
    EXPECT_EQ(mesh.grid, (std::array<std::uint64_t, 2>{3, 3}));
    EXPECT_EQ(mesh.interpolation, Interpolation::Linear);
}

TEST(ProjectModel, NewProjectHasOneOutputWithIdOne) {
    const Project project = new_project();
    // A new project carries the current format version 2.
    EXPECT_EQ(project.version, 2u);
    ASSERT_EQ(project.outputs.size(), 1u);
    EXPECT_EQ(project.outputs[0].id, 1u);
    EXPECT_EQ(project.outputs[0].name, "Projector 1");
}

TEST(ProjectModel, FullFrameBoundaryRunsClockwiseFromTopLeft) {
    // Eight points, the corners and the edge midpoints: along the top from (0, 0), down the right
    // side, back along the bottom, then up the left side.
    const Polygon expected = {{0, 0}, {0.5f, 0}, {1, 0}, {1, 0.5f},
                              {1, 1}, {0.5f, 1}, {0, 1}, {0, 0.5f}};
    EXPECT_EQ(full_frame_boundary(), expected);
}

TEST(ProjectModel, NextOutputIdIsTheSmallestFreeId) {
    struct Case {
        std::vector<std::uint64_t> ids;
        std::optional<std::uint64_t> expected;
    };
    // The gap cases give the lowest unused id: 3 fills the hole in 1, 2, 4, and 1 is free when
    // only 2 and 3 are taken. Both sixteen-output cases return nothing even though the second
    // leaves 1 free, so the count of outputs caps the result, not just the ids in use.
    const std::vector<Case> cases = {
        {{1, 2, 4}, 3},
        {{2, 3}, 1},
        {{1}, 2},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, std::nullopt},
        {{3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33}, std::nullopt},
    };
    for (const Case& c : cases) {
        Project project;
        for (std::uint64_t id : c.ids)
            project.outputs.push_back(new_output(id));
        EXPECT_EQ(next_output_id(project), c.expected) << c.ids.size() << " outputs";
    }
}

TEST(ProjectModel, EqualityComparesEveryFieldByValue) {
    const Project original = new_project();
    Project copy = original;
    EXPECT_EQ(copy, original);

    // Boundary point 3 is (1, 0.5); moving its x to 0.99 must be noticed deep inside the nested
    // vectors.
    copy.outputs[0].boundaries[0][3].x = 0.99f;
    EXPECT_NE(copy, original);

    copy = original;
    // Point 4 is the centre vertex; only its uv changes, so positions and uvs are compared
    // separately.
    copy.outputs[0].mesh.points[4].uv.y = 0.25f;
    EXPECT_NE(copy, original);

    copy = original;
    // An empty display and a set one must differ.
    copy.outputs[0].display = "DISPLAY2";
    EXPECT_NE(copy, original);

    // Zeros of either sign are the same value; a NaN is never equal, not even to itself.
    copy = original;
    copy.outputs[0].black_lift.fill(-0.0f);
    EXPECT_EQ(copy, original);
    copy.outputs[0].curve = std::nanf("");
    // Both projects hold the same NaN curve yet compare unequal, which together with the signed
    // zeros above shows floats are compared with ==, not by their bits.
    const Project nan_copy = copy;
    EXPECT_NE(nan_copy, copy);
}

// A copy (an undo step) shares the map's values; equality looks at the values, shared or not.
TEST(ProjectModel, BlendMapsAreSharedByCopiesAndComparedByContent) {
    Project original = new_project();
    // A 2 x 2 map with four values; make_blend_map takes the width, the height and the values in
    // that order.
    original.outputs[0].blend_map = make_blend_map(2, 2, {0, 100, 200, 65535});
    const Project copy = original;
    EXPECT_EQ(copy.outputs[0].blend_map->values, original.outputs[0].blend_map->values);

    Project separate = new_project();
    separate.outputs[0].blend_map = make_blend_map(2, 2, {0, 100, 200, 65535});
    EXPECT_EQ(separate, original);
    separate.outputs[0].blend_map = make_blend_map(2, 2, {0, 100, 201, 65535});
    EXPECT_NE(separate, original);
    // The values are the same but the shape is 4 x 1, so the dimensions are part of the
    // comparison.
    separate.outputs[0].blend_map = make_blend_map(4, 1, {0, 100, 200, 65535});
    EXPECT_NE(separate, original);
    // Having no map differs from having one.
    separate.outputs[0].blend_map.reset();
    EXPECT_NE(separate, original);
}

TEST(ProjectModel, ReorderedFullFrameBoundaryCountsAsACustomMask) {
    Polygon rotated = full_frame_boundary();
    // Rotating by one starts the same eight points at (0.5, 0); the shape is unchanged, but the
    // check depends on the order of the points.
    std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
    EXPECT_FALSE(is_full_frame_only({rotated}));
    // Two full frames and an empty list both fail, so only a list holding exactly one full-frame
    // polygon in its canonical order counts.
    EXPECT_FALSE(is_full_frame_only({full_frame_boundary(), full_frame_boundary()}));
    EXPECT_FALSE(is_full_frame_only({}));
    EXPECT_TRUE(is_full_frame_only({full_frame_boundary()}));
}

}  // namespace
}  // namespace lumivane
