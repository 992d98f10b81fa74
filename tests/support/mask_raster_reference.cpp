/*
 * Rasterises mask polygons into one byte per texel the direct way, as a reference. Each polygon is
 * filled row by row with the even-odd helpers of render/mask_scan.h. Its edges are then feathered
 * by measuring each texel's distance to every edge. rasterise_mask_reference unions the plain
 * polygons and cuts the inverted ones out of them.
 */
#include "support/mask_raster_reference.h"

#include <algorithm>
#include <limits>

#include "render/mask_scan.h"

namespace lumivane {
namespace {

// One polygon's even-odd fill, ORed into `bytes`.
void fill_polygon(const Polygon& polygon, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& bytes) {
    std::vector<float> crossings;
    for (std::uint32_t row = 0; row < height; ++row) {
        // Each row is sampled at its centre, and only edges crossing that height contribute.
        const float yc = detail::row_centre(row, height);
        crossings.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Vec2& p = polygon[i];
            // The modulo joins the last vertex to the first and closes the polygon.
            const Vec2& q = polygon[(i + 1) % polygon.size()];
            if (detail::crosses_row(yc, p, q))
                crossings.push_back(detail::crossing_x(yc, p, q));
        }
        // Writes this row's even-odd fill from its crossings, ORed into the existing bytes.
        detail::fill_spans(crossings, bytes.data() + static_cast<std::size_t>(row) * width, width);
    }
}

// One polygon's coverage with its edge ramped over `feather` texels, measuring every texel to
// every edge.
std::vector<std::uint8_t> polygon_coverage(const Polygon& polygon, float feather,
                                           std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height, 0);
    fill_polygon(polygon, width, height, bytes);
    // Written negated so that a NaN feather also falls back to the hard fill.
    if (!(feather > 0.0f))
        return bytes;
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t column = 0; column < width; ++column) {
            const float x = static_cast<float>(column) + 0.5f;
            const float y = static_cast<float>(row) + 0.5f;
            float nearest = std::numeric_limits<float>::infinity();
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                // Edges are measured in pixel units after in_pixels converts the polygon's
                // vertices.
                nearest = std::min(nearest, detail::segment_distance(
                                                x, y, detail::in_pixels(polygon[i], width, height),
                                                detail::in_pixels(polygon[(i + 1) % polygon.size()],
                                                                  width, height)));
            }
            std::uint8_t& texel = bytes[static_cast<std::size_t>(row) * width + column];
            // Only texels within half the feather of an edge are ramped, using the hard fill to
            // tell inside from outside.
            if (nearest < feather * 0.5f)
                texel = detail::feathered(texel != 0, nearest, feather);
        }
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> rasterise_mask_reference(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<Polygon>& polygons,
                                                   const std::vector<BoundaryStyle>& styles) {
    const std::size_t size = static_cast<std::size_t>(width) * height;
    const auto style_of = [&](std::size_t i) {
        // Polygons beyond the styles given get the default style.
        return i < styles.size() ? styles[i] : BoundaryStyle{};
    };
    // joined starts empty and gains plain polygons by maximum. cut starts fully lit and loses the
    // area of each inverted polygon.
    std::vector<std::uint8_t> joined(size, 0);
    std::vector<std::uint8_t> cut(size, 255);
    bool any_plain = false;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const BoundaryStyle style = style_of(i);
        const std::vector<std::uint8_t> own =
            polygon_coverage(polygons[i], style.feather, width, height);
        for (std::size_t t = 0; t < size; ++t) {
            if (style.invert)
                cut[t] = detail::cut_out(cut[t], own[t]);
            else
                joined[t] = std::max(joined[t], own[t]);
        }
        any_plain = any_plain || !style.invert;
    }
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t t = 0; t < size; ++t)
        bytes[t] = any_plain ? detail::cut_out(joined[t], static_cast<std::uint8_t>(255 - cut[t]))
                             : cut[t];
    return bytes;
}

}  // namespace lumivane
