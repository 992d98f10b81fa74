#include "platform/frame_slot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumivane {

void FrameSlot::store(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t row_pitch) {
    const std::size_t size = static_cast<std::size_t>(height) * row_pitch;
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> buffer =
        latest_ ? std::move(latest_->pixels) : std::exchange(spare_, {});
    buffer.resize(size);  // grows only; a smaller frame keeps the capacity
    std::memcpy(buffer.data(), pixels, size);
    latest_ = CapturedFrame{std::move(buffer), width, height, row_pitch};
}

std::optional<CapturedFrame> FrameSlot::take_latest_frame() {
    std::lock_guard lock(mutex_);
    return std::exchange(latest_, std::nullopt);
}

void FrameSlot::return_buffer(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    spare_ = std::move(buffer);
}

RateCap::RateCap(std::uint32_t rate)
    : min_interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(0.92 / std::max<std::uint32_t>(rate, 1)))) {}

bool RateCap::accept(Clock::time_point now) {
    if (last_ && now - *last_ < min_interval_)
        return false;
    last_ = now;
    return true;
}

RateCap::Clock::time_point RateCap::next_accepted() const {
    return last_ ? *last_ + min_interval_ : Clock::time_point::min();
}

}  // namespace lumivane
