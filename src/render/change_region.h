#pragma once
// Where a change of the source shows on an output: the source rectangles that changed, carried
// through the output's render mesh to the output pixels that may look different.

#include <array>
#include <cstdint>
#include <deque>
#include <span>

#include "base/damage.h"
#include "project/project.h"

namespace lumivane {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The output pixels (rows from the top, within `target`) whose colour may depend on the `changed`
// pixels of a `source` picture, for an output drawn through `render_mesh` with `crop` (x, y, w, h
// in source space). Every triangle maps to its source triangle (affinely, or by its cell's
// homography), so a triangle whose source corners' box meets a change contributes its output
// box; an affine triangle only the box of the changed part carried through its map. Bilinear
// sampling reaches one texel around a change, and a change at the picture's edge reaches every
// sample clamped to that edge. Empty `changed` (the whole picture changed) gives the whole target.
DamageRegion output_change(const Mesh& render_mesh, const std::array<float, 4>& crop,
                           PixelSize source, PixelSize target, std::span<const DamageRect> changed);

// How a picture changed from the one known as `from` to the one known as `to`.
struct PictureChange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    DamageRegion region;
};

// The last few changes of one picture, oldest first, each starting where the one before ended.
class ChangeHistory {
  public:
    static constexpr std::size_t KEPT = 8;

    // Adds the change from the latest picture to `to`; a change that does not start at the
    // latest picture starts the history afresh.
    void add(const PictureChange& change);
    // Every pixel that may differ between the pictures known as `from` and `to`: nothing when
    // they are the same, the whole picture when the history does not reach back to `from`.
    DamageRegion between(std::uint64_t from, std::uint64_t to) const;

  private:
    std::deque<PictureChange> changes_;
};

}  // namespace lumivane
