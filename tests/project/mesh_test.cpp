/*
 * Exercises the warp mesh operations on small grids: regular_grid builds the starting mesh,
 * is_unfolded decides whether a mesh is acceptable, and move_point, move_group, insert_point and
 * change_density edit a mesh in place and report success. Each refusal case keeps a copy taken
 * beforehand and compares the whole mesh with it, so a failed edit must leave points, triangles
 * and grid exactly as they were. next_density and locate are checked on their own against tables
 * and traced values. Every test starts from a fresh grid, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane {
namespace {

// A 3 x 3 grid: nine points numbered row by row, eight triangles, and positions equal to uv on the
// unit square until a test moves them.
Mesh grid3() {
    return regular_grid(3, 3);
}

TEST(RegularGrid, BuildsPointsRowByRowAndTwoTrianglesPerCell) {
    // The point index is row times columns plus column, so in a 2 x 2 grid index 1 is (1, 0) and
    // index 2 starts the second row at uv (0, 1); the single cell is cut along the diagonal from
    // point 0 to point 3.
    const Mesh mesh = regular_grid(2, 2);
    ASSERT_EQ(mesh.points.size(), 4u);
    EXPECT_EQ(mesh.points[1].position, (Vec2{1, 0}));
    EXPECT_EQ(mesh.points[2].uv, (Vec2{0, 1}));
    EXPECT_EQ(mesh.triangles, (std::vector<Triangle>{{0, 1, 3}, {0, 3, 2}}));

    const Mesh wide = regular_grid(5, 3);
    EXPECT_EQ(wide.grid, (std::array<std::uint64_t, 2>{5, 3}));
    ASSERT_EQ(wide.points.size(), 15u);
    // Index 7 in a 5 x 3 grid is row 1, column 2, so its uv is (2 / 4, 1 / 2) = (0.5, 0.5).
    EXPECT_EQ(wide.points[7].uv, (Vec2{0.5f, 0.5f}));
    // Four cells across and two down give eight cells, two triangles each.
    ASSERT_EQ(wide.triangles.size(), 16u);
    // Each cell gives (top-left, top-right, bottom-right) and then (top-left, bottom-right,
    // bottom-left): triangle 2 is the first of cell 1, with corners 1, 2 and 2 + 5; triangle 9 is
    // the second of cell 4, whose top-left is point 5.
    EXPECT_EQ(wide.triangles[2], (Triangle{1, 2, 7}));
    EXPECT_EQ(wide.triangles[9], (Triangle{5, 11, 10}));
    EXPECT_TRUE(is_unfolded(wide));
}

TEST(IsUnfolded, RefusesNegativeOrThinTrianglesInEitherSpace) {
    EXPECT_TRUE(is_unfolded(grid3()));

    Mesh reversed = grid3();
    // Swapping two corners reverses the winding of triangle 3, so its orientation turns negative.
    std::swap(reversed.triangles[3][1], reversed.triangles[3][2]);
    EXPECT_FALSE(is_unfolded(reversed));

    Mesh folded_uv = grid3();
    // Only the centre's uv moves, past the right column at u = 1, so positions stay valid and the
    // fold exists in uv space alone.
    folded_uv.points[4].uv = {1.2f, 0.5f};
    EXPECT_FALSE(is_unfolded(folded_uv));

    // Orientation must exceed 1e-7, not merely be positive.
    Mesh thin = regular_grid(2, 2);
    // Scaled by 1e-4, each triangle's edge cross product is about (1e-4)² = 1e-8: positive, yet
    // small enough to fail the threshold.
    for (Vertex& v : thin.points)
        v.position = {v.position.x * 1e-4f, v.position.y * 1e-4f};
    EXPECT_FALSE(is_unfolded(thin));
}

TEST(MovePoint, ClampsToTheAllowedRange) {
    Mesh mesh = grid3();
    // The request (5, -3) lands at (2, -1), so positions are held to -1 to 2 on each axis; the uv
    // is not touched.
    ASSERT_TRUE(move_point(mesh, 2, {5, -3}));
    EXPECT_EQ(mesh.points[2].position, (Vec2{2, -1}));
    EXPECT_EQ(mesh.points[2].uv, (Vec2{1, 0}));
}

TEST(MovePoint, RefusesAFoldAndLeavesTheMeshAsItWas) {
    Mesh mesh = grid3();
    ASSERT_TRUE(move_point(mesh, 0, {0.1f, 0.1f}));
    const Mesh before = mesh;
    // Point 0 at (0.7, 0.7) passes the centre point at (0.5, 0.5) and turns the triangles around
    // it over; an index past the nine points is refused the same way.
    EXPECT_FALSE(move_point(mesh, 0, {0.7f, 0.7f}));  // across the centre point
    EXPECT_EQ(mesh, before);
    EXPECT_FALSE(move_point(mesh, 99, {0.5f, 0.5f}));
    EXPECT_EQ(mesh, before);
}

TEST(MoveGroup, MovesTheRowColumnOrAllByTheSameDelta) {
    Mesh mesh = grid3();
    const std::optional<std::size_t> inserted =
        insert_point(mesh, {0.25f, 0.5f});  // on the middle row
    ASSERT_TRUE(inserted);
    // Point 4 goes from (0.5, 0.5) to (0.5, 0.6). Every point of its row takes that delta of (0,
    // 0.1), the inserted one included, while point 1 in the top row stays put.
    ASSERT_TRUE(move_group(mesh, 4, {0.5f, 0.6f}, GroupScope::Row));
    for (std::size_t i : {std::size_t{3}, std::size_t{4}, std::size_t{5}, *inserted}) {
        EXPECT_FLOAT_EQ(mesh.points[i].position.y, 0.6f) << i;
    }
    EXPECT_EQ(mesh.points[1].position, (Vec2{0.5f, 0}));

    // Point 0 goes from x 0 to x -0.1, and points 3 and 6 in the same column take the same shift;
    // point 1 in the next column keeps x 0.5.
    ASSERT_TRUE(move_group(mesh, 0, {-0.1f, 0}, GroupScope::Column));
    EXPECT_FLOAT_EQ(mesh.points[6].position.x, -0.1f);
    EXPECT_FLOAT_EQ(mesh.points[3].position.x, -0.1f);
    EXPECT_FLOAT_EQ(mesh.points[1].position.x, 0.5f);

    // A delta that pushes everything past the range clamps each point: the mesh collapses and is
    // refused.
    const Mesh before = mesh;
    EXPECT_FALSE(move_group(mesh, 0, {10, 10}, GroupScope::All));
    EXPECT_EQ(mesh, before);
    // Point 8 goes from (1, 1) to (1.2, 1.2), so every point moves by 0.2 and point 0 moves from x
    // -0.1 to 0.1.
    ASSERT_TRUE(move_group(mesh, 8, {1.2f, 1.2f}, GroupScope::All));
    EXPECT_NEAR(mesh.points[0].position.x, 0.1f, 1e-6f);
}

TEST(MoveGroup, RefusesAFold) {
    Mesh mesh = grid3();
    const Mesh before = mesh;
    EXPECT_FALSE(
        move_group(mesh, 3, {0.9f, 0.5f}, GroupScope::Column));  // left column past the middle
    EXPECT_EQ(mesh, before);
}

TEST(InsertPoint, InsideATriangleAddsOnePointAndTwoTriangles) {
    Mesh mesh = grid3();
    // The new point takes index 9, with a uv equal to its position on this unwarped grid. Triangle
    // 0 is replaced in place by (0, 1, 9) and the other two pieces are appended, giving 8 + 2 =
    // 10.
    const std::optional<std::size_t> n =
        insert_point(mesh, {0.3f, 0.1f});  // inside triangle (0, 1, 4)
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(mesh.points[9].position, (Vec2{0.3f, 0.1f}));
    EXPECT_NEAR(mesh.points[9].uv.x, 0.3f, 1e-6f);
    EXPECT_NEAR(mesh.points[9].uv.y, 0.1f, 1e-6f);
    ASSERT_EQ(mesh.triangles.size(), 10u);
    EXPECT_EQ(mesh.triangles[0], (Triangle{0, 1, 9}));
    EXPECT_EQ(mesh.triangles[8], (Triangle{1, 4, 9}));
    EXPECT_EQ(mesh.triangles[9], (Triangle{4, 0, 9}));
    EXPECT_EQ(mesh.grid, (std::array<std::uint64_t, 2>{3, 3}));
    EXPECT_TRUE(is_unfolded(mesh));
}

TEST(InsertPoint, OnASharedEdgeSplitsBothNeighbours) {
    Mesh mesh = grid3();
    // The diagonal 0-4 is shared by triangles 0 (0, 1, 4) and 1 (0, 4, 3).
    const std::optional<std::size_t> n = insert_point(mesh, {0.2f, 0.2f});
    // Both triangles on the edge are replaced in place and each gets one appended piece, so 8 - 2
    // + 4 = 10.
    ASSERT_EQ(n, 9u);
    EXPECT_NEAR(mesh.points[9].uv.x, 0.2f, 1e-6f);
    ASSERT_EQ(mesh.triangles.size(), 10u);
    EXPECT_EQ(mesh.triangles[0], (Triangle{4, 9, 1}));
    EXPECT_EQ(mesh.triangles[1], (Triangle{0, 9, 3}));
    EXPECT_EQ(mesh.triangles[8], (Triangle{9, 0, 1}));
    EXPECT_EQ(mesh.triangles[9], (Triangle{9, 4, 3}));
    EXPECT_TRUE(is_unfolded(mesh));

    // The outer border has one neighbour only.
    Mesh border = grid3();
    // The point lies on edge 0-1 of triangle 0 only, so one split adds one triangle: 8 + 1 = 9.
    ASSERT_TRUE(insert_point(border, {0.25f, 0}));
    EXPECT_EQ(border.triangles.size(), 9u);
    EXPECT_TRUE(is_unfolded(border));
}

TEST(InsertPoint, RefusalsLeaveTheMeshUnchanged) {
    struct Case {
        const char* what;
        Vec2 p;
    };
    const Case cases[] = {
        {"on a grid vertex", {0.5f, 0.5f}},
        {"next to a corner along an edge", {0.5f + 1e-6f, 0.0f}},
        {"outside the mesh", {1.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        Mesh mesh = grid3();
        EXPECT_FALSE(insert_point(mesh, c.p)) << c.what;
        EXPECT_EQ(mesh, grid3()) << c.what;
    }
}

TEST(InsertPoint, StopsAtThePointLimit) {
    Mesh mesh = regular_grid(16, 16);
    // A 16 x 16 grid already holds MAX_MESH_POINTS points, so any insertion is refused.
    ASSERT_EQ(mesh.points.size(), MAX_MESH_POINTS);
    const Mesh before = mesh;
    EXPECT_FALSE(insert_point(mesh, {0.01f, 0.02f}));
    EXPECT_EQ(mesh, before);

    Mesh small = grid3();
    // The third argument replaces the point limit. grid3's nine points already reach 9, while
    // NO_POINT_LIMIT lets the same insertion through.
    EXPECT_FALSE(insert_point(small, {0.3f, 0.1f}, 9));
    EXPECT_TRUE(insert_point(small, {0.3f, 0.1f}, NO_POINT_LIMIT));
}

TEST(InsertPoint, StopsAtTheTriangleLimit) {
    // Stacked copies of one triangle share every edge: an edge insertion would split all of them.
    Mesh mesh = regular_grid(2, 2);
    mesh.triangles.assign(MAX_MESH_TRIANGLES - 2, Triangle{0, 1, 3});
    const Mesh before = mesh;
    // Every copy shares edge 0-1, so a split on it would add one triangle per copy and pass the
    // limit.
    EXPECT_FALSE(insert_point(mesh, {0.5f, 0.0f}));
    EXPECT_EQ(mesh, before);
    EXPECT_TRUE(insert_point(mesh, {0.6f, 0.2f}));  // inside: two more triangles still fit
    EXPECT_EQ(mesh.triangles.size(), MAX_MESH_TRIANGLES);
}

TEST(ChangeDensity, KeepsAnUntouchedGridRegular) {
    Mesh mesh = grid3();
    ASSERT_TRUE(change_density(mesh, 5, 3));
    EXPECT_EQ(mesh, regular_grid(5, 3));
}

TEST(ChangeDensity, NewPointsFollowTheOldTriangles) {
    Mesh mesh = grid3();
    // Moving the centre and inserting a point give the old triangles a shape that the resampled
    // points must follow.
    ASSERT_TRUE(move_point(mesh, 4, {0.6f, 0.55f}));
    ASSERT_TRUE(insert_point(mesh, {0.8f, 0.2f}));
    ASSERT_TRUE(change_density(mesh, 5, 5));
    ASSERT_EQ(mesh.points.size(), 25u);  // the inserted point is dropped
    EXPECT_EQ(mesh.interpolation, Interpolation::Linear);
    // uv (0.25, 0.25) is the middle of the old diagonal 0-4; uv (0.75, 0.5) the middle of edge 4-5.
    EXPECT_NEAR(mesh.points[6].position.x, 0.3f, 1e-6f);
    EXPECT_NEAR(mesh.points[6].position.y, 0.275f, 1e-6f);
    // Point 13, at uv (0.75, 0.5), lies halfway between point 4 at (0.6, 0.55) and point 5 at (1,
    // 0.5).
    EXPECT_NEAR(mesh.points[13].position.x, 0.8f, 1e-6f);
    EXPECT_NEAR(mesh.points[13].position.y, 0.525f, 1e-6f);
    // Point 12, at uv (0.5, 0.5), is the old centre, so it keeps the moved position exactly.
    EXPECT_EQ(mesh.points[12].position, (Vec2{0.6f, 0.55f}));
}

TEST(ChangeDensity, RefusesAGridThatWouldBeTooThin) {
    Mesh mesh = grid3();
    // At this size the 3 x 3 cells, 0.5e-3 wide, still pass. A 16 x 16 grid over the same extent
    // has cells 1e-3 / 15 wide, about 7.5 times smaller per side, and its triangles fall below the
    // orientation threshold.
    for (Vertex& v : mesh.points)
        v.position = {v.uv.x * 1e-3f, v.uv.y * 1e-3f};
    ASSERT_TRUE(is_unfolded(mesh));
    const Mesh before = mesh;
    EXPECT_FALSE(change_density(mesh, 16, 16));
    EXPECT_EQ(mesh, before);
}

TEST(ChangeDensity, RefusesACurvedWarpThatOvershootsThePositionRange) {
    // The grid squeezed against the right end of the range with its centre pulled right: the
    // spline bulges past x = 2 near the right edge, where a 5 x 5 grid puts points.
    Mesh mesh = grid3();
    // Positions span x 1 to 2, the top of the range, before the centre is pushed further right.
    for (Vertex& vertex : mesh.points)
        vertex.position = {1.0f + vertex.uv.x, vertex.uv.y};
    mesh.points[4].position.x += 0.2f;
    mesh.interpolation = Interpolation::Curved;
    ASSERT_TRUE(is_unfolded(mesh));
    const std::optional<WarpSpline> spline = solve_warp_spline(mesh);
    ASSERT_TRUE(spline);
    const Mesh denser = regular_grid(5, 5);
    ASSERT_TRUE(std::any_of(denser.points.begin(), denser.points.end(),
                            [&](const Vertex& v) { return evaluate(*spline, v.uv).x > 2.0f; }));

    const Mesh before = mesh;
    // A Curved mesh resamples through its spline, so the points past x = 2 found above make the
    // change fail.
    EXPECT_FALSE(change_density(mesh, 5, 5));
    EXPECT_EQ(mesh, before);
}

TEST(NextDensity, DoublesOrHalvesTheCells) {
    struct Case {
        std::uint64_t value;
        bool up;
        std::uint64_t expected;
    };
    // The value counts points per side, so cells are value - 1. Going up doubles the cells (4
    // points, 3 cells, 6 cells, 7 points) and stops at 16. Going down halves them rounding up (15
    // cells to 8, giving 9; 3 cells to 2, giving 3) and stops at 2.
    const Case cases[] = {{2, true, 3},   {3, true, 5},  {5, true, 9},   {9, true, 16},
                          {16, true, 16}, {4, true, 7},  {16, false, 9}, {9, false, 5},
                          {5, false, 3},  {3, false, 2}, {2, false, 2},  {4, false, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(next_density(c.value, c.up), c.expected) << c.value << (c.up ? " up" : " down");
}

TEST(Locate, MapsThroughTheFirstContainingTriangle) {
    Mesh mesh = grid3();
    ASSERT_TRUE(move_point(mesh, 4, {0.6f, 0.5f}));
    // The centre now sits at position (0.6, 0.5), so looking up that position returns its uv (0.5,
    // 0.5).
    const std::optional<Vec2> uv = locate(mesh, {0.6f, 0.5f}, Space::Position);
    ASSERT_TRUE(uv);
    EXPECT_NEAR(uv->x, 0.5f, 1e-6f);
    EXPECT_NEAR(uv->y, 0.5f, 1e-6f);
    // uv (0.25, 0.25) is halfway along diagonal 0-4, from (0, 0) to (0.6, 0.5), which gives
    // position (0.3, 0.25).
    const std::optional<Vec2> position = locate(mesh, {0.25f, 0.25f}, Space::Uv);
    ASSERT_TRUE(position);
    EXPECT_NEAR(position->x, 0.3f, 1e-6f);
    EXPECT_NEAR(position->y, 0.25f, 1e-6f);
    EXPECT_FALSE(locate(mesh, {-0.5f, 0.5f}, Space::Position));
    EXPECT_FALSE(locate(mesh, {0.5f, 1.01f}, Space::Uv));
}

}  // namespace
}  // namespace lumivane
