// The camera calibration engine in the simulated camera's worlds.
//   BM_Decode720p: decoding one projector's frame set of 1280 × 720 BGRA camera frames; "vs_grey"
//     is its CPU time over reading the same frames to greyscale once (the least any decoder does).
//   BM_World/<world>, for each of the worlds the tests use: the whole chain (film, decode, solve)
//     and the solution applied to the world itself: misregistration between overlapping
//     projectors and placement against the content region in projector pixels, the worst
//     deviation of the overlaps' summed light from one projector's, the fit's residual, the
//     densest mesh chosen, the solve's CPU time over filming and decoding, and the measuring time
//     with the world's camera (30 frames per second, 100 ms latency): "measure_s" as the App takes
//     its shots (groups of projectors that share no camera pixel show together), and
//     "measure_pipelined_s" were the pictures shown one a camera frame with the latency waited once
//     per group.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "app/auto_align.h"
#include "calibration/solve.h"
#include "camera/simulated_camera_renderer.h"
#include "support/calibration_world.h"

namespace lumivane {
namespace {

using testing::WorldShape;

// The projectors' displays refresh at this rate (Hz).
constexpr double DISPLAY_HZ = 60.0;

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

// When a measurement's shots are taken, counted on a timeline in microseconds rather than slept:
// the camera captures a frame every interval and delivers it a latency later; the App draws a
// shot's pictures as soon as the previous shot is taken and they are lit from the next display
// refresh; it takes the black shot once it has settled, finds the latency from the first frame
// that shows the white, and takes every later shot from the first frame delivered a latency and a
// frame after its pictures were lit.
struct MeasuringTimeline {
    std::int64_t frame_us = 0;
    std::int64_t latency_us = 0;
    std::int64_t refresh_us = 0;

    std::int64_t lit_after(std::int64_t t) const { return (t / refresh_us + 1) * refresh_us; }
    std::int64_t first_capture_at(std::int64_t t) const {
        return (t + frame_us - 1) / frame_us * frame_us;
    }
    std::int64_t first_delivery_at(std::int64_t t) const {
        return first_capture_at(std::max<std::int64_t>(0, t - latency_us)) + latency_us;
    }

    double seconds(std::size_t shots) const {
        const std::int64_t settle_us =
            std::chrono::duration_cast<std::chrono::microseconds>(AUTO_ALIGN_SETTLE).count();
        std::int64_t lit = lit_after(0);
        std::int64_t t = first_delivery_at(lit + settle_us);  // black
        lit = lit_after(t);
        const std::int64_t white_seen = first_capture_at(lit) + latency_us;
        const std::int64_t found_latency = white_seen - lit;
        t = white_seen + frame_us;
        for (std::size_t shot = 2; shot < shots; ++shot)
            t = first_delivery_at(lit_after(t) + found_latency + frame_us);
        return static_cast<double>(t) * 1e-6;
    }
};

// The shots the App takes for these projectors and groups.
std::size_t app_shots(const testing::CalibrationWorld& world,
                      const std::vector<std::vector<std::size_t>>& groups) {
    AutoAlignMeasurement measuring;
    measuring.step = AutoAlignMeasurement::Step::Patterns;
    measuring.groups = groups;
    for (std::size_t p = 0; p < world.world.projectors.size(); ++p) {
        AutoAlignProjector projector;
        projector.sequence =
            calibration::pattern_sequence(world.projector_width, world.projector_height);
        measuring.projectors.push_back(std::move(projector));
    }
    return total_shots(measuring);
}

std::vector<calibration::GreyImage> decoded_footprints(
    const std::vector<calibration::ProjectorMeasurement>& measurements) {
    std::vector<calibration::GreyImage> footprints;
    for (const auto& m : measurements) {
        const auto& c = m.correspondence;
        calibration::GreyImage f{c.width, c.height, std::vector<std::uint8_t>(c.x.size())};
        for (std::size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = c.confidence[i] > 0.0f ? 255 : 0;
        footprints.push_back(std::move(f));
    }
    return footprints;
}

void report_measuring_time(benchmark::State& state, const testing::CalibrationWorld& world,
                           const std::vector<calibration::ProjectorMeasurement>& measurements) {
    const SimulatedCameraModel& camera = world.world.camera;
    const auto frame_us = static_cast<std::int64_t>(std::llround(1e6 / camera.frame_rate));
    const MeasuringTimeline timeline{frame_us, frame_us * camera.latency_frames,
                                     static_cast<std::int64_t>(std::llround(1e6 / DISPLAY_HZ))};
    const auto groups = calibration::measurement_groups(decoded_footprints(measurements));
    const std::size_t shots = app_shots(world, groups);
    state.counters["camera_groups"] = static_cast<double>(groups.size());
    state.counters["camera_shots"] = static_cast<double>(shots);
    state.counters["measure_s"] = timeline.seconds(shots);
    // Were the pictures shown one a frame, the latency waited once per group.
    state.counters["measure_pipelined_s"] =
        static_cast<double>(shots) * static_cast<double>(frame_us) * 1e-6 +
        static_cast<double>(groups.size()) * static_cast<double>(timeline.latency_us) * 1e-6;
}

void BM_World(benchmark::State& state, const testing::NamedWorld& named) {
    const testing::CalibrationWorld world = testing::make_world(named.shape);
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
        for (const auto& p : solution.value().projectors) {
            residual = std::max(residual, p.residual_rms);
            grid = std::max(grid, static_cast<double>(p.mesh.grid[0]));
        }
        state.counters["fit_residual_px"] = residual;
        state.counters["mesh_grid"] = grid;
        report_measuring_time(state, world, measurements);
        state.SetIterationTime(solve_seconds);
    }
}

}  // namespace
}  // namespace lumivane

int main(int argc, char** argv) {
    for (const auto& world : lumivane::testing::calibration_worlds())
        benchmark::RegisterBenchmark((std::string("BM_World/") + world.name).c_str(),
                                     lumivane::BM_World, world)
            ->UseManualTime()
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
