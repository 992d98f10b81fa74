// The hand-over between a capture thread and the interface thread: newest frame wins, buffers are
// recycled, frames are never torn, the rate cap drops early frames, stopping never waits, and the
// thread keeper joins every thread with a bounded wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/capture_thread.h"
#include "platform/frame_slot.h"
#include "platform/thread_keeper.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> filled(std::uint32_t height, std::uint32_t pitch, std::uint8_t value) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(height) * pitch, value);
}

TEST(FrameSlot, TheNewestFrameWinsAndTwoBuffersCirculate) {
    FrameSlot slot;
    EXPECT_FALSE(slot.take_latest_frame());

    const auto first = filled(2, 16, 1);
    const auto second = filled(3, 20, 2);
    slot.store(first.data(), 4, 2, 16);
    slot.store(second.data(), 5, 3, 20);  // overwrites the untaken first frame
    auto taken = slot.take_latest_frame();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->width, 5u);
    EXPECT_EQ(taken->height, 3u);
    EXPECT_EQ(taken->row_pitch, 20u);
    EXPECT_EQ(taken->pixels, second);
    EXPECT_FALSE(slot.take_latest_frame());  // never handed out twice

    // Steady state: the consumer's buffer comes back as the spare and is filled again in place.
    const std::uint8_t* const consumer_buffer = taken->pixels.data();
    slot.store(first.data(), 4, 2, 16);  // fills the other buffer
    slot.return_buffer(std::move(taken->pixels));
    auto next = slot.take_latest_frame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pixels, first);
    slot.store(second.data(), 5, 3, 20);
    slot.return_buffer(std::move(next->pixels));
    EXPECT_EQ(slot.take_latest_frame()->pixels.data(), consumer_buffer);
}

TEST(FrameSlot, AFrameIsNeverTornWhileBothSidesRace) {
    constexpr std::uint32_t height = 64, pitch = 256;
    FrameSlot slot;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<std::uint8_t> frame(height * pitch);
        for (int n = 0; n < 3000; ++n) {
            std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(n));
            slot.store(frame.data(), pitch / 4, height, pitch);
        }
        done = true;
    });
    int frames = 0;
    while (!done || frames == 0) {
        auto frame = slot.take_latest_frame();
        if (!frame)
            continue;
        ++frames;
        ASSERT_EQ(frame->pixels.size(), height * pitch);
        const std::uint8_t value = frame->pixels.front();
        ASSERT_EQ(std::count(frame->pixels.begin(), frame->pixels.end(), value),
                  static_cast<std::ptrdiff_t>(height * pitch));
        slot.return_buffer(std::move(frame->pixels));
    }
    producer.join();
    EXPECT_GT(frames, 0);
}

// A consumer that keeps its picture and applies only the changed rectangles of each frame it
// takes sees exactly what a whole copy would show, however frames are dropped, held and
// returned, and across a change of size.
TEST(FrameSlot, ChangedRectanglesKeepAConsumersCopyEqualToTheWholePicture) {
    std::mt19937 random(11);
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    std::uint32_t width = 48, height = 32;
    std::vector<std::uint8_t> truth(width * height * 4, 0);
    std::vector<std::uint8_t> consumer;  // the consumer's kept picture, as a texture would be
    std::vector<std::uint8_t> stored;    // the truth at the last store
    FrameSlot slot;
    std::vector<std::vector<std::uint8_t>> held;  // frames a consumer keeps a while
    int whole_frames = 0, partial_frames = 0;
    for (int step = 0; step < 4000; ++step) {
        DamageRegion changed;
        if (step == 2000) {  // a new size: everything changes
            width = 40;
            height = 40;
            truth.assign(width * height * 4, 0x55);
            changed.mark_whole();
        }
        for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
            const std::int32_t x =
                std::uniform_int_distribution<std::int32_t>(0, width - 1)(random);
            const std::int32_t y =
                std::uniform_int_distribution<std::int32_t>(0, height - 1)(random);
            const DamageRect rect{x, y, std::min<std::int32_t>(5, width - x),
                                  std::min<std::int32_t>(4, height - y)};
            const auto value = static_cast<std::uint8_t>(step * 7 + n);
            for (std::int32_t row = rect.y; row < rect.bottom(); ++row)
                std::fill_n(truth.begin() + (row * width + rect.x) * 4, rect.width * 4, value);
            changed.add(rect);
        }
        slot.store(truth.data(), width, height, width * 4, changed);
        stored = truth;
        if (!chance(40))
            continue;  // the next store drops this frame
        auto frame = slot.take_latest_frame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->pixels, stored) << step;
        if (frame->changed.whole() || consumer.size() != frame->pixels.size()) {
            ASSERT_TRUE(frame->changed.whole()) << step;
            consumer = frame->pixels;
            ++whole_frames;
        } else {
            for (const DamageRect& rect : frame->changed.rects())
                for (std::int32_t row = rect.y; row < rect.bottom(); ++row)
                    std::copy_n(frame->pixels.begin() + (row * width + rect.x) * 4, rect.width * 4,
                                consumer.begin() + (row * width + rect.x) * 4);
            ++partial_frames;
        }
        ASSERT_EQ(consumer, stored) << step;
        // Like a camera that keeps the last picture: sometimes a frame is held past the next
        // take and returned later, out of order.
        held.push_back(std::move(frame->pixels));
        while (!held.empty() && (held.size() > 2 || chance(60))) {
            const std::size_t which = chance(50) ? 0 : held.size() - 1;
            slot.return_buffer(std::move(held[which]));
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
        }
    }
    EXPECT_EQ(whole_frames, 2);  // the first frame and the one after the new size
    EXPECT_GT(partial_frames, 1000);
}

