#pragma once
// The newest-frame hand-over between a capture thread and the interface thread, and the frame-rate
// cap the capture thread applies before it copies anything.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/capture.h"

namespace lumivane {

// Holds at most one frame, the newest. Two buffers circulate between the slot, the consumer and
// the spare, so steady state allocates nothing. One mutex, held only for a copy or a swap.
class FrameSlot {
  public:
    // Capture side: copies `height` rows of `row_pitch` bytes from `pixels` into a recycled buffer
    // and makes it the newest frame, overwriting a frame the consumer has not taken.
    void store(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t row_pitch);

    // Consumer side: moves the newest frame out; nothing when none arrived since the last take.
    std::optional<CapturedFrame> take_latest_frame();

    // Consumer side: keeps a taken frame's buffer as the spare for the next store.
    void return_buffer(std::vector<std::uint8_t> buffer);

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> spare_;
    std::optional<CapturedFrame> latest_;
};

// Accepts a frame only when at least 0.92 / rate seconds passed since the last accepted one: the
// small margin keeps a source that runs exactly at the cap from losing every second frame to
// jitter.
class RateCap {
  public:
    using Clock = std::chrono::steady_clock;

    // `rate` frames per second at most; 0 counts as 1.
    explicit RateCap(std::uint32_t rate);

    // True, and remembers `now`, when a frame arriving at `now` is to be copied.
    bool accept(Clock::time_point now);

    // The first instant at which a frame would be accepted (the past when any would be).
    Clock::time_point next_accepted() const;

    Clock::duration min_interval() const { return min_interval_; }

  private:
    Clock::duration min_interval_;
    std::optional<Clock::time_point> last_;
};

}  // namespace lumivane
