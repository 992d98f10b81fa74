#pragma once
// The fake system's system-wide shortcuts: one register of which listener holds each shortcut, and
// the user's presses delivered to that listener, which wakes the interface thread as the real
// listeners' threads do.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/waker.h"
#include "platform/hotkeys.h"

namespace lumivane {

class FakeHotkeys;

// Which listener holds each shortcut (none: another program does); a shortcut held already cannot
// be registered.
struct FakeShortcutRegister {
    std::map<Hotkey, FakeHotkeys*> holders;

    // The user presses `combination` ("Ctrl+Alt+F8"): the listener holding the shortcut that its
    // keys name gets one press.
    void press(const std::string& combination);
};

class FakeHotkeys final : public HotkeyListener {
  public:
    // Registers each shortcut `shortcuts` has free; `wake` is called for every press delivered.
    FakeHotkeys(Waker wake, std::shared_ptr<FakeShortcutRegister> shortcuts)
        : wake_(std::move(wake)), shortcuts_(std::move(shortcuts)) {
        toggle = take(Hotkey::ToggleCorrections);
        stop = take(Hotkey::StopEverything);
    }
    // Frees the shortcuts it holds.
    ~FakeHotkeys() override {
        std::erase_if(shortcuts_->holders,
                      [this](const auto& held) { return held.second == this; });
    }
    FakeHotkeys(const FakeHotkeys&) = delete;
    FakeHotkeys& operator=(const FakeHotkeys&) = delete;

    bool toggle_registered() const override { return toggle; }
    bool stop_registered() const override { return stop; }
    std::string keys(Hotkey key) const override {
        return key == Hotkey::ToggleCorrections ? "Ctrl+Alt+F8" : "Ctrl+Alt+F9";
    }
    std::vector<Hotkey> drain() override { return std::exchange(pending, {}); }

    // One press of a shortcut this listener holds.
    void deliver(Hotkey key) {
        pending.push_back(key);
        wake_.wake();
    }

    // Whether each shortcut counts as registered, and the presses not yet drained; tests may set
    // them directly.
    bool toggle = false;
    bool stop = false;
    std::vector<Hotkey> pending;

  private:
    bool take(Hotkey key) { return shortcuts_->holders.try_emplace(key, this).second; }

    Waker wake_;
    std::shared_ptr<FakeShortcutRegister> shortcuts_;
};

inline void FakeShortcutRegister::press(const std::string& combination) {
    for (const auto& [key, holder] : holders) {
        if (holder != nullptr && holder->keys(key) == combination) {
            holder->deliver(key);
            return;
        }
    }
}

}  // namespace lumivane
