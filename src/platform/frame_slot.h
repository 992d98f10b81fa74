#pragma once
// The newest-frame hand-over between a capture thread and the interface thread, and the frame-rate
// cap the capture thread applies before it copies anything.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/damage.h"
#include "platform/capture.h"

namespace lumivane {

// Holds at most one frame, the newest. Two buffers circulate between the slot, the consumer and
// the spare, so steady state allocates nothing. One mutex, held only for a copy or a swap.
//
// Only what changed is copied: the slot remembers, for each buffer lent to the consumer, what
// changed since that buffer's picture, and brings a recycled buffer up to date by copying just
// that and the new change. A frame that replaces an untaken one carries both frames' changes.
class FrameSlot {
  public:
    // Capture side: `pixels` is the whole picture, `height` rows of `row_pitch` bytes; `changed`
    // is what differs from the previous store's picture. Brings a recycled buffer up to date and
    // makes it the newest frame, overwriting a frame the consumer has not taken.
    void store(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t row_pitch,
               const DamageRegion& changed = DamageRegion::whole_picture());

    // Consumer side: moves the newest frame out; nothing when none arrived since the last take.
    std::optional<CapturedFrame> take_latest_frame();

    // Consumer side: keeps a taken frame's buffer as the spare for the next store.
    void return_buffer(std::vector<std::uint8_t> buffer);

  private:
    // A buffer the consumer holds, known by its storage, and what changed since its picture.
    struct LentBuffer {
        const std::uint8_t* data = nullptr;
        DamageRegion missed;
    };
    // A consumer may keep a frame or two while taking the next; buffers beyond are forgotten and
    // come back as wholly out of date.
    static constexpr std::size_t MAX_LENT = 4;

    void lend(const std::uint8_t* data);
    DamageRegion take_back(const std::uint8_t* data);

    std::mutex mutex_;
    std::vector<std::uint8_t> spare_;
    DamageRegion spare_missed_ = DamageRegion::whole_picture();
    std::optional<CapturedFrame> latest_;
    std::array<LentBuffer, MAX_LENT> lent_{};
    std::size_t lent_count_ = 0;
    std::uint32_t width_ = 0, height_ = 0, row_pitch_ = 0;  // of the last store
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
