// The fast curved warp must give exactly what the plain algorithm gives, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "project/mesh.h"
#include "project/spline.h"
#include "support/reference_warp.h"

namespace lumivane {
namespace {

::testing::AssertionResult same_bits(const Mesh& a, const Mesh& b) {
    // Lengths are compared first so that the loop below stays inside both meshes.
    if (a.points.size() != b.points.size())
        return ::testing::AssertionFailure() << "point counts differ";
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const float fa[] = {a.points[i].position.x, a.points[i].position.y, a.points[i].uv.x,
                            a.points[i].uv.y};
        const float fb[] = {b.points[i].position.x, b.points[i].position.y, b.points[i].uv.x,
                            b.points[i].uv.y};
        for (int k = 0; k < 4; ++k) {
            // bit_cast compares exact bits, so +0 against -0, or two different NaNs, count as a
            // difference where == would not agree.
            if (std::bit_cast<std::uint32_t>(fa[k]) != std::bit_cast<std::uint32_t>(fb[k])) {
                return ::testing::AssertionFailure()
                       << "point " << i << " differs: " << fa[k] << " vs " << fb[k];
            }
        }
    }
    if (a.triangles != b.triangles)
        return ::testing::AssertionFailure() << "triangles differ";
    if (a.grid != b.grid || a.interpolation != b.interpolation)
        return ::testing::AssertionFailure() << "header differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_bits(const std::optional<Mesh>& a, const std::optional<Mesh>& b) {
    // Both paths must succeed or both fail; two failures count as a match.
    if (a.has_value() != b.has_value())
        return ::testing::AssertionFailure() << "one path failed";
    return a ? same_bits(*a, *b) : ::testing::AssertionSuccess();
}

// Control points that stress the dense index: uvs on dense vertices, on dense grid lines, a hair
// away from dense edges (thin triangles), and in tight clusters; positions near the uvs.
Mesh random_curved_mesh(std::mt19937& random, std::size_t count) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // 0 to 64 over 64 lands on the 65 dense grid lines.
    std::uniform_int_distribution<int> dense_line(0, 64);
    // Kinds 4 and 5 keep the uniform uv drawn above.
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    Mesh mesh;
    mesh.interpolation = Interpolation::Curved;
    while (mesh.points.size() < count) {
        Vec2 uv{unit(random), unit(random)};
        switch (kind(random)) {
            case 0:
                uv = {dense_line(random) / 64.0f, dense_line(random) / 64.0f};
                break;
            case 1:
                uv.x = dense_line(random) / 64.0f;
                break;
            case 2:
                // 3e-7 sets the uv a hair off a dense line, which makes thin triangles.
                uv.y = dense_line(random) / 64.0f + 3e-7f;
                break;
            case 3:
                // A cluster point needs an earlier point, so the first one keeps its uniform uv;
                // offsets are at most 0.0002.
                if (!mesh.points.empty()) {
                    const Vec2 near = mesh.points.back().uv;
                    uv = {std::clamp(near.x + jitter(random) * 0.01f, 0.0f, 1.0f),
                          std::clamp(near.y + jitter(random) * 0.01f, 0.0f, 1.0f)};
                }
                break;
            default:
                break;
        }
        // Duplicate uvs are skipped, since two points with one uv leave the spline unsolvable.
        const bool repeated = std::any_of(mesh.points.begin(), mesh.points.end(),
                                          [&](const Vertex& v) { return v.uv == uv; });
        if (repeated)
            continue;
        // Positions are the uv plus up to 0.02 on each axis, not clamped; the mesh has points and
        // no triangles.
        mesh.points.push_back({{uv.x + jitter(random), uv.y + jitter(random)}, uv});
    }
    return mesh;
}

TEST(WarpPaths, CurvedMeshMatchesTheReferenceOnVariedMeshes) {
    // A fixed seed makes every round reproducible.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> count(1, 256);
    for (int round = 0; round < 12; ++round) {
        // The first two rounds use the full 256 points, and the rest draw a count from 1 to 256.
        const std::size_t n = round < 2 ? 256 : count(random);
        const Mesh mesh = random_curved_mesh(random, n);
        ASSERT_TRUE(same_bits(curved_mesh(mesh), reference::curved_mesh(mesh)))
            << "round " << round << ", " << n;
    }
}

