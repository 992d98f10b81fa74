#pragma once
// The owner of every thread a back end starts for its services (capture threads, display
// watches). A thread's handle may go first: its thread is then joined here, once it has ended, or
// when the keeper's owner (the Platform) shuts down, with a time limit, so nothing started by the
// platform outlives it unseen and nothing waits without a bound.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace lumivane {

// How long a platform's shutdown waits for its threads to end.
inline constexpr std::chrono::milliseconds PLATFORM_THREAD_LIMIT{2000};

class ThreadKeeper {
  public:
    using Id = std::uint64_t;

    ThreadKeeper();
    // Stops every thread still running, waiting at most PLATFORM_THREAD_LIMIT.
    ~ThreadKeeper();
    ThreadKeeper(const ThreadKeeper&) = delete;
    ThreadKeeper& operator=(const ThreadKeeper&) = delete;

    // Runs `body` on a new thread owned here. `stop` asks a running `body` to return soon; it may
    // be called from any thread, more than once, and must not block. Both must own whatever they
    // touch: a thread that misses the shutdown's time limit is let go, not destroyed.
    Id start(std::function<void()> body, std::function<void()> stop = {});

    // Asks thread `id` to stop without waiting; it is joined once it has ended.
    void request_stop(Id id);

    // Asks thread `id` to stop and waits at most `limit` for it; true when it has ended.
    bool stop_and_wait(Id id, std::chrono::milliseconds limit);

    // Asks every thread to stop and waits at most `limit` for all of them; joins those that
    // ended, lets the rest go, and returns how many were let go.
    std::size_t stop_all(std::chrono::milliseconds limit);

    // Threads started here and not yet joined.
    std::size_t kept() const;

  private:
    struct Entry {
        std::thread thread;
        std::function<void()> stop;
        bool ended = false;
    };
    // Shared with the threads, which may outlive the keeper when they miss the time limit.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::map<Id, Entry> threads;
        Id next_id = 1;
    };

    // Joins the threads that have ended.
    void join_ended();
    std::function<void()> stop_of(Id id);

    std::shared_ptr<Shared> shared_;
};

}  // namespace lumivane
