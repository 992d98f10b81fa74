#include "support/mask_raster_reference.h"

#include "render/mask_scan.h"

namespace lumivane {

std::vector<std::uint8_t> rasterise_mask_reference(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<Polygon>& polygons) {
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (polygons.empty())
        return std::vector<std::uint8_t>(size, 255);
    std::vector<std::uint8_t> bytes(size, 0);
    std::vector<float> crossings;
    for (const Polygon& polygon : polygons) {
        for (std::uint32_t row = 0; row < height; ++row) {
            const float yc = detail::row_centre(row, height);
            crossings.clear();
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                const Vec2& p = polygon[i];
                const Vec2& q = polygon[(i + 1) % polygon.size()];
                if (detail::crosses_row(yc, p, q))
                    crossings.push_back(detail::crossing_x(yc, p, q));
            }
            detail::fill_spans(crossings, bytes.data() + static_cast<std::size_t>(row) * width,
                               width);
        }
    }
    return bytes;
}

}  // namespace lumivane
