#include "platform/thread_keeper.h"

#include <utility>
#include <vector>

namespace lumivane {

ThreadKeeper::ThreadKeeper() : shared_(std::make_shared<Shared>()) {}

ThreadKeeper::~ThreadKeeper() {
    stop_all(PLATFORM_THREAD_LIMIT);
}

ThreadKeeper::Id ThreadKeeper::start(std::function<void()> body, std::function<void()> stop) {
    join_ended();
    std::lock_guard lock(shared_->mutex);
    const Id id = shared_->next_id++;
    // The thread marks its end under the lock, so its entry exists before it can end.
    Entry& entry = shared_->threads[id];
    entry.stop = std::move(stop);
    entry.thread = std::thread([shared = shared_, id, body = std::move(body)]() mutable {
        body();
        // What the body held goes while the thread still counts as running: it may hold the
        // last reference to this keeper, whose shutdown then runs on this thread.
        body = {};
        std::lock_guard end_lock(shared->mutex);
        if (auto found = shared->threads.find(id); found != shared->threads.end())
            found->second.ended = true;
        shared->ended.notify_all();
    });
    return id;
}

std::function<void()> ThreadKeeper::stop_of(Id id) {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->threads.find(id);
    if (found == shared_->threads.end() || found->second.ended)
        return {};
    return found->second.stop;
}

void ThreadKeeper::request_stop(Id id) {
    // Called outside the lock: a stop may wake a thread that then marks its end.
    if (const auto stop = stop_of(id))
        stop();
    join_ended();
}

bool ThreadKeeper::stop_and_wait(Id id, std::chrono::milliseconds limit) {
    if (const auto stop = stop_of(id))
        stop();
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        ended = shared_->ended.wait_for(lock, limit, [&] {
            const auto found = shared_->threads.find(id);
            return found == shared_->threads.end() || found->second.ended;
        });
    }
    join_ended();
    return ended;
}

std::size_t ThreadKeeper::stop_all(std::chrono::milliseconds limit) {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& [id, entry] : shared_->threads)
            if (!entry.ended && entry.stop)
                stops.push_back(entry.stop);
    }
    for (const auto& stop : stops)
        stop();
    std::map<Id, Entry> late;
    {
        std::unique_lock lock(shared_->mutex);
        // A shutdown on one of the kept threads waits for the others only.
        const auto running_elsewhere = [](const Entry& entry) {
            return !entry.ended && entry.thread.get_id() != std::this_thread::get_id();
        };
        shared_->ended.wait_for(lock, limit, [&] {
            for (const auto& [id, entry] : shared_->threads)
                if (running_elsewhere(entry))
                    return false;
            return true;
        });
        for (auto it = shared_->threads.begin(); it != shared_->threads.end();) {
            if (it->second.ended && it->second.thread.get_id() != std::this_thread::get_id()) {
                ++it;
                continue;
            }
            late.insert(shared_->threads.extract(it++));
        }
    }
    join_ended();
    // A thread past the limit holds only what it owns; it ends on its own later.
    for (auto& [id, entry] : late)
        entry.thread.detach();
    return late.size();
}

void ThreadKeeper::join_ended() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(shared_->mutex);
        for (auto it = shared_->threads.begin(); it != shared_->threads.end();) {
            if (!it->second.ended || it->second.thread.get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            ended.push_back(std::move(it->second.thread));
            it = shared_->threads.erase(it);
        }
    }
    // Outside the lock: an ended thread may still be releasing it.
    for (auto& thread : ended)
        thread.join();
}

std::size_t ThreadKeeper::kept() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads.size();
}

}  // namespace lumivane
