/*
 * Passes presses from the listening thread to the interface thread through a queue under a mutex,
 * and answers the listener's questions from the registration fixed at construction.
 */
#include "platform/hotkey_thread.h"

#include <utility>

namespace lumivane {

void HotkeyEvents::deliver(Hotkey key) {
    {
        const std::lock_guard lock(mutex_);
        pressed_.push_back(key);
    }
    // Woken after the lock is released, so the woken thread's take need not wait for it.
    wake_.wake();
}

std::vector<Hotkey> HotkeyEvents::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(pressed_, {});
}

ThreadedHotkeyListener::ThreadedHotkeyListener(HotkeyRegistration registration,
                                               std::shared_ptr<HotkeyEvents> events,
                                               std::function<void()> end_thread)
    : registration_(std::move(registration)),
      events_(std::move(events)),
      end_thread_(std::move(end_thread)) {}

ThreadedHotkeyListener::~ThreadedHotkeyListener() {
    // `end_thread_` must be set: calling an empty std::function throws.
    end_thread_();
}

std::string ThreadedHotkeyListener::keys(Hotkey key) const {
    // Every key other than ToggleCorrections is given the stop keys.
    return key == Hotkey::ToggleCorrections ? registration_.toggle_keys : registration_.stop_keys;
}

}  // namespace lumivane
