#pragma once
// What the capture benchmarks share: the same-run baseline, this process's CPU clock, and frames
// arriving through a capture's waker.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "base/waker.h"

namespace lumivane::bench {

// The baseline of every capture figure: one plain 8 MB memory copy.
inline void copy_8mb(benchmark::State& state) {
    std::vector<std::uint8_t> from(8u << 20, 1), to(8u << 20);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

inline double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Frames arriving in the slot, announced through the waker without busy waiting.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable arrived;
    long count = 0;

    // The capture thread may wake once more after its session stopped: it keeps this alive.
    static Waker waker(const std::shared_ptr<Arrivals>& arrivals) {
        return Waker([arrivals] {
            std::lock_guard lock(arrivals->mutex);
            ++arrivals->count;
            arrivals->arrived.notify_all();
        });
    }
    bool wait_beyond(long seen, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return count > seen; });
    }
    long current() {
        std::lock_guard lock(mutex);
        return count;
    }
};

}  // namespace lumivane::bench
