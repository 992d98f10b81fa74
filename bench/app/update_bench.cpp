// CPU time of one idle frame of the App's update with four enabled outputs, and in alignment mode
// with three alignment windows and the floating window (the editing canvas included, the GL draws
// excluded), against the same frame with the outputs off (the console alone) as the baseline.

#include <benchmark/benchmark.h>

#include "app_test_rig.h"

namespace lumivane {
namespace {

std::vector<DisplayInfo> five_displays() {
    std::vector<DisplayInfo> displays{testing_app::display("P", 0, 1920, 1080, true, 1)};
    for (int i = 0; i < 4; ++i)
        displays.push_back(testing_app::display("D" + std::to_string(i), 1920 + 1280 * i, 1280, 720,
                                                false, static_cast<std::uintptr_t>(2 + i)));
    return displays;
}

void run_idle(benchmark::State& state, bool outputs, std::uint64_t count = 4,
              bool alignment = false) {
    testing_app::Rig rig(five_displays());
    App& app = *rig.app;
    app.project.outputs.clear();
    for (std::uint64_t id = 1; id <= count; ++id) {
        Output output = new_output(id);
        output.display = "D" + std::to_string(id - 1);
        app.project.outputs.push_back(output);
    }
    if (outputs)
        app.toggle_outputs();
    if (alignment) {
        app.console.selected_display = "D0";
        app.enter_alignment();
    }
    for (int i = 0; i < 3; ++i)
        rig.run_frame();  // windows created and placed
    for (auto _ : state)
        rig.run_frame();
    if (outputs && !alignment && rig.frame.requests.size() != 4)
        state.SkipWithError("the outputs did not all open");
    if (alignment && rig.frame.requests.size() != count + 1)
        state.SkipWithError("the alignment windows did not all open");
}

void BM_IdleFrame_OutputsOff(benchmark::State& state) {
    run_idle(state, false);
}
void BM_IdleFrame_FourOutputs(benchmark::State& state) {
    run_idle(state, true);
}

void BM_IdleFrame_ThreeAlignmentWindows(benchmark::State& state) {
    run_idle(state, true, 3, true);
}

BENCHMARK(BM_IdleFrame_OutputsOff);
BENCHMARK(BM_IdleFrame_FourOutputs);
BENCHMARK(BM_IdleFrame_ThreeAlignmentWindows);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