TEST(WarpPaths, CurvedMeshMatchesTheReferenceOnDenseGridsAndInsertedPoints) {
    // A 16 x 16 lattice, 256 points.
    Mesh grid = regular_grid(16, 16);
    grid.interpolation = Interpolation::Curved;
    const std::optional<Mesh> dense = reference::curved_mesh(grid);
    ASSERT_TRUE(dense);
    ASSERT_TRUE(same_bits(curved_mesh(grid), dense));

    Mesh edited = regular_grid(9, 9);
    edited.interpolation = Interpolation::Curved;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.02f, 0.98f);
    for (int i = 0; i < 40; ++i) {
        Mesh next = edited;
        // Only inserts that succeed are kept, so the edited mesh holds only accepted edits.
        if (insert_point(next, {unit(random), unit(random)}))
            edited = next;
    }
    // At least one insert must have been accepted for the comparison to cover inserted points.
    ASSERT_GT(edited.points.size(), 81u);
    ASSERT_TRUE(same_bits(curved_mesh(edited), reference::curved_mesh(edited)));
}

TEST(WarpPaths, SolveMatchesTheReference) {
    std::mt19937 random(99);
    for (std::size_t n : {1, 3, 40, 256}) {
        const Mesh mesh = random_curved_mesh(random, n);
        const std::optional<WarpSpline> fast = solve_warp_spline(mesh);
        const std::optional<WarpSpline> plain = reference::solve_warp_spline(mesh);
        ASSERT_EQ(fast.has_value(), plain.has_value()) << n;
        if (!fast)
            continue;
        for (std::size_t i = 0; i < n; ++i) {
            // Weights are doubles, so their bits are compared as 64-bit words.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fast->weights[i].x),
                      std::bit_cast<std::uint64_t>(plain->weights[i].x));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fast->weights[i].y),
                      std::bit_cast<std::uint64_t>(plain->weights[i].y));
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->a0.x),
                  std::bit_cast<std::uint64_t>(plain->a0.x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->ay.y),
                  std::bit_cast<std::uint64_t>(plain->ay.y));
        const Vec2 probe{0.123f, 0.877f};
        // The two evaluations must also agree exactly at a probe that is not a control point.
        EXPECT_EQ(evaluate(*fast, probe), reference::evaluate(*plain, probe));
    }
}

TEST(WarpPaths, EditingOperationsMatchTheReference) {
    Mesh start = regular_grid(9, 9);
    start.interpolation = Interpolation::Curved;
    for (std::size_t i = 0; i < start.points.size(); ++i) {
        // A sine bump on y gives the mesh a real curve before the edits start.
        start.points[i].position.y += 0.03f * std::sin(start.points[i].uv.x * 3.0f);
    }
    ASSERT_TRUE(is_unfolded(start));

    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> step(-0.08f, 0.08f);
    Mesh fast = start;
    Mesh plain = start;
    for (int i = 0; i < 30; ++i) {
        // Scales a uniform draw onto an index within the current points, which grow as inserts
        // succeed.
        const std::size_t index =
            static_cast<std::size_t>(unit(random) * static_cast<float>(fast.points.size() - 1));
        const Vec2 q{fast.points[index].position.x + step(random),
                     fast.points[index].position.y + step(random)};
        // Both meshes get the same edits in lockstep; every result must agree, and after each step
        // the meshes must match bit for bit.
        ASSERT_EQ(move_point(fast, index, q), reference::move_point(plain, index, q));
        const Vec2 p{unit(random), unit(random)};
        ASSERT_EQ(insert_point(fast, p), reference::insert_point(plain, p));
        ASSERT_TRUE(same_bits(fast, plain)) << "step " << i;
    }
    ASSERT_EQ(change_density(fast, 16, 16), reference::change_density(plain, 16, 16));
    EXPECT_TRUE(same_bits(fast, plain));
    EXPECT_EQ(is_unfolded(fast), reference::is_unfolded(plain));
}

}  // namespace
}  // namespace lumivane
