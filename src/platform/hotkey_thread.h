#pragma once
// What every back end's shortcut listener shares: the channel from the listening thread to the
// interface thread, the registration the thread reports once, and the listener the interface
// thread holds. The two threads share only the channel and the waker inside it.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/waker.h"
#include "platform/hotkeys.h"

namespace lumivane {

// Presses travelling from the listening thread to the interface thread, oldest first.
class HotkeyEvents {
  public:
    explicit HotkeyEvents(Waker wake) : wake_(std::move(wake)) {}

    // Listening thread: queues one press and wakes the interface thread.
    void deliver(Hotkey key);

    // Interface thread: every press queued since the last call; never blocks for long.
    std::vector<Hotkey> take();

  private:
    std::mutex mutex_;
    std::vector<Hotkey> pressed_;
    Waker wake_;
};

// What the listening thread reports once, before the first frame.
struct HotkeyRegistration {
    bool toggle_registered = false;
    bool stop_registered = false;
    std::string toggle_keys;  // e.g. "Ctrl+Alt+F8"
    std::string stop_keys;    // e.g. "Ctrl+Alt+F9"
};

// The listener over a listening thread that has reported its registration.
class ThreadedHotkeyListener final : public HotkeyListener {
  public:
    // `end_thread` is called once, by the destructor; it ends the thread and joins it, so that the
    // keys are free once the listener is gone.
    ThreadedHotkeyListener(HotkeyRegistration registration, std::shared_ptr<HotkeyEvents> events,
                           std::function<void()> end_thread);
    ~ThreadedHotkeyListener() override;
    ThreadedHotkeyListener(const ThreadedHotkeyListener&) = delete;
    ThreadedHotkeyListener& operator=(const ThreadedHotkeyListener&) = delete;

    bool toggle_registered() const override { return registration_.toggle_registered; }
    bool stop_registered() const override { return registration_.stop_registered; }
    std::string keys(Hotkey key) const override;
    std::vector<Hotkey> drain() override { return events_->take(); }

  private:
    HotkeyRegistration registration_;
    std::shared_ptr<HotkeyEvents> events_;
    std::function<void()> end_thread_;
};

}  // namespace lumivane
