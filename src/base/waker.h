#pragma once
// Wakes the interface thread from any thread. Copies share one target; once the event loop has
// ended (or for a default-constructed waker) waking does nothing, so a capture or shortcut thread
// that outlives the program's windows can still call it safely.

#include <functional>
#include <memory>
#include <utility>

namespace lumivane {

class Waker {
  public:
    Waker() = default;
    // `wake` must be safe to call from any thread at any time, also after the loop has ended.
    explicit Waker(std::function<void()> wake)
        : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}

    // Asks for a frame as soon as possible.
    void wake() const {
        if (wake_ && *wake_)
            (*wake_)();
    }

  private:
    std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace lumivane
