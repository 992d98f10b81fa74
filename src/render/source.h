#pragma once
// What feeds the renderer: source slots, the pixels uploaded into them, and the per-draw switches.

#include <compare>
#include <optional>
#include <cstdint>
#include <span>
#include <string>

#include "base/damage.h"
#include "base/result.h"
#include "project/project.h"

namespace lumivane {

// Key of a source texture. Overlay slots are per output; the other two exist once.
struct SourceSlot {
    enum class Kind : std::uint8_t { Calibration, Capture, Overlay };
    Kind kind = Kind::Calibration;
    std::uint64_t output_id = 0;  // meaningful for Overlay only; 0 for the others

    static SourceSlot calibration() { return {Kind::Calibration, 0}; }
    static SourceSlot capture() { return {Kind::Capture, 0}; }
    static SourceSlot overlay(std::uint64_t output_id) { return {Kind::Overlay, output_id}; }

    auto operator<=>(const SourceSlot&) const = default;
};

enum class PixelOrder : std::uint8_t { Rgba, Bgra };

// Pixels handed to the renderer: 4 sRGB-encoded bytes per pixel, rows from the top, rows
// `bytes_per_row` apart. The renderer copies them during the upload and keeps no reference.
struct SourceFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_row = 0;
    std::span<const std::uint8_t> pixels;
    PixelOrder pixel_order = PixelOrder::Rgba;
    bool image_alpha = false;  // the fourth byte is coverage that darkens the colour
    // Only these rectangles differ from the slot's previous picture of the same size and order;
    // empty: the whole picture. Parts outside the picture are ignored.
    std::span<const DamageRect> changed{};
};

// What one output draw asks for: the source to show and which corrections apply.
struct DrawParams {
    SourceSlot source;
    bool warp = true;
    bool blend = true;
    bool mask = true;
    // How the source is placed on the content canvas; the defaults stretch it over the crops.
    std::optional<ContentCanvas> canvas{};
    FitMode fit = FitMode::Stretch;
};

// Whatever accepts source pixels: the renderer, or a stand-in in tests.
class SourceSink {
  public:
    virtual ~SourceSink() = default;
    // Replaces the picture of `slot`; on failure returns the one-line reason and changes nothing.
    virtual Status upload_source(const SourceSlot& slot, const SourceFrame& frame) = 0;
    // Largest width or height a source may have.
    virtual std::uint32_t max_texture_size() const = 0;
};

// The texts of a refused upload.
std::string texture_limit_message(std::uint32_t limit);
// Checks size, limit and pixel count of a frame before any upload.
Status check_source_frame(const SourceFrame& frame, std::uint32_t limit);

}  // namespace lumivane
