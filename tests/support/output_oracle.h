#pragma once
// The per-pixel yardstick for a projected output, for tests that read the program's picture back
// from the screen: an output's shading settings and whether a point lies inside a mask polygon.

#include "project/project.h"
#include "render/pixel_math.h"

namespace lumivane {

// The settings the projection program draws `output` with, encoding sRGB itself.
inline Settings output_oracle_settings(const Output& output) {
    Settings settings;
    settings.crop = output.crop;
    settings.edges = output.edges;
    settings.curve = output.curve;
    settings.black_lift = output.black_lift;
    settings.black_lift_softness = output.black_lift_softness;
    settings.gain = output.gain;
    settings.gamma = output.gamma;
    settings.channel_gain = output.channel_gain;
    settings.channel_black = output.channel_black;
    settings.encode_srgb = 1.0f;
    return settings;
}

// Whether `p` lies inside the polygon, by the even-odd rule.
inline bool inside_polygon(const Polygon& polygon, Vec2 p) {
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vec2 a = polygon[i];
        const Vec2 b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

}  // namespace lumivane
