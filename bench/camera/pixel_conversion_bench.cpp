// Camera frames to BGRA at 1920 × 1080. Each iteration also times a plain copy of the BGRA frame
// right before the conversion; "vs_copy" is the conversion's time over the copy's. Times are the
// thread's CPU time, so other processes on a loaded machine do not count; "fps" is frames per
// second of one core. "allocs_per_frame" counts this program's allocations in the conversions
// (libjpeg-turbo's own working memory comes from malloc and is not in it).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "frame_costs.h"
#include "camera/pixel_conversion.h"

namespace lumivane {
namespace {

using bench::allocations;
using bench::thread_cpu_seconds;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;
constexpr std::uint32_t PITCH = WIDTH * 4;

template <typename F>
double seconds_of(F&& work) {
    const double start = thread_cpu_seconds();
    work();
    return thread_cpu_seconds() - start;
}

// A camera-like picture: smooth gradients with some texture, so JPEG has work to do.
std::vector<std::uint8_t> camera_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + (i >> 11) * 13) & 0xff);
    return bytes;
}

std::vector<std::uint8_t> mjpeg_frame() {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(PITCH) * HEIGHT);
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            std::uint8_t* p = &bgra[y * PITCH + x * 4];
            p[0] = static_cast<std::uint8_t>(x / 8);
            p[1] = static_cast<std::uint8_t>(y / 4 + ((x ^ y) & 15));
            p[2] = static_cast<std::uint8_t>((x + y) / 12);
            p[3] = 255;
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // 4:2:2 at quality 85: what USB cameras typically send.
    tjCompress2(encoder, bgra.data(), WIDTH, PITCH, HEIGHT, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 85,
                0);
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

void run_against_copy(benchmark::State& state, const CameraFrameLayout& layout,
                      const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> copy_source(static_cast<std::size_t>(PITCH) * HEIGHT, 1);
    std::vector<std::uint8_t> copy_target(copy_source.size());
    std::vector<std::uint8_t> target(copy_source.size());
    CameraFrameConverter converter;
    const BgraTarget out{target.data(), WIDTH, HEIGHT, PITCH};
    if (!converter.convert(layout, frame, out))
        state.SkipWithError("conversion failed");  // warm-up
    double copy_total = 0.0, convert_total = 0.0;
    long allocated = 0;
    for (auto _ : state) {
        copy_total += seconds_of(
            [&] { std::memcpy(copy_target.data(), copy_source.data(), copy_source.size()); });
        benchmark::DoNotOptimize(copy_target.data());
        const long before = allocations.load();
        const double seconds = seconds_of([&] { (void)converter.convert(layout, frame, out); });
        allocated += allocations.load() - before;
        benchmark::DoNotOptimize(target.data());
        convert_total += seconds;
        state.SetIterationTime(seconds);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["vs_copy"] = convert_total / copy_total;
    state.counters["fps"] = frames / convert_total;
    state.counters["allocs_per_frame"] = static_cast<double>(allocated) / frames;
}

void BM_YuyvToBgra(benchmark::State& state) {
    run_against_copy(state, {CameraPixelFormat::Yuyv, WIDTH, HEIGHT, WIDTH * 2},
                     camera_bytes(static_cast<std::size_t>(WIDTH) * 2 * HEIGHT));
}
BENCHMARK(BM_YuyvToBgra)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Nv12ToBgra(benchmark::State& state) {
    run_against_copy(state, {CameraPixelFormat::Nv12, WIDTH, HEIGHT, WIDTH},
                     camera_bytes(static_cast<std::size_t>(WIDTH) * HEIGHT * 3 / 2));
}
BENCHMARK(BM_Nv12ToBgra)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MjpegToBgra(benchmark::State& state) {
    run_against_copy(state, {CameraPixelFormat::Mjpeg, WIDTH, HEIGHT, 0}, mjpeg_frame());
}
BENCHMARK(BM_MjpegToBgra)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
