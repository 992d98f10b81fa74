#pragma once
// The two system-wide shortcuts, registered on a thread of their own and delivered to the
// interface thread as events.

#include <cstdint>
#include <string>
#include <vector>

namespace lumivane {

enum class Hotkey : std::uint8_t {
    ToggleCorrections = 1,  // Ctrl+Alt+F8
    StopEverything = 2      // Ctrl+Alt+F9
};

class HotkeyListener {
  public:
    // Stops the listening thread without waiting for it.
    virtual ~HotkeyListener() = default;

    // Whether each shortcut could be registered; fixed for the listener's life.
    virtual bool toggle_registered() const = 0;
    virtual bool stop_registered() const = 0;

    // The key combination that triggers the shortcut, as the help window names it ("Ctrl+Alt+F8";
    // another combination where the system keeps that one for itself). Fixed for the listener's
    // life.
    virtual std::string keys(Hotkey key) const = 0;

    // Every press since the last call, oldest first; never blocks.
    virtual std::vector<Hotkey> drain() = 0;
};

}  // namespace lumivane
