// The simulated camera rendering 1280 × 720 from two overlapping 1280 × 720 projector pictures
// with noise, distortion and vignetting on, after the geometry was worked out. Times are this
// thread's CPU time; "fps" is frames per second of one core and "vs_copy" the frame's time over a
// plain copy of the camera's BGRA frame timed in the same iteration.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "frame_costs.h"
#include "camera/simulated_camera_renderer.h"

namespace lumivane {
namespace {

using bench::allocations;
using bench::thread_cpu_seconds;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;

SimulatedWorld two_projector_wall() {
    SimulatedWorld world;
    SimulatedProjector left, right;
    left.display = "left";
    left.to_plane << 0.002, 0, -1.2, 0, 0.002, -0.72, 0, 0, 1;
    right.display = "right";
    right.to_plane << 0.002, 0.0001, 0.0, 0.00005, 0.0021, -0.72, 0.00002, 0.00001, 1;
    world.projectors = {left, right};
    world.camera.to_plane << 0.0032, 0.0001, -1.3, -0.0001, 0.0032, -0.9, 0, 0, 1;
    world.camera.k1 = -0.05;
    world.camera.vignetting = 0.3;
    world.camera.noise = 0.01;
    world.camera.ambient = 0.02;
    return world;
}

void BM_SimulatedCamera720pFromTwoProjectors(benchmark::State& state) {
    std::vector<std::uint8_t> display(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
    for (std::size_t i = 0; i < display.size(); ++i)
        display[i] = static_cast<std::uint8_t>(i * 31 / 7);
    const std::vector<ProjectorPicture> pictures(
        2, ProjectorPicture{display.data(), WIDTH, HEIGHT, WIDTH * 4});
    SimulatedCameraRenderer renderer(two_projector_wall());
    std::vector<std::uint8_t> frame(display.size()), copy(display.size());
    const BgraTarget target{frame.data(), WIDTH, HEIGHT, WIDTH * 4};
    renderer.render(pictures, target);  // works out the geometry
    double render_total = 0.0, copy_total = 0.0;
    long allocated = 0;
    for (auto _ : state) {
        double start = thread_cpu_seconds();
        std::memcpy(copy.data(), display.data(), display.size());
        benchmark::DoNotOptimize(copy.data());
        copy_total += thread_cpu_seconds() - start;
        const long before = allocations.load();
        start = thread_cpu_seconds();
        renderer.render(pictures, target);
        benchmark::DoNotOptimize(frame.data());
        const double seconds = thread_cpu_seconds() - start;
        allocated += allocations.load() - before;
        render_total += seconds;
        state.SetIterationTime(seconds);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["fps"] = frames / render_total;
    state.counters["vs_copy"] = render_total / copy_total;
    state.counters["allocs_per_frame"] = static_cast<double>(allocated) / frames;
}
BENCHMARK(BM_SimulatedCamera720pFromTwoProjectors)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
