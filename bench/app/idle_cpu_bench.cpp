// The whole console on a private two-display desktop: milliseconds from starting the framework to
// the first console frame, and the process's CPU use over idle stretches with the outputs off
// (the baseline), with one output running and nothing changing, and in alignment mode (one
// alignment window and the floating window) with nothing changing.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>

#include "console/create_app.h"
#include "test_desktop.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;

// Adds user and system CPU time of the whole process, in seconds, so the console's other threads
// count too; for example, 1 s 500000 µs of user time and 250000 µs of system time give 1.75.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A snapshot at a stretch boundary: wall clock, process CPU and frames counted so far; a stretch's
// cost is the difference between two snapshots.
struct Window {
    Clock::time_point wall;
    double cpu = 0;
    int frames = 0;
};

void BM_IdleConsoleCpu(benchmark::State& state) {
    testing::TestDesktop desktop;
    if (!desktop.started())
        return state.SkipWithError("no test desktop (Xorg)");
    // The length of each idle stretch in seconds; the registration below passes 10.
    const double idle_seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        const auto started = Clock::now();
        double first_frame_ms = -1;
        Window off_start, on_start, end, on_end, align_start;
        int frames = 0;
        // 0 settle, 1 outputs off, 2 outputs on (settle), 3 outputs on, 4 alignment (settle),
        // 5 alignment, 6 done
        int phase = 0;
        // The hook captures this iteration's locals by reference; that holds because
        // framework::run returns before they go out of scope.
        const auto factory = [&](framework::CreationContext& creation)
            -> Result<std::unique_ptr<framework::Application>> {
            auto application = create_app(creation);
            if (!application)
                return make_error(application.error());
            static_cast<ConsoleApplication&>(*application.value())
                .set_frame_hook([&](App& app, framework::Context& context) {
                    ++frames;
                    const auto now = Clock::now();
                    // Only the very first frame gets here: it records the startup time and opens
                    // the outputs-off stretch.
                    if (first_frame_ms < 0) {
                        first_frame_ms =
                            std::chrono::duration<double, std::milli>(now - started).count();
                        off_start = {now, cpu_seconds(), frames};
                        phase = 1;
                    }
                    // Phases 0–1 are timed from off_start, 2–3 from on_start and 4–6 from
                    // align_start; phases 2 and 4 then reset their start, so the 2 s settle is not
                    // counted.
                    const Clock::time_point phase_start = phase <= 1   ? off_start.wall
                                                          : phase <= 3 ? on_start.wall
                                                                       : align_start.wall;
                    const double in_phase =
                        std::chrono::duration<double>(now - phase_start).count();
                    // The end snapshot is taken before toggle_outputs and on_start after it, so
                    // the toggle's own cost falls in neither stretch.
                    if (phase == 1 && in_phase >= idle_seconds) {
                        end = {now, cpu_seconds(), frames};
                        app.toggle_outputs();
                        on_start = {now, cpu_seconds(), frames};
                        phase = 2;
                    } else if (phase == 2 && in_phase >= 2.0) {  // let the window open and settle
                        on_start = {now, cpu_seconds(), frames};
                        phase = 3;
                    } else if (phase == 3 && in_phase >= idle_seconds) {
                        on_end = {now, cpu_seconds(), frames};
                        app.enter_alignment();
                        // The alignment settle counts from the moment alignment is entered.
                        align_start = on_end;
                        phase = 4;
                    } else if (phase == 4 &&
                               in_phase >= 2.0) {  // the alignment windows open and settle
                        align_start = {now, cpu_seconds(), frames};
                        phase = 5;
                    } else if (phase == 5 && in_phase >= idle_seconds) {
                        phase = 6;
                        // The alignment stretch is closed only after framework::run returns, so
                        // its CPU and wall time include whatever runs between this close request
                        // and that return.
                        context.send_close();
                    }
                    if (phase == 1) {
                        // Nothing wakes an idle console: the last frame of the stretch comes from
                        // here.
                        context.request_repaint_after(
                            std::chrono::milliseconds(static_cast<long>(idle_seconds * 1000)));
                    }
                });
            return std::move(application).value();
        };
        const framework::RunOptions options = console_options();
        const Status ran = framework::run(options, factory);
        if (!ran)
            return state.SkipWithError(ran.error().c_str());
        const auto finished = Clock::now();
        const double on_cpu = on_end.cpu - on_start.cpu;
        const double on_wall = std::chrono::duration<double>(on_end.wall - on_start.wall).count();
        const double align_cpu = cpu_seconds() - align_start.cpu;
        const double align_wall =
            std::chrono::duration<double>(finished - align_start.wall).count();
        const double off_cpu = end.cpu - off_start.cpu;
        const double off_wall = std::chrono::duration<double>(end.wall - off_start.wall).count();
        state.counters["first_frame_ms"] = first_frame_ms;
        // For example, 0.1 s of CPU over a 10 s stretch gives 1 percent.
        state.counters["cpu_percent_outputs_off"] = 100.0 * off_cpu / off_wall;
        state.counters["cpu_percent_outputs_on"] = 100.0 * on_cpu / on_wall;
        state.counters["frames_per_second_outputs_on"] =
            (on_end.frames - on_start.frames) / on_wall;
        state.counters["cpu_percent_alignment"] = 100.0 * align_cpu / align_wall;
        state.counters["frames_per_second_alignment"] = (frames - align_start.frames) / align_wall;
        // Zero when the baseline used no CPU, to avoid dividing by zero; for example, 0.2 s with
        // the outputs on against 0.05 s off gives 4.
        state.counters["on_over_off_cpu_ratio"] = off_cpu > 0 ? on_cpu / off_cpu : 0;
    }
}

// A single iteration, because each run needs at least three 10 s stretches and two 2 s settles,
// about 34 s before startup and shutdown.
BENCHMARK(BM_IdleConsoleCpu)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
