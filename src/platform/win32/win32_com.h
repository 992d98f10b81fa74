#pragma once
// A COM interface pointer released at the end of its owner's life.

#include <unknwn.h>

#include <utility>

namespace lumivane::win32 {

// Releases a COM pointer at the end of its scope.
template <typename T>
struct ComRef {
    T* pointer = nullptr;
    ComRef() = default;
    ComRef(ComRef&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (pointer)
            pointer->Release();
    }
    T** put() { return &pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // The same object through another of its interfaces; empty when it has none.
    template <typename U>
    ComRef<U> query(REFIID iid) const {
        ComRef<U> other;
        if (pointer)
            pointer->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }
};

}  // namespace lumivane::win32
