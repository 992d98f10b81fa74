// The per-frame output-window pass for 16 outputs when nothing needs moving (find each window
// by title, read its rectangle), on a private 16-display test desktop. Baseline: one X round trip.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"
#include "platform/desktop.h"
#include "app/output_windows.h"
#include "platform/x11/x11_desktop.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

// Sets the number of test displays, output windows and titles; main refuses to run unless
// enumeration finds exactly this many displays.
constexpr int OUTPUTS = 16;

// The titles are filled in the same order as the displays, so titles[i] belongs to displays[i].
struct Scene {
    std::unique_ptr<Desktop> desktop;
    std::vector<DisplayInfo> displays;
    std::vector<std::string> titles;
};

// Lays the displays out four to a row, 1280 × 720 each; for example, i = 5 gives
// "1280x720+1280+720". Only the first spec carries the trailing "*".
std::vector<std::string> grid_of_displays() {
    std::vector<std::string> specs;
    for (int i = 0; i < OUTPUTS; ++i) {
        specs.push_back("1280x720+" + std::to_string((i % 4) * 1280) + "+" +
                        std::to_string((i / 4) * 720) + (i == 0 ? "*" : ""));
    }
    return specs;
}

// Creates one window per display and corrects them all until every one is in place.
bool place_all(Scene& scene, testing::X11Client& client) {
    for (int i = 0; i < OUTPUTS; ++i) {
        scene.titles.push_back(
            output_window_title(OutputWindowKind::Output, i + 1, scene.desktop->process_id()));
        client.create_window(scene.titles.back(), scene.desktop->process_id());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A pass counts as done only if every window was already at its display's rectangle before
        // that pass corrected it. The placement result is ignored because the next pass checks it
        // again.
        bool all = true;
        for (int i = 0; i < OUTPUTS; ++i) {
            const auto window = scene.desktop->find_own_window(scene.titles[i]);
            all = all && window && scene.desktop->window_rect(*window).ok() &&
                  scene.desktop->window_rect(*window).value() == scene.displays[i].rect();
            (void)place_output_window(*scene.desktop, scene.titles[i], scene.displays[i], true);
        }
        if (all)
            return true;
        // Retries every 20 ms until the 10-second deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// main sets these only after place_all succeeds, and the benchmarks dereference them unchecked.
Scene* scene = nullptr;
testing::X11Client* client = nullptr;

void BM_XRoundTrip(benchmark::State& state) {
    for (auto _ : state)
        client->round_trip();
}
BENCHMARK(BM_XRoundTrip);

// Every window is already on its display, so each of the 16 calls should find nothing to move; a
// failed call skips the benchmark with its error, but the remaining calls of that iteration still
// run.
void BM_OutputPass16Idle(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < OUTPUTS; ++i) {
            const Status placed =
                place_output_window(*scene->desktop, scene->titles[i], scene->displays[i], true);
            if (!placed)
                state.SkipWithError(placed.error().c_str());
        }
    }
}
BENCHMARK(BM_OutputPass16Idle);

// What a frame costs while one window is still missing: a full search of the window tree.
void BM_FindMissingWindow(benchmark::State& state) {
    // Output number 999 matches none of the 16 titles made in place_all, so the lookup never
    // succeeds and has to search the whole window tree.
    for (auto _ : state)
        benchmark::DoNotOptimize(scene->desktop->find_own_window("Lumivane Output 999 (0)"));
}
BENCHMARK(BM_FindMissingWindow);

}  // namespace
}  // namespace lumivane::x11

int main(int argc, char** argv) {
    using namespace lumivane;
    using namespace lumivane::x11;
    benchmark::Initialize(&argc, argv);
    testing::TestDesktop test_desktop(grid_of_displays());
    if (!test_desktop.started()) {
        std::fprintf(stderr, "could not start the test desktop\n");
        return 1;
    }
    auto desktop = open_x11_desktop();
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().c_str());
        return 1;
    }
    Scene the_scene{std::move(desktop).value(), {}, {}};
    auto displays = the_scene.desktop->enumerate_displays();
    testing::X11Client the_client;
    // Without exactly OUTPUTS displays, place_all would index past displays.
    if (!displays || displays.value().size() != OUTPUTS) {
        std::fprintf(stderr, "the test desktop does not show %d displays\n", OUTPUTS);
        return 1;
    }
    the_scene.displays = std::move(displays).value();
    if (!place_all(the_scene, the_client)) {
        std::fprintf(stderr, "the windows did not reach their displays\n");
        return 1;
    }
    // These point at locals of main, which stay alive until after Shutdown.
    scene = &the_scene;
    client = &the_client;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
