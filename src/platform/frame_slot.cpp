/*
 * Keeps the newest captured picture in one of a few circulating buffers and copies into a recycled
 * buffer only the regions it lacks. store widens the change to the whole picture when the size
 * changes and adds it to every lent buffer's missed region. It then reuses the untaken frame's
 * buffer, or else the spare, and patches its stale areas. take_latest_frame records the handed-out
 * buffer as lent, and return_buffer turns what that buffer missed into the spare's stale region.
 * Rows are taken as 4 bytes per pixel.
 */
#include "platform/frame_slot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumivane {

namespace {

void copy_rect(std::uint8_t* to, const std::uint8_t* from, std::uint32_t row_pitch,
               const DamageRect& rect) {
    // Both buffers share the layout, so one offset serves both; e.g. x=10, y=2, pitch 4096 gives
    // 2*4096+40 = 8232.
    const std::size_t offset = static_cast<std::size_t>(rect.y) * row_pitch + rect.x * 4u;
    for (std::int32_t row = 0; row < rect.height; ++row)
        std::memcpy(to + offset + row * std::size_t{row_pitch},
                    from + offset + row * std::size_t{row_pitch}, rect.width * 4u);
}

}  // namespace

void FrameSlot::store(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t row_pitch, const DamageRegion& changed) {
    const std::size_t size = static_cast<std::size_t>(height) * row_pitch;
    std::lock_guard lock(mutex_);
    DamageRegion change = changed;
    // A new size or pitch changes the byte layout, so no part of an older picture can be reused.
    if (width != width_ || height != height_ || row_pitch != row_pitch_)
        change.mark_whole();
    change.clip({0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
    width_ = width;
    height_ = height;
    row_pitch_ = row_pitch;
    for (std::size_t i = 0; i < lent_count_; ++i)
        lent_[i].missed.add(change);

    std::vector<std::uint8_t> buffer;
    DamageRegion stale = change;   // what the recycled buffer lacks
    DamageRegion unseen = change;  // what the consumer has not seen
    if (latest_) {
        // The untaken frame's buffer already holds the previous picture, so only `change` is
        // stale, while the consumer, having skipped that frame, must be told both changes.
        buffer = std::move(latest_->pixels);
        unseen.add(latest_->changed);
    } else {
        buffer = std::exchange(spare_, {});
        stale.add(spare_missed_);
    }
    spare_missed_.mark_whole();  // no spare until one comes back
    // Includes an empty spare: a buffer of another size cannot be patched.
    if (buffer.size() != size)
        stale.mark_whole();
    buffer.resize(size);  // grows only; a smaller frame keeps the capacity
    if (stale.whole()) {
        std::memcpy(buffer.data(), pixels, size);
    } else {
        for (const DamageRect& rect : stale.rects())
            copy_rect(buffer.data(), pixels, row_pitch, rect);
    }
    latest_ = CapturedFrame{std::move(buffer), width, height, row_pitch, unseen};
}

std::optional<CapturedFrame> FrameSlot::take_latest_frame() {
    std::lock_guard lock(mutex_);
    if (latest_)
        lend(latest_->pixels.data());
    return std::exchange(latest_, std::nullopt);
}

void FrameSlot::return_buffer(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    // A buffer not found among the lent ones comes back wholly stale.
    spare_missed_ = take_back(buffer.data());
    spare_ = std::move(buffer);
}

void FrameSlot::lend(const std::uint8_t* data) {
    // When full, the oldest entry is dropped, so its buffer will later be copied in full.
    if (lent_count_ == MAX_LENT) {
        std::move(lent_.begin() + 1, lent_.end(), lent_.begin());
        --lent_count_;
    }
    lent_[lent_count_++] = {data, DamageRegion()};
}

DamageRegion FrameSlot::take_back(const std::uint8_t* data) {
    for (std::size_t i = 0; i < lent_count_; ++i) {
        // Empty vectors may have null data; such a buffer must not match an entry.
        if (lent_[i].data == data && data != nullptr) {
            const DamageRegion missed = lent_[i].missed;
            std::move(lent_.begin() + i + 1, lent_.begin() + lent_count_, lent_.begin() + i);
            --lent_count_;
            return missed;
        }
    }
    return DamageRegion::whole_picture();
}

RateCap::RateCap(std::uint32_t rate)
    : min_interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(0.92 / std::max<std::uint32_t>(rate, 1)))) {}

bool RateCap::accept(Clock::time_point now) {
    // The first frame is always accepted; a rejected frame leaves `last_` unchanged.
    if (last_ && now - *last_ < min_interval_)
        return false;
    last_ = now;
    return true;
}

RateCap::Clock::time_point RateCap::next_accepted() const {
    // Before any accepted frame, the earliest time point, so any frame is accepted.
    return last_ ? *last_ + min_interval_ : Clock::time_point::min();
}

}  // namespace lumivane
