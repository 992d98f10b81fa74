// Remote control under load: a sender on loopback sends 10,000 fade changes a second for 10 s
// (UDP datagrams, or SLIP frames over one TCP connection) to the App's real server while the
// interface thread runs frames at 60 Hz against the fake desktop. Counted: every message applied,
// in the order sent (each carries a larger fade width than the one before). Measured: the longest
// and the 99th-percentile interface-thread frame under load against the same loop without load
// just before (the baseline); the longest time a frame spent off the CPU (waiting or preempted by
// the machine's other work) in both stretches; and the growth of the peak resident memory over the
// load against the baseline's peak.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_test_rig.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int MESSAGES_PER_SECOND = 10'000;
constexpr int LOAD_SECONDS = 10;
constexpr int BASELINE_SECONDS = 5;
constexpr auto FRAME_INTERVAL = std::chrono::microseconds(16'667);
constexpr int MESSAGES_PER_TICK = 10;  // sent together every millisecond
const std::string FADE_ADDRESS = "/lumivane/output/1/fade/left";

double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double load_average() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Fade width of message k (1-based): rises with k, all within the fade range.
float width_of(int k, int total) {
    return 0.5f * static_cast<float>(k) / static_cast<float>(total);
}

struct Frames {
    std::vector<double> milliseconds;
    double longest_off_cpu_ms = 0.0;  // wall time a frame spent not running: waiting or preempted
    double peak_resident_mib = 0.0;

    double longest() const {
        return milliseconds.empty() ? 0.0
                                    : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
    double percentile(double p) const {
        if (milliseconds.empty())
            return 0.0;
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }
};

// What the frames saw of the requests: out-of-order or refused entries in the Info tab's list.
struct Order {
    float last_width = -1.0f;
    std::uint64_t out_of_order = 0;
    std::uint64_t refused = 0;

    // Looks at the newest entries the frame added (the list keeps the last few only).
    void look(const RemoteControl& remote, std::uint64_t applied_this_frame) {
        const std::size_t fresh = std::min<std::size_t>(
            remote.recent.size(), static_cast<std::size_t>(applied_this_frame));
        float previous = last_width;
        for (std::size_t k = remote.recent.size() - fresh; k < remote.recent.size(); ++k) {
            const RemoteLogEntry& entry = remote.recent[k];
            if (entry.error) {
                ++refused;
                continue;
            }
            const std::string& text = entry.request;
            float width = 0.0f;
            std::from_chars(text.data() + text.rfind(' ') + 1, text.data() + text.size(), width);
            if (width <= previous)
                ++out_of_order;
            previous = width;
        }
        if (fresh > 0)
            last_width = previous;
    }
};

// Runs frames at the interface thread's pace until `until`, timing each.
Frames run_frames(testing_app::Rig& rig, Clock::time_point until, Order* order) {
    Frames frames;
    auto next = Clock::now();
    while (Clock::now() < until) {
        const std::uint64_t applied_before = rig.app->remote.applied_messages;
        const auto started = Clock::now();
        const double cpu_started = thread_cpu_ms();
        rig.run_frame();
        const double wall =
            std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        frames.milliseconds.push_back(wall);
        frames.longest_off_cpu_ms =
            std::max(frames.longest_off_cpu_ms, wall - (thread_cpu_ms() - cpu_started));
        frames.peak_resident_mib = std::max(frames.peak_resident_mib, resident_mib());
        if (order)
            order->look(rig.app->remote, rig.app->remote.applied_messages - applied_before);
        next += FRAME_INTERVAL;
        std::this_thread::sleep_until(next);
    }
    return frames;
}

using Packets = std::vector<std::vector<std::uint8_t>>;

// The `total` fade changes, encoded before the load starts.
Packets fade_packets(bool tcp, int total) {
    Packets packets;
    packets.reserve(static_cast<std::size_t>(total));
    for (int k = 1; k <= total; ++k) {
        auto bytes = osc::encode(osc::Message{FADE_ADDRESS, {width_of(k, total)}});
        packets.push_back(tcp ? osc::slip_encode(bytes) : std::move(bytes));
    }
    return packets;
}

// Sends the packets at MESSAGES_PER_SECOND; how many were handed to the network.
int send_load(bool tcp, std::uint16_t port, const Packets& packets) {
    const int total = static_cast<int>(packets.size());
    const net::Endpoint server{"127.0.0.1", port};
    auto socket = tcp ? net::connect_tcp(server) : net::bind_udp({"127.0.0.1", 0});
    if (!socket)
        return 0;
    int sent = 0;
    auto tick = Clock::now();
    for (int k = 0; k < total; ++k) {
        if (k % MESSAGES_PER_TICK == 0) {
            tick += 1ms;
            std::this_thread::sleep_until(tick);
        }
        const auto& packet = packets[static_cast<std::size_t>(k)];
        if (tcp ? net::send_stream(socket.value(), packet, 1000)
                : net::send_datagram(socket.value(), packet, server))
            ++sent;
    }
    net::close_socket(socket.value());
    return sent;
}

void BM_RemoteLoad(benchmark::State& state) {
    const bool tcp = state.range(0) == 1;
    for (auto _ : state) {
        testing_app::Rig rig;
        App& app = *rig.app;
        app.project.outputs = {testing_app::projector(1, "B")};
        app.saved_project = app.project;
        app.toggle_outputs();
        RemoteOptions options;
        options.enabled = true;
        options.settings.port = 0;
        app.configure_remote(options);
        if (!app.remote.running) {
            state.SkipWithError(app.remote.error.value_or("remote control did not start").c_str());
            return;
        }
        const double load_before = load_average();
        const int total = MESSAGES_PER_SECOND * LOAD_SECONDS;
        const Packets packets = fade_packets(tcp, total);

        const Frames baseline =
            run_frames(rig, Clock::now() + std::chrono::seconds(BASELINE_SECONDS), nullptr);

        std::atomic<int> sent{-1};
        const auto load_started = Clock::now();
        std::thread sender([&] { sent = send_load(tcp, app.remote.port, packets); });
        Order order;
        Frames loaded = run_frames(rig, load_started + std::chrono::seconds(LOAD_SECONDS), &order);
        sender.join();
        const double send_seconds =
            std::chrono::duration<double>(Clock::now() - load_started).count();
        // The last messages still on their way: frames until everything sent is applied.
        const auto drain = run_frames(rig, Clock::now() + 1s, &order);
        loaded.peak_resident_mib = std::max(loaded.peak_resident_mib, drain.peak_resident_mib);
        loaded.longest_off_cpu_ms = std::max(loaded.longest_off_cpu_ms, drain.longest_off_cpu_ms);
        loaded.milliseconds.insert(loaded.milliseconds.end(), drain.milliseconds.begin(),
                                   drain.milliseconds.end());

        state.counters["sent"] = sent.load();
        state.counters["send_seconds"] = send_seconds;
        state.counters["applied"] = static_cast<double>(app.remote.applied_messages);
        state.counters["out_of_order"] = static_cast<double>(order.out_of_order);
        state.counters["refused"] = static_cast<double>(order.refused);
        state.counters["last_width_is_last_sent"] =
            app.project.outputs[0].edges[0] == width_of(total, total) ? 1 : 0;
        state.counters["frames_loaded"] = static_cast<double>(loaded.milliseconds.size());
        state.counters["longest_frame_ms_baseline"] = baseline.longest();
        state.counters["longest_frame_ms_loaded"] = loaded.longest();
        state.counters["longest_frame_ratio"] = loaded.longest() / baseline.longest();
        state.counters["p99_frame_ratio"] = loaded.percentile(0.99) / baseline.percentile(0.99);
        state.counters["median_frame_ratio"] = loaded.percentile(0.5) / baseline.percentile(0.5);
        state.counters["longest_off_cpu_ms_baseline"] = baseline.longest_off_cpu_ms;
        state.counters["longest_off_cpu_ms_loaded"] = loaded.longest_off_cpu_ms;
        state.counters["peak_rss_growth_mib"] =
            loaded.peak_resident_mib - baseline.peak_resident_mib;
        state.counters["load_average"] = (load_before + load_average()) / 2;
    }
}

BENCHMARK(BM_RemoteLoad)->ArgName("tcp")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