TEST(RateCap, DropsFramesInsideTheMinimumInterval) {
    struct Case {
        std::uint32_t rate;
        std::chrono::milliseconds spacing;
        std::vector<bool> accepted;
    };
    for (const Case& c : {
             Case{60, 10ms, {true, false, true, false, true, false}},  // about 15.3 ms apart
             Case{60, 16ms, {true, true, true, true}},  // just above the cap still passes
             Case{30, 10ms, {true, false, false, false, true, false, false, false, true}},
             Case{0, 500ms, {true, false, true}},  // 0 counts as 1 per second
         }) {
        SCOPED_TRACE(testing::Message() << c.rate << " fps, " << c.spacing.count() << " ms");
        RateCap cap(c.rate);
        const auto start = RateCap::Clock::time_point{} + 1h;
        for (std::size_t i = 0; i < c.accepted.size(); ++i)
            EXPECT_EQ(cap.accept(start + c.spacing * static_cast<int>(i)), c.accepted[i]) << i;
    }
}

TEST(RateCap, TellsWhenTheNextFrameWouldPass) {
    RateCap cap(60);
    const auto start = RateCap::Clock::time_point{} + 1h;
    EXPECT_LE(cap.next_accepted(), start);
    ASSERT_TRUE(cap.accept(start));
    EXPECT_EQ(cap.next_accepted(), start + cap.min_interval());
    const std::chrono::duration<double, std::milli> interval = cap.min_interval();
    EXPECT_NEAR(interval.count(), 15.33, 0.01);
    EXPECT_FALSE(cap.accept(cap.next_accepted() - 1ns));
    EXPECT_TRUE(cap.accept(cap.next_accepted()));
}

// A capture thread that only ends a while after it was told to. Shared with the threads, which
// may outlive the test's scope.
struct SlowThread {
    std::mutex mutex;
    std::condition_variable interrupted;
    bool interrupt_seen = false;
    std::atomic<bool> ended{false};
};

CaptureThreadBody slow_body(std::shared_ptr<SlowThread> slow, std::chrono::milliseconds linger) {
    return {[slow, linger](CaptureChannel& channel) -> std::optional<std::string> {
                std::unique_lock lock(slow->mutex);
                slow->interrupted.wait(lock,
                                       [&] { return slow->interrupt_seen && channel.halted(); });
                lock.unlock();
                std::this_thread::sleep_for(linger);
                slow->ended = true;
                return std::nullopt;
            },
            [slow] {
                std::lock_guard lock(slow->mutex);
                slow->interrupt_seen = true;
                slow->interrupted.notify_all();
            }};
}

TEST(ThreadedCapture, StoppingReturnsAtOnceAndTheKeeperJoinsTheThreadOnceEnded) {
    auto slow = std::make_shared<SlowThread>();
    auto threads = std::make_shared<ThreadKeeper>();
    {
        ThreadedCapture capture(slow_body(slow, 300ms), Waker{}, threads);
        const auto before = std::chrono::steady_clock::now();
        capture.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
        EXPECT_FALSE(slow->ended);
        capture.stop();  // a second stop is harmless
    }
    EXPECT_EQ(threads->kept(), 1u);  // the session is gone, its thread is still owned
    EXPECT_EQ(threads->stop_all(2s), 0u);
    EXPECT_TRUE(slow->ended);
    EXPECT_EQ(threads->kept(), 0u);
}

