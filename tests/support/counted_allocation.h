#pragma once
// Heap accounting for peak-memory checks: include in exactly one source file of a program; it
// replaces that program's global allocation functions with ones that count the bytes live and
// the peak (reset the peak to the live count before what is measured).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace lumivane::counted_allocation {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

// Room before each block for its size, keeping the block's alignment.
inline constexpr std::size_t HEADER = alignof(std::max_align_t);

inline void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block + HEADER;
}

inline void release(void* pointer) noexcept {
    if (pointer == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - HEADER;
    live_bytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace lumivane::counted_allocation

void* operator new(std::size_t size) {
    return lumivane::counted_allocation::allocate(size);
}
void* operator new[](std::size_t size) {
    return lumivane::counted_allocation::allocate(size);
}
void operator delete(void* pointer) noexcept {
    lumivane::counted_allocation::release(pointer);
}
void operator delete[](void* pointer) noexcept {
    lumivane::counted_allocation::release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    lumivane::counted_allocation::release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    lumivane::counted_allocation::release(pointer);
}
