#pragma once
// A capture session run by one capture thread of a back end. The capture thread and the interface
// thread share only the channel: the frame slot, the halt and finished flags and the waker.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/waker.h"
#include "platform/capture.h"
#include "platform/frame_slot.h"

namespace lumivane {

// What one capture thread shares with the interface thread.
class CaptureChannel {
  public:
    explicit CaptureChannel(Waker wake) : wake_(std::move(wake)) {}

    FrameSlot& slot() { return slot_; }

    // Capture side: stores a frame as the newest and wakes the interface thread; `changed` is
    // what differs from the previous delivery's picture.
    void deliver(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t row_pitch,
                 const DamageRegion& changed = DamageRegion::whole_picture());

    // True once a stop was asked for; the capture thread then ends as soon as it can.
    bool halted() const { return halt_.load(std::memory_order_acquire); }
    void halt() { halt_.store(true, std::memory_order_release); }

    // Capture side, once, as the thread ends: nothing for a clean close, else the error text.
    // Wakes the interface thread so that it notices.
    void finish(std::optional<std::string> error);

    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // After `finished`: the capture thread's result.
    const std::optional<std::string>& error() const { return error_; }

  private:
    FrameSlot slot_;
    Waker wake_;
    std::atomic<bool> halt_{false};
    std::atomic<bool> finished_{false};
    std::optional<std::string> error_;  // written once before `finished_`
};

// How a back end runs one capture: `run` is the capture thread's body and returns its result
// (nothing for a clean close); `interrupt` makes a waiting `run` look at `halted()` and may be
// called any number of times from another thread.
struct CaptureThreadBody {
    std::function<std::optional<std::string>(CaptureChannel&)> run;
    std::function<void()> interrupt;
};

// A CaptureSession over one capture thread. Stopping hands the thread to a short-lived stopper
// thread that halts, interrupts and joins it, so the caller never waits for the capture thread.
class ThreadedCapture final : public CaptureSession {
  public:
    // Starts the capture thread running `body.run`.
    ThreadedCapture(CaptureThreadBody body, Waker wake);
    ~ThreadedCapture() override;
    ThreadedCapture(const ThreadedCapture&) = delete;
    ThreadedCapture& operator=(const ThreadedCapture&) = delete;

    std::optional<CapturedFrame> take_latest_frame() override;
    void return_buffer(std::vector<std::uint8_t> buffer) override;
    bool finished() const override;
    std::optional<std::string> end_error() override;
    void stop() override;

  private:
    std::shared_ptr<CaptureChannel> channel_;
    std::function<void()> interrupt_;
    std::thread thread_;
};

}  // namespace lumivane