// A body that returns once stopped, or only once released when it ignores the stop.
struct Stoppable {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool released = false;
    std::atomic<bool> ended{false};
};

TEST(ThreadKeeper, ShutdownStopsAndJoinsItsThreadsAndLetsALateOneGoAfterTheLimit) {
    struct Case {
        const char* name;
        bool honours_stop;
        std::size_t let_go;
    };
    for (const Case& c : {Case{"stops when asked", true, 0}, Case{"ignores the stop", false, 1}}) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<Stoppable>();
        const bool honours = c.honours_stop;
        std::optional<ThreadKeeper> threads(std::in_place);
        threads->start(
            [state, honours] {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock,
                                    [&] { return state->released || (honours && state->stopped); });
                state->ended = true;
            },
            [state] {
                std::lock_guard lock(state->mutex);
                state->stopped = true;
                state->changed.notify_all();
            });
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(threads->stop_all(200ms), c.let_go);
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(state->ended.load(), honours);
        EXPECT_EQ(threads->kept(), 0u);
        threads.reset();  // nothing left to wait for
        EXPECT_LT(std::chrono::steady_clock::now() - before, honours ? 150ms : 400ms);
        if (!honours) {
            EXPECT_GE(waited, 200ms);
            // The thread that was let go still ends safely on its own.
            {
                std::lock_guard lock(state->mutex);
                state->released = true;
                state->changed.notify_all();
            }
            for (int i = 0; i < 200 && !state->ended; ++i)
                std::this_thread::sleep_for(5ms);
            EXPECT_TRUE(state->ended);
        }
    }
}

TEST(ThreadKeeper, WaitingForOneThreadIsBoundedAndEndedThreadsAreJoinedOnTheWay) {
    ThreadKeeper threads;
    std::atomic<bool> release{false};
    const auto quick = threads.start([] {});
    const auto stubborn = threads.start([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(threads.stop_and_wait(quick, 1s));
    EXPECT_EQ(threads.kept(), 1u);  // the quick one joined
    EXPECT_FALSE(threads.stop_and_wait(stubborn, 50ms));
    release = true;
    EXPECT_TRUE(threads.stop_and_wait(stubborn, 1s));
    EXPECT_EQ(threads.kept(), 0u);
}

// A kept thread may hold the last reference to its keeper (a capture that outlived the platform):
// the shutdown then runs on that thread and must neither join it nor wait for it.
TEST(ThreadKeeper, AThreadHoldingTheLastReferenceShutsTheKeeperDownPromptly) {
    struct LastHolder {
        std::shared_ptr<ThreadKeeper> keeper;
        std::promise<void> gone;
        ~LastHolder() {
            keeper.reset();
            gone.set_value();
        }
    };
    auto holder = std::make_shared<LastHolder>();
    std::future<void> gone = holder->gone.get_future();
    std::promise<void> go;
    {
        auto threads = std::make_shared<ThreadKeeper>();
        holder->keeper = threads;
        threads->start(
            [holder = std::move(holder), ready = go.get_future().share()] { ready.wait(); });
    }
    const auto before = std::chrono::steady_clock::now();
    go.set_value();
    ASSERT_EQ(gone.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST(ThreadedCapture, ReportsFramesAndTheEndOfTheThread) {
    struct Case {
        const char* name;
        std::optional<std::string> result;
    };
    for (const Case& c : {Case{"closed", std::nullopt}, Case{"failed", "device lost"}}) {
        SCOPED_TRACE(c.name);
        auto wakes = std::make_shared<std::atomic<int>>(0);
        std::atomic<bool> release{false};
        ThreadedCapture capture({[&](CaptureChannel& channel) {
                                     const std::vector<std::uint8_t> pixels(2 * 12, 7);
                                     channel.deliver(pixels.data(), 3, 2, 12);
                                     while (!release)
                                         std::this_thread::sleep_for(1ms);
                                     return c.result;
                                 },
                                 {}},
                                Waker([wakes] { ++*wakes; }), std::make_shared<ThreadKeeper>());
        while (*wakes < 1)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(capture.finished());
        auto frame = capture.take_latest_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pixels, std::vector<std::uint8_t>(24, 7));
        release = true;
        while (!capture.finished())
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(capture.end_error(), c.result);
        while (*wakes < 2)  // the end wakes the interface thread too
            std::this_thread::sleep_for(1ms);
    }
}

}  // namespace
}  // namespace lumivane
