#pragma once
// The changed part of a picture as a short list of rectangles: rectangles that touch or overlap
// become their bounding box, and past a small bound the two whose joint box wastes least are
// joined, so the list stays short without growing into one box around everything.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace lumivane {

// A rectangle of pixels; an empty one has no area.
struct DamageRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    std::int32_t right() const { return x + width; }
    std::int32_t bottom() const { return y + height; }
    std::int64_t area() const { return empty() ? 0 : std::int64_t{width} * height; }
    bool operator==(const DamageRect&) const = default;
};

inline DamageRect bounding_box(const DamageRect& a, const DamageRect& b) {
    const std::int32_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left,
            std::max(a.bottom(), b.bottom()) - top};
}

inline DamageRect intersection(const DamageRect& a, const DamageRect& b) {
    const std::int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const DamageRect common{left, top, std::min(a.right(), b.right()) - left,
                            std::min(a.bottom(), b.bottom()) - top};
    return common.empty() ? DamageRect{} : common;
}

// Overlapping or sharing an edge: uploading the box of both costs no extra pixels worth a call.
inline bool touches(const DamageRect& a, const DamageRect& b) {
    return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
}

// The changed rectangles of a picture, or "all of it". Fixed capacity: nothing allocates.
class DamageRegion {
  public:
    static constexpr std::size_t MAX_RECTS = 8;

    static DamageRegion whole_picture() {
        DamageRegion region;
        region.whole_ = true;
        return region;
    }

    bool whole() const { return whole_; }
    bool empty() const { return !whole_ && count_ == 0; }
    // The rectangles; meaningless when `whole`.
    std::span<const DamageRect> rects() const { return {rects_.data(), count_}; }

    void clear() {
        whole_ = false;
        count_ = 0;
    }
    void mark_whole() {
        whole_ = true;
        count_ = 0;
    }

    void add(DamageRect rect) {
        if (whole_ || rect.empty())
            return;
        // A joined box may touch others in turn: absorb until it touches none and fits.
        for (;;) {
            for (std::size_t i = 0; i < count_;) {
                if (touches(rects_[i], rect)) {
                    rect = bounding_box(rects_[i], rect);
                    rects_[i] = rects_[--count_];
                    i = 0;
                } else {
                    ++i;
                }
            }
            if (count_ < MAX_RECTS)
                break;
            rect = absorb_cheapest_into(rect);
        }
        rects_[count_++] = rect;
    }

    void add(const DamageRegion& other) {
        if (other.whole_) {
            mark_whole();
            return;
        }
        for (const DamageRect& rect : other.rects())
            add(rect);
    }

    // Keeps only what lies inside `bounds`.
    void clip(const DamageRect& bounds) {
        if (whole_)
            return;
        const std::size_t before = count_;
        count_ = 0;
        for (std::size_t i = 0; i < before; ++i) {
            const DamageRect inside = intersection(rects_[i], bounds);
            if (!inside.empty())
                rects_[count_++] = inside;
        }
    }

  private:
    // The full list cannot take `rect`: removes the rectangle whose box with `rect` adds least
    // area and returns that box.
    DamageRect absorb_cheapest_into(const DamageRect& rect) {
        std::size_t best = 0;
        std::int64_t best_waste = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < count_; ++i) {
            const std::int64_t waste =
                bounding_box(rects_[i], rect).area() - rects_[i].area() - rect.area();
            if (waste < best_waste) {
                best_waste = waste;
                best = i;
            }
        }
        const DamageRect joined = bounding_box(rects_[best], rect);
        rects_[best] = rects_[--count_];
        return joined;
    }

    std::array<DamageRect, MAX_RECTS> rects_{};
    std::size_t count_ = 0;
    bool whole_ = false;
};

}  // namespace lumivane
