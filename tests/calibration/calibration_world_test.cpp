// The whole chain in the simulated camera's worlds: the patterns filmed by the simulated camera,
// decoded, solved, and the solution applied to the world itself, where the same source point must
// land on the same surface point from every projector and on the content region.

#include <gtest/gtest.h>

#include "support/calibration_world.h"

namespace lumivane::testing {
namespace {

class CalibrationWorldTest : public ::testing::TestWithParam<NamedWorld> {};

TEST_P(CalibrationWorldTest, SolutionRegistersTheProjectorsOnTheSurface) {
    const CalibrationWorld world = make_world(GetParam().shape);
    const auto measurements = measure(world);
    const auto solution = calibration::solve(measurements);
    ASSERT_TRUE(solution.ok()) << solution.error();
    for (const auto& p : solution.value().projectors)
        ASSERT_TRUE(p.solved) << p.message;
    const WorldErrors errors = world_errors(world, solution.value());
    ASSERT_GT(errors.overlap_points, 100u);
    EXPECT_LE(errors.misregistration_rms, 0.3);
    EXPECT_LE(errors.misregistration_worst, 1.0);
    EXPECT_LE(errors.placement_rms, 0.5);
    EXPECT_LE(errors.overlap_light_worst, GetParam().light_bound);
}

INSTANTIATE_TEST_SUITE_P(Worlds, CalibrationWorldTest, ::testing::ValuesIn(calibration_worlds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivane::testing
