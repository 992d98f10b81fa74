#pragma once
// Notice of changes to the display configuration (a display plugged in, unplugged, switched on
// or off, re-arranged or made primary), watched on a thread of the back end's own so that the
// display list can follow the desktop while the interface thread sleeps.

#include <atomic>
#include <utility>

#include "base/waker.h"

namespace lumivane {

class DisplayWatch {
  public:
    // Stops watching; returns once the watching thread has ended.
    virtual ~DisplayWatch() = default;

    // True when the system reported a display change since the last call; never blocks.
    virtual bool take_change() = 0;
};

// The hand-over from a watching thread to the interface thread: the watcher reports, the
// interface thread is woken and takes the news once, however many reports came in between.
class DisplayChangeSignal {
  public:
    explicit DisplayChangeSignal(Waker wake) : wake_(std::move(wake)) {}

    // Any thread: marks a change and wakes the interface thread.
    void report() {
        changed_.store(true);
        wake_.wake();
    }

    // True once after any number of reports.
    bool take() { return changed_.exchange(false); }

  private:
    Waker wake_;
    std::atomic<bool> changed_{false};
};

}  // namespace lumivane
