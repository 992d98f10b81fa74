/*
 * Checks Perspective interpolation, under which each grid cell maps by the homography of its four
 * corners instead of by its two triangles. map_point is compared in both directions with
 * reference::perspective_uv. render_mesh together with clip_weights must reproduce the same
 * homography through perspective-correct interpolation. Edits and resampling must keep every cell
 * a convex quad. keystone and warps supply the warped meshes the tests run on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "project/mesh.h"
#include "project/perspective.h"
#include "project/spline.h"
#include "support/reference_perspective.h"

namespace lumivane {
namespace {

// A regular grid switched to Perspective and otherwise left as regular_grid builds it.
Mesh perspective_grid(std::uint64_t columns, std::uint64_t rows) {
    Mesh mesh = regular_grid(columns, rows);
    mesh.interpolation = Interpolation::Perspective;
    return mesh;
}

// The classic keystone: a 2 x 2 mesh whose top edge is pulled in and whose bottom-right corner
// drops.
Mesh keystone() {
    // Point 2, the bottom-left corner, stays at (0, 1).
    Mesh mesh = perspective_grid(2, 2);
    mesh.points[0].position = {0.2f, 0.05f};
    mesh.points[1].position = {0.75f, 0.1f};
    mesh.points[3].position = {1.0f, 0.95f};
    return mesh;
}

struct Warp {
    const char* what;
    Mesh mesh;
};

std::vector<Warp> warps() {
    // The three warps differ in cell count and reach outside the unit square: point 8 sits at y
    // 1.05, and the 5 x 2 grid spans x -0.2 to 1.3.
    Mesh inner = perspective_grid(3, 3);
    inner.points[4].position = {0.62f, 0.4f};
    inner.points[8].position = {0.9f, 1.05f};
    Mesh wide = perspective_grid(5, 2);
    wide.points[0].position = {-0.2f, 0.1f};
    wide.points[9].position = {1.3f, 0.8f};
    return {{"2 x 2 keystone", keystone()},
            {"3 x 3 with its centre moved", inner},
            {"5 x 2 off the display", wide}};
}

float distance(Vec2 a, Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(Perspective, EachCellMapsByTheHomographyOfItsCorners) {
    for (const Warp& warp : warps()) {
        ASSERT_TRUE(is_unfolded(warp.mesh)) << warp.what;
        int checked = 0;
        for (int i = 0; i <= 20; ++i) {
            // x runs from about -0.17 to 1.25 and y from about 0.02 to 0.99, so the samples also
            // cover the parts of the 5 x 2 warp beyond both display edges.
            for (int k = 0; k <= 20; ++k) {
                // Off the cell borders, where neighbouring cells' homographies need not agree.
                const Vec2 p{-0.2f + 1.5f * (static_cast<float>(k) + 0.37f) / 21.0f,
                             (static_cast<float>(i) + 0.41f) / 21.0f};
                const std::optional<Vec2> expected = reference::perspective_uv(warp.mesh, p);
                const std::optional<Vec2> uv = map_point(warp.mesh, p, MapDirection::PositionToUv);
                // Only samples that the reference places inside the mesh are checked; map_point's
                // answer for the others is not looked at.
                if (!expected)
                    continue;  // outside the mesh
                ASSERT_TRUE(uv) << warp.what << " at " << p.x << ", " << p.y;
                EXPECT_LT(distance(*uv, *expected), 1e-5f)
                    << warp.what << " at " << p.x << ", " << p.y;
                // Mapping the uv back must land within 1e-5 of the sample, so both directions
                // agree.
                const std::optional<Vec2> back =
                    map_point(warp.mesh, *uv, MapDirection::UvToPosition);
                ASSERT_TRUE(back) << warp.what;
                EXPECT_LT(distance(*back, p), 1e-5f) << warp.what;
                ++checked;
            }
        }
        // Makes sure enough samples fell inside each warp for the comparison to mean something.
        EXPECT_GT(checked, 100) << warp.what;
    }
}

// How far the middle of a source line lands from the straight line through its ends, on the
// projector.
float bend_of_source_line(const Mesh& mesh, Vec2 from, Vec2 to) {
    const Vec2 a = *map_point(mesh, from, MapDirection::UvToPosition);
    const Vec2 b = *map_point(mesh, to, MapDirection::UvToPosition);
    // The cross product of chord a-b with a-p, divided by the chord length, is p's distance from
    // the line. The largest distance over the 15 interior samples is returned.
    float worst = 0.0f;
    for (int i = 1; i < 16; ++i) {
        const float t = static_cast<float>(i) / 16.0f;
        const Vec2 uv{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)};
        const Vec2 p = *map_point(mesh, uv, MapDirection::UvToPosition);
        const float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        worst = std::max(worst, std::fabs(cross) / distance(a, b));
    }
    return worst;
}

TEST(Perspective, StraightSourceLinesStayStraightWhereTrianglesCreaseThem) {
    const Mesh perspective = keystone();
    Mesh linear = perspective;
    linear.interpolation = Interpolation::Linear;
    // Lines crossing the cell's diagonal: triangles crease them, the homography does not.
    for (const auto& [from, to] : {std::pair{Vec2{0.0f, 0.3f}, Vec2{1.0f, 0.7f}},
                                   std::pair{Vec2{0.25f, 0.0f}, Vec2{0.6f, 1.0f}},
                                   std::pair{Vec2{0.0f, 0.5f}, Vec2{1.0f, 0.5f}}}) {
        // Under the homography the mapped line stays within 1e-5 of straight; the same corners
        // with Linear bend it by more than 1e-3 where it crosses the diagonal.
        EXPECT_LT(bend_of_source_line(perspective, from, to), 1e-5f);
        EXPECT_GT(bend_of_source_line(linear, from, to), 1e-3f);
    }
}

// The renderer interpolates uv across each drawn triangle perspective-correctly with the clip w of
// its corners; done here on the CPU, that must give the homography everywhere in the triangle.
TEST(Perspective, ClipWeightsReproduceTheHomographyAcrossEachTriangle) {
    for (const Warp& warp : warps()) {
        const Mesh drawn = render_mesh(warp.mesh);
        // One weight per drawn point, and render_mesh must keep the triangle list the same length,
        // so triangles pair with the warp's.
        const std::vector<float> w = clip_weights(drawn);
        ASSERT_EQ(drawn.triangles.size(), warp.mesh.triangles.size()) << warp.what;
        ASSERT_EQ(w.size(), drawn.points.size());
        for (const Triangle& t : drawn.triangles) {
            for (const auto& [l0, l1] :
                 {std::pair{0.2f, 0.3f}, std::pair{0.6f, 0.1f}, std::pair{0.1f, 0.8f}}) {
                // Barycentric weights of a sample point inside the triangle; the third weight
                // makes them sum to one.
                const float l[3] = {l0, l1, 1.0f - l0 - l1};
                Vec2 p{};
                double u = 0.0, v = 0.0, sum = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const Vertex& corner = drawn.points[t[k]];
                    p.x += l[k] * corner.position.x;
                    p.y += l[k] * corner.position.y;
                    // Perspective-correct interpolation: uv / w and 1 / w are interpolated
                    // linearly, then divided at the end, in double.
                    u += l[k] * corner.uv.x / w[t[k]];
                    v += l[k] * corner.uv.y / w[t[k]];
                    sum += l[k] / w[t[k]];
                }
                const std::optional<Vec2> expected = reference::perspective_uv(warp.mesh, p);
                ASSERT_TRUE(expected) << warp.what;
                EXPECT_LT(
                    distance({static_cast<float>(u / sum), static_cast<float>(v / sum)}, *expected),
                    1e-5f)
                    << warp.what;
            }
        }
    }
    Mesh linear = keystone();
    linear.interpolation = Interpolation::Linear;
    // With Linear every weight is 1, so the same formula reduces to plain linear uv.
    for (float weight : clip_weights(render_mesh(linear)))
        EXPECT_EQ(weight, 1.0f);
}

TEST(Perspective, EditingKeepsEveryCellAConvexQuad) {
    Mesh mesh = keystone();
    const Mesh before = mesh;
    // An inserted point would leave the single cell as triangles that are no longer a quad.
    EXPECT_FALSE(insert_point(mesh, {0.5f, 0.5f}));
    EXPECT_EQ(mesh, before);

    // Both grid triangles stay positive, but the quad turns concave: fine for triangles only.
    EXPECT_FALSE(move_point(mesh, 3, {0.3f, 0.3f}));
    EXPECT_EQ(mesh, before);
    Mesh linear = before;
    linear.interpolation = Interpolation::Linear;
    // The same move is accepted once interpolation is Linear.
    EXPECT_TRUE(move_point(linear, 3, {0.3f, 0.3f}));

    // A mesh with an inserted point is no grid of quads.
    Mesh inserted = regular_grid(3, 3);
    ASSERT_TRUE(insert_point(inserted, {0.3f, 0.2f}));
    inserted.interpolation = Interpolation::Perspective;
    // is_unfolded itself rejects a Perspective mesh that holds an inserted point.
    EXPECT_FALSE(is_unfolded(inserted));
}

TEST(Perspective, ChangingTheDensityKeepsTheKeystone) {
    Mesh mesh = keystone();
    // Resampling keeps Perspective and places each new point where the original keystone maps its
    // uv, so the warp is unchanged.
    ASSERT_TRUE(change_density(mesh, 5, 3));
    EXPECT_EQ(mesh.interpolation, Interpolation::Perspective);
    const Mesh original = keystone();
    for (const Vertex& vertex : mesh.points) {
        const std::optional<Vec2> expected =
            map_point(original, vertex.uv, MapDirection::UvToPosition);
        ASSERT_TRUE(expected);
        EXPECT_LT(distance(vertex.position, *expected), 1e-5f);
    }
    // A line across the old diagonal stays straight in the denser mesh too.
    EXPECT_LT(bend_of_source_line(mesh, {0.0f, 0.3f}, {1.0f, 0.7f}), 1e-5f);
}

}  // namespace
}  // namespace lumivane
