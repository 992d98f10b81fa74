// X11 display capture of a 1920 × 1080 display with ten windows on it, on a private test desktop.
// Baseline: a plain 8 MB memory copy; a full-screen change is the baseline of a small one, and a
// whole repaint of a captured window that of a small change in it.
// Figures: this process's CPU per accepted frame (the capture thread's compose requests, read-back
// and hand-on, and the consumer's copy of the changed rectangles; the X server's compositing is
// not in it), the latency from a window's change to the frame with the consumer, allocations per
// frame in steady state, and the frames a still desktop costs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "capture_bench_support.h"
#include "test_desktop.h"
#include "platform/x11/x11_capture.h"
#include "x11_client.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Counts every allocation of this process, so steady state can show none per frame.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using bench::Arrivals;
using bench::process_cpu_seconds;

constexpr PixelRect DISPLAY{0, 0, 1920, 1080};
constexpr int WINDOWS = 10;

struct Scene {
    testing::TestDesktop desktop{{"1920x1080+0+0*"}};
    std::unique_ptr<CaptureService> capture;
    std::unique_ptr<testing::X11Client> client;
    std::vector<xcb_window_t> windows;

    Scene() {
        if (!desktop.started())
            return;
        auto opened = open_x11_capture(std::make_shared<ThreadKeeper>());
        if (!opened)
            return;
        capture = std::move(opened).value();
        client = std::make_unique<testing::X11Client>();
        for (int i = 0; i < WINDOWS; ++i) {
            const PixelRect rect{40 + i * 150, 40 + i * 80, 640, 480};
            windows.push_back(client->create_window("Window " + std::to_string(i), 1, rect));
        }
        std::this_thread::sleep_for(1s);  // openbox maps and frames them
        for (std::size_t i = 0; i < windows.size(); ++i)
            client->fill(windows[i], {0, 0, 640, 480},
                         0x102030u * static_cast<std::uint32_t>(i + 1));
    }
    DisplayInfo display() const {
        DisplayInfo info;
        info.width = DISPLAY.width;
        info.height = DISPLAY.height;
        return info;
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

BENCHMARK(bench::copy_8mb)->Name("BM_PlainCopy8MB")->Unit(benchmark::kMillisecond);

// One change per iteration, waited for until the consumer has it: the capture thread's compose
// requests, read-back and hand-on, and the consumer copying the changed rectangles into a picture
// it keeps (what the upload does with a texture). Rate cap 1000 so the cap never waits.
// With `whole_window`, the changed window itself is captured instead of the display.
void measure_changes(benchmark::State& state, xcb_window_t window, PixelRect change,
                     bool whole_window = false) {
    Scene& s = scene();
    auto shared = std::make_shared<Arrivals>();
    Arrivals& arrivals = *shared;
    const CaptureSettings settings{1000, true, true};
    auto session = whole_window ? s.capture->start_window_capture(NativeWindow{window}, settings,
                                                                  Arrivals::waker(shared))
                                : s.capture->start_display_capture(s.display(), settings,
                                                                   Arrivals::waker(shared));
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    arrivals.wait_beyond(0);
    std::this_thread::sleep_for(300ms);  // the window manager settling
    std::vector<std::uint8_t> kept;
    const auto keep = [&] {
        auto frame = session.value()->take_latest_frame();
        if (!frame)
            return;
        kept.resize(frame->pixels.size());
        if (frame->changed.whole()) {
            std::memcpy(kept.data(), frame->pixels.data(), kept.size());
        } else {
            for (const DamageRect& rect : frame->changed.rects())
                for (std::int32_t row = rect.y; row < rect.bottom(); ++row) {
                    const std::size_t at = row * std::size_t{frame->row_pitch} + rect.x * 4u;
                    std::memcpy(kept.data() + at, frame->pixels.data() + at, rect.width * 4u);
                }
        }
        benchmark::DoNotOptimize(kept.data());
        session.value()->return_buffer(std::move(frame->pixels));
    };
    keep();
    double cpu = 0, latency = 0;
    long frames = 0, allocated = 0;
    std::uint32_t colour = 1;
    for (auto _ : state) {
        const long seen = arrivals.current();
        const long allocations_before = allocations.load();
        const double cpu_before = process_cpu_seconds();
        const auto changed = std::chrono::steady_clock::now();
        s.client->fill(window, change, colour++);
        if (!arrivals.wait_beyond(seen)) {
            state.SkipWithError("no frame");
            break;
        }
        keep();
        latency +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed)
                .count();
        cpu += process_cpu_seconds() - cpu_before;
        allocated += allocations.load() - allocations_before;
        ++frames;
    }
    session.value()->stop();
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / static_cast<double>(frames);
    state.counters["latency_ms"] = latency / static_cast<double>(frames);
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocated) / static_cast<double>(frames);
}

// A 64 × 64 change inside the topmost of the ten windows.
void BM_DisplayCaptureSmallChange(benchmark::State& state) {
    Scene& s = scene();
    if (!s.capture) {
        state.SkipWithError("no test desktop");
        return;
    }
    measure_changes(state, s.windows.back(), {0, 0, 64, 64});
}
BENCHMARK(BM_DisplayCaptureSmallChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// A window over the whole display repainted entirely each time, as a full-screen video.
void BM_DisplayCaptureFullChange(benchmark::State& state) {
    Scene& s = scene();
    if (!s.capture) {
        state.SkipWithError("no test desktop");
        return;
    }
    const xcb_window_t video = s.client->create_window("Video", 1, DISPLAY);
    std::this_thread::sleep_for(1s);  // openbox maps and frames it
    measure_changes(state, video, {0, 0, DISPLAY.width, DISPLAY.height});
    s.client->destroy(video);
}
BENCHMARK(BM_DisplayCaptureFullChange)->Unit(benchmark::kMillisecond)->Iterations(100);

// The same 64 × 64 change and a whole repaint of the topmost 640 × 480 window, capturing only it.
void BM_WindowCaptureSmallChange(benchmark::State& state) {
    Scene& s = scene();
    if (!s.capture) {
        state.SkipWithError("no test desktop");
        return;
    }
    measure_changes(state, s.windows.back(), {0, 0, 64, 64}, true);
}
BENCHMARK(BM_WindowCaptureSmallChange)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_WindowCaptureFullChange(benchmark::State& state) {
    Scene& s = scene();
    if (!s.capture) {
        state.SkipWithError("no test desktop");
        return;
    }
    measure_changes(state, s.windows.back(), {0, 0, 640, 480}, true);
}
BENCHMARK(BM_WindowCaptureFullChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// Nothing changes for half a second: no frame, no copy.
void BM_StillDesktop(benchmark::State& state) {
    Scene& s = scene();
    if (!s.capture) {
        state.SkipWithError("no test desktop");
        return;
    }
    long extra_frames = 0;
    for (auto _ : state) {
        auto shared = std::make_shared<Arrivals>();
        auto session = s.capture->start_display_capture(s.display(), {60, false, true},
                                                        Arrivals::waker(shared));
        shared->wait_beyond(0);
        std::this_thread::sleep_for(100ms);  // the window manager settling after the last test
        const long settled = shared->current();
        std::this_thread::sleep_for(500ms);
        extra_frames += shared->current() - settled;
        session.value()->stop();
    }
    state.counters["frames_while_still"] = static_cast<double>(extra_frames);
}
BENCHMARK(BM_StillDesktop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumivane::x11

BENCHMARK_MAIN();
