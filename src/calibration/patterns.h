#pragma once
// Structured light for measuring where a camera sees each projector pixel: a white and a black
// frame, the Gray code of the half-period index in columns and rows (each plane followed by its
// inverse, so every camera pixel has its own threshold), then phase-shifted sinusoids in columns
// and rows for sub-pixel precision. The Gray code only has to tell the period apart, so its finest
// planes never have to survive the camera's blur.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivane::calibration {

// A single-channel picture, row by row without padding.
struct GreyImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// What a sequence shows. Every projector's sequence has the same length whatever its size, so
// projectors that do not overlap can show theirs at the same time.
struct PatternLayout {
    std::uint32_t width = 0;  // projector pixels
    std::uint32_t height = 0;
    std::uint32_t period = 32;      // of the sinusoids, projector pixels (even)
    std::uint32_t phase_steps = 8;  // shifts per direction; 8 rejects harmonics up to the 6th
    std::uint32_t gray_bits = 9;    // per direction: enough for 8192 pixels in half periods
};

// The frames of a sequence, in the order they are shown.
enum class FrameKind : std::uint8_t {
    White,
    Black,
    GrayColumns,
    GrayRows,
    PhaseColumns,
    PhaseRows
};
struct FrameRole {
    FrameKind kind = FrameKind::White;
    std::uint32_t index = 0;  // Gray: plane (most significant first); phase: step
    bool inverse = false;     // Gray only
};

class PatternSequence {
  public:
    explicit PatternSequence(PatternLayout layout) : layout_(layout) {}
    const PatternLayout& layout() const { return layout_; }
    std::size_t size() const;
    FrameRole role(std::size_t frame) const;
    // The picture to show as frame `frame` (grey levels in projector pixels).
    GreyImage picture(std::size_t frame) const;

  private:
    PatternLayout layout_;
};

// The sequence for a projector of width × height pixels.
PatternSequence pattern_sequence(std::uint32_t width, std::uint32_t height);

// The Gray-coded half-period index of projector position `pixel` (a column or row number).
std::uint32_t half_period_index(const PatternLayout& layout, std::uint32_t pixel);

}  // namespace lumivane::calibration
