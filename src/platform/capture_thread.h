#pragma once
// A capture session run by one capture thread of a back end. The capture thread and the interface
// thread share only the channel: the frame slot, the halt and finished flags and the waker.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/waker.h"
#include "platform/camera.h"
#include "platform/capture.h"
#include "platform/frame_slot.h"
#include "platform/thread_keeper.h"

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

// A CaptureSession over one capture thread owned by the platform's thread keeper. Stopping
// halts and interrupts the thread and never waits for it: the keeper joins it once it has ended,
// or at the platform's shutdown.
class ThreadedCapture final : public CaptureSession {
  public:
    // Starts the capture thread running `body.run`, kept by `threads`.
    ThreadedCapture(CaptureThreadBody body, Waker wake, std::shared_ptr<ThreadKeeper> threads);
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
    std::shared_ptr<ThreadKeeper> threads_;
    ThreadKeeper::Id thread_;
    bool stopped_ = false;
};

// A camera over one capture thread; `apply` sets the manual controls from the interface thread
// while the capture thread streams.
class ThreadedCamera final : public CameraSession {
  public:
    using ApplyControls = std::function<Status(const CameraControls&)>;

    ThreadedCamera(CaptureThreadBody body, Waker wake, std::shared_ptr<ThreadKeeper> threads,
                   ApplyControls apply)
        : capture_(std::move(body), std::move(wake), std::move(threads)),
          apply_(std::move(apply)) {}

    std::optional<CapturedFrame> take_latest_frame() override {
        return capture_.take_latest_frame();
    }
    void return_buffer(std::vector<std::uint8_t> buffer) override {
        capture_.return_buffer(std::move(buffer));
    }
    bool finished() const override { return capture_.finished(); }
    std::optional<std::string> end_error() override { return capture_.end_error(); }
    void stop() override { capture_.stop(); }
    Status set_controls(const CameraControls& controls) override { return apply_(controls); }

  private:
    ThreadedCapture capture_;
    ApplyControls apply_;
};

// A camera whose capture thread runs `stream->run(channel)` and whose controls go to
// `stream->set_controls`, which must be safe beside `run`. The controls hold the stream weakly, so
// that a stopped stream releases its device while the session is still held.
template <typename Stream>
std::unique_ptr<CameraSession> start_camera_stream(std::shared_ptr<Stream> stream, Waker wake,
                                                   std::shared_ptr<ThreadKeeper> threads) {
    ThreadedCamera::ApplyControls apply =
        [weak = std::weak_ptr<Stream>(stream)](const CameraControls& controls) {
            const auto running = weak.lock();
            return running ? running->set_controls(controls)
                           : Status(make_error("The camera is not running."));
        };
    CaptureThreadBody body{[stream](CaptureChannel& channel) { return stream->run(channel); }, {}};
    return std::make_unique<ThreadedCamera>(std::move(body), std::move(wake), std::move(threads),
                                            std::move(apply));
}

}  // namespace lumivane
