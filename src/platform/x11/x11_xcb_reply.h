#pragma once
// XCB replies and errors are malloc'd by the library and freed by the caller: each is held by one
// owner that frees it once.

#include <cstdlib>
#include <memory>

namespace lumivane::x11 {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Takes ownership of a reply or error (null stays null).
template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply);
}

}  // namespace lumivane::x11
