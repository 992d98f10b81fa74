// The camera calibration engine in the simulated camera's worlds.
//   BM_Decode720p: decoding one projector's frame set of 1280 × 720 BGRA camera frames; "vs_grey"
//     is its CPU time over reading the same frames to greyscale once (the least any decoder does).
//   BM_World/<world>: the whole chain (film, decode, solve) and the solution applied to the world
//     itself: misregistration between overlapping projectors and placement against the content
//     region in projector pixels, the worst deviation of the overlaps' summed light from one
//     projector's, the fit's residual, the densest mesh chosen, the solve's CPU time over filming
//     and decoding, and the time the camera needs at 30 frames per second with 100 ms latency
//     (projectors that share no camera pixel together, one latency per group).

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "calibration/solve.h"
#include "camera/simulated_camera_renderer.h"
#include "support/calibration_world.h"

namespace lumivane {
namespace {

using testing::WorldShape;

constexpr double CAMERA_FPS = 30.0;
constexpr double CAMERA_LATENCY_S = 0.1;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One projector's frame set as the simulated camera films it.
struct FrameSet {
    calibration::PatternLayout layout;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<calibration::FrameView> views;
};

FrameSet film_first_projector(const testing::CalibrationWorld& world) {
    SimulatedCameraRenderer renderer(world.world);
    const auto sequence =
        calibration::pattern_sequence(world.projector_width, world.projector_height);
    const std::uint32_t cw = world.world.camera.width, ch = world.world.camera.height;
    FrameSet set{sequence.layout(), {}, {}};
    std::vector<std::uint8_t> bgra(std::size_t{world.projector_width} * world.projector_height * 4);
    for (std::size_t f = 0; f < sequence.size(); ++f) {
        const auto picture = sequence.picture(f);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            for (int c = 0; c < 3; ++c)
                bgra[i * 4 + c] = picture.pixels[i];
        std::vector<ProjectorPicture> pictures(world.world.projectors.size());
        pictures[0] = {bgra.data(), world.projector_width, world.projector_height,
                       world.projector_width * 4};
        set.frames.emplace_back(std::size_t{cw} * ch * 4);
        renderer.render(pictures, {set.frames.back().data(), cw, ch, cw * 4});
    }
    for (auto& frame : set.frames)
        set.views.push_back({frame.data(), cw, ch, cw * 4, calibration::FrameView::Format::Bgra});
    return set;
}

void BM_Decode720p(benchmark::State& state) {
    const FrameSet set = film_first_projector(testing::make_world(WorldShape{}));
    double decode_total = 0.0, grey_total = 0.0;
    for (auto _ : state) {
        double start = thread_cpu_seconds();
        for (const auto& view : set.views)
            benchmark::DoNotOptimize(calibration::to_grey(view).pixels.data());
        grey_total += thread_cpu_seconds() - start;
        start = thread_cpu_seconds();
        auto decoded = calibration::decode(set.layout, set.views);
        benchmark::DoNotOptimize(decoded.value().x.data());
        const double seconds = thread_cpu_seconds() - start;
        decode_total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["frames"] = static_cast<double>(set.views.size());
    state.counters["vs_grey"] = decode_total / grey_total;
}
BENCHMARK(BM_Decode720p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_World(benchmark::State& state, WorldShape shape) {
    const testing::CalibrationWorld world = testing::make_world(shape);
    for (auto _ : state) {
        double start = thread_cpu_seconds();
        const auto measurements = testing::measure(world);
        const double film_and_decode = thread_cpu_seconds() - start;
        start = thread_cpu_seconds();
        const auto solution = calibration::solve(measurements);
        const double solve_seconds = thread_cpu_seconds() - start;
        if (!solution.ok()) {
            state.SkipWithError(solution.error().c_str());
            return;
        }
        const testing::WorldErrors e = testing::world_errors(world, solution.value());
        state.counters["misreg_rms_px"] = e.misregistration_rms;
        state.counters["misreg_worst_px"] = e.misregistration_worst;
        state.counters["place_rms_px"] = e.placement_rms;
        state.counters["place_worst_px"] = e.placement_worst;
        state.counters["light_worst_pct"] = 100.0 * e.overlap_light_worst;
        state.counters["solve_vs_film_decode"] = solve_seconds / film_and_decode;
        double residual = 0.0, grid = 0.0;
        std::vector<calibration::GreyImage> footprints;
        for (std::size_t p = 0; p < measurements.size(); ++p) {
            residual = std::max(residual, solution.value().projectors[p].residual_rms);
            grid = std::max(grid, static_cast<double>(solution.value().projectors[p].mesh.grid[0]));
            const auto& c = measurements[p].correspondence;
            calibration::GreyImage f{c.width, c.height, std::vector<std::uint8_t>(c.x.size())};
            for (std::size_t i = 0; i < f.pixels.size(); ++i)
                f.pixels[i] = c.confidence[i] > 0.0f ? 255 : 0;
            footprints.push_back(std::move(f));
        }
        state.counters["fit_residual_px"] = residual;
        state.counters["mesh_grid"] = grid;
        const auto groups = calibration::measurement_groups(footprints);
        const auto frames = static_cast<double>(
            calibration::pattern_sequence(world.projector_width, world.projector_height).size());
        state.counters["camera_groups"] = static_cast<double>(groups.size());
        state.counters["camera_seconds"] =
            static_cast<double>(groups.size()) * (frames / CAMERA_FPS + CAMERA_LATENCY_S);
        state.SetIterationTime(solve_seconds);
    }
}
BENCHMARK_CAPTURE(BM_World, two_flat, WorldShape{})->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_World, two_cylinder, WorldShape{.cylinder = true})
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_World, two_lens_distortion, WorldShape{.lens_k1 = 0.06})
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_World, two_rotated_10deg_overlap_10pct,
                  WorldShape{.overlap = 0.1, .rotation_degrees = 10.0})
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_World, four_flat, WorldShape{.rows = 2, .overlap = 0.3})
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_World, four_cylinder, WorldShape{.rows = 2, .overlap = 0.3, .cylinder = true})
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_World, four_in_a_row, WorldShape{.columns = 4, .overlap = 0.15})
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
