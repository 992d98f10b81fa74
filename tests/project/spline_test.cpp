/*
 * Exercises Curved meshes. solve_warp_spline fits a warp from each control point's uv to its
 * position, and evaluate and evaluate_all sample that warp. curved_mesh turns it into a dense 65 x
 * 65 Linear mesh that also carries the control points. map_point converts between uv and position,
 * and the editing calls (move_point, move_group, insert_point and change_density) keep a mesh
 * Curved and refuse edits that fold it. boundary_point and flatten_boundaries sample straight or
 * curved mask edges. The helpers build small 3 x 3 meshes so the expected counts can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane {
namespace {

Mesh curved_grid3() {
    // The regular lattice, marked Curved so every call below takes the spline path instead of
    // straight interpolation.
    Mesh mesh = regular_grid(3, 3);
    mesh.interpolation = Interpolation::Curved;
    return mesh;
}

// A gently bent 3 x 3 Curved mesh: the middle row sags.
Mesh bent_grid3() {
    Mesh mesh = curved_grid3();
    // Adding to y moves the three middle-row points down by 0.05, while the top and bottom rows
    // stay where they were.
    for (std::size_t i : {3, 4, 5})
        mesh.points[i].position.y += 0.05f;
    return mesh;
}

// Written as !(x > 0) so that a zero orientation (a degenerate triangle) or a NaN fails as well as
// a negative one; a triangle must turn the same way in both position and uv.
bool all_triangles_positive(const Mesh& mesh) {
    for (const Triangle& t : mesh.triangles) {
        const Vertex& a = mesh.points[t[0]];
        const Vertex& b = mesh.points[t[1]];
        const Vertex& c = mesh.points[t[2]];
        if (!(orientation(a.position, b.position, c.position) > 0) ||
            !(orientation(a.uv, b.uv, c.uv) > 0))
            return false;
    }
    return true;
}

TEST(WarpSpline, ReproducesTheIdentity) {
    const std::optional<WarpSpline> spline = solve_warp_spline(curved_grid3());
    ASSERT_TRUE(spline);
    // On an identity mesh the non-affine weights vanish and only the affine terms carry the map.
    for (const Vec2d& w : spline->weights) {
        EXPECT_NEAR(w.x, 0.0, 1e-9);
        EXPECT_NEAR(w.y, 0.0, 1e-9);
    }
    const Vec2 at = evaluate(*spline, {0.37f, 0.81f});
    EXPECT_NEAR(at.x, 0.37f, 1e-6f);
    EXPECT_NEAR(at.y, 0.81f, 1e-6f);

    const std::optional<Mesh> dense = curved_mesh(curved_grid3());
    ASSERT_TRUE(dense);
    EXPECT_EQ(dense->points.size(), 4225u);  // 0, 0.5 and 1 are already dense vertices
    // 4225 is 65 x 65 vertices and 8192 is 64 x 64 cells with two triangles each.
    EXPECT_EQ(dense->triangles.size(), 8192u);
    EXPECT_EQ(dense->grid, (std::array<std::uint64_t, 2>{65, 65}));
    // The dense result is plain Linear, so it can be drawn without the spline.
    EXPECT_EQ(dense->interpolation, Interpolation::Linear);
    for (const Vertex& v : dense->points) {
        ASSERT_NEAR(v.position.x, v.uv.x, 1e-6f);
        ASSERT_NEAR(v.position.y, v.uv.y, 1e-6f);
    }
    EXPECT_TRUE(all_triangles_positive(*dense));
}

TEST(WarpSpline, PassesThroughEveryControlPoint) {
    Mesh mesh = bent_grid3();
    // An extra control point off the lattice whose position is shifted from its uv by (0.02,
    // -0.03).
    mesh.points.push_back({{0.32f, 0.27f}, {0.3f, 0.3f}});
    mesh.triangles.clear();  // the solve uses the points only
    const std::optional<WarpSpline> spline = solve_warp_spline(mesh);
    ASSERT_TRUE(spline);
    // The spline interpolates, so each control uv must map back onto that control point's own
    // position.
    for (const Vertex& control : mesh.points) {
        const Vec2 at = evaluate(*spline, control.uv);
        EXPECT_NEAR(at.x, control.position.x, 1e-6f);
        EXPECT_NEAR(at.y, control.position.y, 1e-6f);
    }
}

TEST(CurvedMesh, MakesEveryControlPointADenseVertex) {
    struct Case {
        const char* what;
        Vec2 uv;
    };
    // 0.3 is not a multiple of 1/64, so (0.3, 0.3) falls inside a dense triangle, while 0.5 is
    // 32/64, a dense grid line, so (0.3, 0.5) lies on an edge. Splitting one triangle into three,
    // or two triangles into two each, both add one vertex and two triangles, which gives 4226 and
    // 8194.
    const Case cases[] = {{"inside a dense triangle", {0.3f, 0.3f}},
                          {"on a dense edge", {0.3f, 0.5f}}};
    for (const Case& c : cases) {
        Mesh mesh = bent_grid3();
        mesh.points.push_back({{c.uv.x, c.uv.y + 0.02f}, c.uv});
        const std::optional<Mesh> dense = curved_mesh(mesh);
        ASSERT_TRUE(dense) << c.what;
        EXPECT_EQ(dense->points.size(), 4226u) << c.what;
        EXPECT_EQ(dense->triangles.size(), 8194u) << c.what;
        // The control point is appended after the 65 x 65 lattice.
        const Vertex& added = dense->points.back();
        EXPECT_EQ(added.uv, c.uv) << c.what;
        EXPECT_NEAR(added.position.y, c.uv.y + 0.02f, 1e-6f) << c.what;
        EXPECT_TRUE(all_triangles_positive(*dense)) << c.what;
    }
}

TEST(CurvedMesh, TwoPointsWithOneUvCannotBeSolved) {
    Mesh mesh = curved_grid3();
    // This point shares uv (0.5, 0.5) with the centre vertex but not its position. The spline
    // cannot be solved, so every curved call gives up, and render_mesh falls back to the mesh as
    // it stands.
    mesh.points.push_back({{0.6f, 0.6f}, {0.5f, 0.5f}});
    EXPECT_FALSE(solve_warp_spline(mesh));
    EXPECT_FALSE(curved_mesh(mesh));
    EXPECT_FALSE(is_unfolded(mesh));
    EXPECT_EQ(render_mesh(mesh), mesh);
    EXPECT_FALSE(map_point(mesh, {0.5f, 0.5f}, MapDirection::UvToPosition));
    EXPECT_FALSE(map_point(mesh, {0.5f, 0.5f}, MapDirection::PositionToUv));
}

TEST(CurvedMesh, LinearMeshesAreDrawnAsTheyAre) {
    Mesh mesh = regular_grid(3, 3);
    // On a Linear mesh, uv (0.25, 0.25) sits on the diagonal from vertex 0 at (0, 0) to the moved
    // centre at (0.6, 0.5). Halfway along it, x is 0.3.
    ASSERT_TRUE(move_point(mesh, 4, {0.6f, 0.5f}));
    EXPECT_FALSE(solve_warp_spline(mesh));
    EXPECT_FALSE(curved_mesh(mesh));
    EXPECT_EQ(render_mesh(mesh), mesh);
    const std::optional<Vec2> position =
        map_point(mesh, {0.25f, 0.25f}, MapDirection::UvToPosition);
    ASSERT_TRUE(position);
    EXPECT_NEAR(position->x, 0.3f, 1e-6f);
}

TEST(MapPoint, CurvedDirectionsInvertEachOther) {
    const Mesh mesh = bent_grid3();
    const std::optional<Vec2> position = map_point(mesh, {0.3f, 0.6f}, MapDirection::UvToPosition);
    ASSERT_TRUE(position);
    EXPECT_GT(position->y, 0.6f);  // the sag pulls it down
    const std::optional<Vec2> uv = map_point(mesh, *position, MapDirection::PositionToUv);
    ASSERT_TRUE(uv);
    EXPECT_NEAR(uv->x, 0.3f, 1e-4f);
    EXPECT_NEAR(uv->y, 0.6f, 1e-4f);
    // A position outside the unit square has no uv to return.
    EXPECT_FALSE(map_point(mesh, {1.5f, 0.5f}, MapDirection::PositionToUv));
}

TEST(CurvedEditing, InsertLandsOnTheWarpAndKeepsTheMeshCurved) {
    Mesh mesh = bent_grid3();
    const std::optional<Vec2> target = map_point(mesh, {0.3f, 0.3f}, MapDirection::UvToPosition);
    ASSERT_TRUE(target);
    // Inserting at the warped image of (0.3, 0.3) gives the new point index 9, after the nine
    // lattice points, and that uv back.
    const std::optional<std::size_t> n = insert_point(mesh, *target);
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(mesh.interpolation, Interpolation::Curved);
    EXPECT_NEAR(mesh.points[9].uv.x, 0.3f, 1e-4f);
    EXPECT_NEAR(mesh.points[9].uv.y, 0.3f, 1e-4f);
    EXPECT_NEAR(mesh.points[9].position.x, target->x, 1e-4f);
    EXPECT_NEAR(mesh.points[9].position.y, target->y, 1e-4f);
    // Inserting must leave the existing control points where they were.
    EXPECT_EQ(mesh.points[4].position, (Vec2{0.5f, 0.55f}));
    EXPECT_TRUE(is_unfolded(mesh));

    const Mesh before = mesh;
    // A position outside the square is refused, and the mesh must be left exactly as it was.
    EXPECT_FALSE(insert_point(mesh, {1.5f, 0.2f}));
    EXPECT_EQ(mesh, before);
}

TEST(CurvedEditing, RefusesAMoveThatFoldsOnlyTheCurvedSurface) {
    // The control triangles stay positive, but the spline overshoots and folds the dense mesh.
    Mesh mesh = curved_grid3();
    // Moving the centre onto its own position is a baseline that must succeed.
    ASSERT_TRUE(move_point(mesh, 4, {0.5f, 0.5f}));
    const Mesh before = mesh;
    bool refused_curved_only = false;
    // Sweep the centre to the right in steps of 0.02 until a target passes the straight fold check
    // but fails the curved one; the refused curved mesh must then equal the one before the move.
    for (float x = 0.55f; x < 1.0f && !refused_curved_only; x += 0.02f) {
        Mesh linear = mesh;
        linear.interpolation = Interpolation::Linear;
        const bool linear_ok = move_point(linear, 4, {x, 0.5f});
        Mesh curved = mesh;
        const bool curved_ok = move_point(curved, 4, {x, 0.5f});
        if (linear_ok && !curved_ok) {
            refused_curved_only = true;
            EXPECT_EQ(curved, before);
        }
    }
    EXPECT_TRUE(refused_curved_only);
}

TEST(CurvedEditing, MovesHandOutTheWarpTheirFoldCheckSolved) {
    struct Case {
        Vec2 target;
        bool group;
    };
    // The group flag selects move_group on the centre's row; otherwise only the centre point
    // moves.
    for (const Case c :
         {Case{{0.56f, 0.47f}, false}, Case{{0.5f, 0.58f}, true}, Case{{0.97f, 0.5f}, false}}) {
        Mesh plain = bent_grid3();
        Mesh keeping = plain;
        std::optional<CurvedWarp> warp;
        const bool moved = c.group ? move_group(plain, 4, c.target, GroupScope::Row)
                                   : move_point(plain, 4, c.target);
        // These overloads also fill in the warp that their fold check solved.
        const bool kept = c.group ? move_group(keeping, 4, c.target, GroupScope::Row, warp)
                                  : move_point(keeping, 4, c.target, warp);
        EXPECT_EQ(kept, moved);
        EXPECT_EQ(keeping, plain);
        // The warp is filled in exactly when the move succeeds.
        ASSERT_EQ(warp.has_value(), moved);
        if (!moved)
            continue;
        // The warp handed out must match a fresh curved_mesh of the result, and its batched
        // evaluation must match a freshly solved spline exactly, so callers can reuse it without
        // solving again.
        EXPECT_EQ(warp->dense, *curved_mesh(keeping));
        const std::vector<Vec2> uvs = {{0.1f, 0.2f}, {0.77f, 0.31f}, {1.0f, 1.0f}};
        const std::vector<Vec2> batched = evaluate_all(warp->spline, uvs);
        for (std::size_t i = 0; i < uvs.size(); ++i)
            EXPECT_EQ(batched[i], evaluate(*solve_warp_spline(keeping), uvs[i]));
    }
}

TEST(CurvedEditing, DensityChangeSamplesTheSpline) {
    Mesh mesh = bent_grid3();
    const std::optional<WarpSpline> spline = solve_warp_spline(mesh);
    ASSERT_TRUE(spline);
    // The 5 x 5 lattice is sampled from the spline of the old 3 x 3 mesh, compared exactly below,
    // and the mesh stays Curved.
    ASSERT_TRUE(change_density(mesh, 5, 5));
    EXPECT_EQ(mesh.interpolation, Interpolation::Curved);
    EXPECT_EQ(mesh.grid, (std::array<std::uint64_t, 2>{5, 5}));
    for (const Vertex& v : mesh.points)
        EXPECT_EQ(v.position, evaluate(*spline, v.uv));
}

TEST(BoundaryPoint, StartsEachEdgeAtItsPointAndStaysInTheUnitSquare) {
    const Polygon frame = full_frame_boundary();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // At t = 0 both the curved and the straight edge start at point i.
        EXPECT_EQ(boundary_point(frame, i, 0.0f, true), frame[i]) << i;
        EXPECT_EQ(boundary_point(frame, i, 0.0f, false), frame[i]) << i;
    }
    // The curve through the corners of the square bulges outwards and is clamped onto the border.
    const Polygon square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Vec2 top = boundary_point(square, 0, 0.5f, true);
    EXPECT_EQ(top.y, 0.0f);
    EXPECT_NEAR(top.x, 0.5f, 1e-6f);
    const Vec2 linear = boundary_point(square, 3, 0.25f, false);  // from (0, 1) back to (0, 0)
    // A quarter of the way from (0, 1) to (0, 0) gives y = 1 - 0.25 = 0.75.
    EXPECT_EQ(linear, (Vec2{0.0f, 0.75f}));
}

TEST(BoundaryPoint, CurvedEdgesBendThroughInnerPoints) {
    const Polygon diamond = {{0.5f, 0.2f}, {0.8f, 0.5f}, {0.5f, 0.8f}, {0.2f, 0.5f}};
    const Vec2 middle = boundary_point(diamond, 0, 0.5f, true);
    // Halfway between (0.5, 0.2) and (0.8, 0.5) the curve lies outside the straight edge.
    EXPECT_GT(middle.x, 0.65f);
    EXPECT_LT(middle.y, 0.35f);
}

TEST(FlattenBoundaries, CurvedEdgesBecomeThirtyTwoPointsEach) {
    Output output = new_output(1);
    // A second, triangular boundary is added next to the full frame.
    output.boundaries.push_back({{0.1f, 0.1f}, {0.4f, 0.1f}, {0.2f, 0.3f}});
    const std::vector<Polygon> linear = flatten_boundaries(output);
    // In Linear mask mode the polygons come back unchanged.
    EXPECT_EQ(linear, output.boundaries);

    output.mask_interpolation = Interpolation::Curved;
    const std::vector<Polygon> curved = flatten_boundaries(output);
    ASSERT_EQ(curved.size(), 2u);
    // 256 is 8 edges x 32 samples, and 96 is 3 edges x 32.
    EXPECT_EQ(curved[0].size(), 256u);
    EXPECT_EQ(curved[1].size(), 96u);
    // Sample 32 starts edge 1, which is polygon point 1, and sample 17 lies on edge 0 at t =
    // 17/32.
    EXPECT_EQ(curved[1][32], output.boundaries[1][1]);
    EXPECT_EQ(curved[1][17], boundary_point(output.boundaries[1], 0, 17.0f / 32.0f, true));
}

}  // namespace
}  // namespace lumivane
