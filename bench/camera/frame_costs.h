#pragma once
// What the camera benchmarks count per frame: this program's allocations (every operator new of
// the benchmark program, replaced here; include this header in one file per program) and the
// calling thread's CPU time, so other processes on a loaded machine do not count.

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

namespace lumivane::bench {
inline std::atomic<long> allocations{0};

inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
}  // namespace lumivane::bench

void* operator new(std::size_t size) {
    lumivane::bench::allocations.fetch_add(1, std::memory_order_relaxed);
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
