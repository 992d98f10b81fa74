// Edge fades, the fade curve and the split of the source among the enabled outputs.

#include <algorithm>
#include <cmath>

#include "editor/editor.h"

namespace lumivane {
namespace {

// Each scroll point moves the curve by this much, so 100 points move it by 0.2 before clamping.
constexpr float CURVE_PER_SCROLL_POINT = 0.002f;
// Upper bound that set_overlap accepts. Because it stays below 1, the denominator in auto_split, n
// - (n-1)x, stays above 1 for any n of 2 or more.
constexpr float MAX_OVERLAP = 0.5f;

}  // namespace

// Only an edge-fade selection with index 0 to 3 names a side; any other selection falls back to
// Left.
FadeSide selected_side(const EditorState& state) {
    if (state.selection.kind == HandleKind::EdgeFade && state.selection.index < 4) {
        return static_cast<FadeSide>(state.selection.index);
    }
    return FadeSide::Left;
}

void select_side(EditorState& state, FadeSide side) {
    state.selection = {HandleKind::EdgeFade, static_cast<std::size_t>(side), 0};
}

// Non-finite input is refused. Any finite value is clamped into range and reports true even when
// the curve is unchanged, unlike the set_clamped setters below.
bool set_curve(Output& output, float curve) {
    if (!std::isfinite(curve))
        return false;
    output.curve = std::clamp(curve, MIN_CURVE, MAX_CURVE);
    return true;
}

// The same clamped offset goes into every channel's black lift.
bool set_black_offset(Output& output, float offset) {
    if (!std::isfinite(offset))
        return false;
    output.black_lift.fill(std::clamp(offset, 0.0f, MAX_BLACK_LIFT));
    return true;
}

namespace {

// Shared by the setters below. Returns false for NaN or infinity, and when the clamped value
// equals the stored one, so true means the field really changed.
bool set_clamped(float& field, float value, float low, float high) {
    if (!std::isfinite(value))
        return false;
    const float clamped = std::clamp(value, low, high);
    if (clamped == field)
        return false;
    field = clamped;
    return true;
}

}  // namespace

bool set_gain(Output& output, float gain) {
    return set_clamped(output.gain, gain, 0.0f, MAX_GAIN);
}

bool set_gamma(Output& output, float gamma) {
    return set_clamped(output.gamma, gamma, MIN_GAMMA, MAX_GAMMA);
}

// An out-of-range channel is refused before any indexing.
bool set_channel_gain(Output& output, std::size_t channel, float gain) {
    return channel < output.channel_gain.size() &&
           set_clamped(output.channel_gain[channel], gain, 0.0f, MAX_GAIN);
}

bool set_channel_black(Output& output, std::size_t channel, float black) {
    return channel < output.channel_black.size() &&
           set_clamped(output.channel_black[channel], black, 0.0f, MAX_CHANNEL_BLACK);
}

bool set_channel_lift(Output& output, std::size_t channel, float lift) {
    return channel < output.black_lift.size() &&
           set_clamped(output.black_lift[channel], lift, 0.0f, MAX_BLACK_LIFT);
}

bool set_lift_softness(Output& output, float softness) {
    return set_clamped(output.black_lift_softness, softness, 0.0f, MAX_BLACK_LIFT_SOFTNESS);
}

// Compares against a default-constructed Output. Only gain, gamma and the per-channel gains and
// blacks are restored; black lift, fades and everything else stay. Returns whether any of those
// four differed.
bool reset_colour(Output& output) {
    const Output plain;
    const bool changed = output.gain != plain.gain || output.gamma != plain.gamma ||
                         output.channel_gain != plain.channel_gain ||
                         output.channel_black != plain.channel_black;
    output.gain = plain.gain;
    output.gamma = plain.gamma;
    output.channel_gain = plain.channel_gain;
    output.channel_black = plain.channel_black;
    return changed;
}

bool remove_blend_map(Output& output) {
    const bool had_one = output.blend_map.has_value();
    output.blend_map.reset();
    return had_one;
}

void set_overlap(EditorState& state, float overlap) {
    if (std::isfinite(overlap))
        state.overlap = std::clamp(overlap, 0.0f, MAX_OVERLAP);
}

// The side's enum value indexes the four edges directly.
bool set_fade(Output& output, FadeSide side, float width) {
    if (!std::isfinite(width))
        return false;
    float& edge = output.edges[static_cast<std::size_t>(side)];
    const float clamped = std::clamp(width, 0.0f, MAX_FADE);
    if (edge == clamped)
        return false;
    edge = clamped;
    return true;
}

void reset_fades(Output& output) {
    output.edges = {0.0f, 0.0f, 0.0f, 0.0f};
    output.curve = 1.0f;
}

bool scroll_curve(Output& output, float points) {
    if (points == 0.0f || !std::isfinite(points))
        return false;
    const float curve =
        std::clamp(output.curve + CURVE_PER_SCROLL_POINT * points, MIN_CURVE, MAX_CURVE);
    if (curve == output.curve)
        return false;
    output.curve = curve;
    return true;
}

// Splits the picture among the enabled outputs along one axis in overlapping bands. With n bands
// of width share, each overlapping its neighbour by x of that width, n*share - (n-1)*share*x = 1.
// Example: n = 3 and x = 0.2 give share = 1/2.6 ≈ 0.385, starts 0, 0.308 and 0.615, and the last
// band ends at 1. Fewer than two enabled outputs leave the project untouched.
void auto_split(Project& project, bool across, float overlap) {
    const auto n = static_cast<std::size_t>(std::count_if(
        project.outputs.begin(), project.outputs.end(), [](const Output& o) { return o.enabled; }));
    if (n < 2)
        return;
    const float x = overlap;
    const float share = 1.0f / (static_cast<float>(n) - static_cast<float>(n - 1) * x);
    const std::size_t axis = across ? 0 : 1;
    const std::size_t before = across ? 0 : 2;  // Left or Top
    const std::size_t after = across ? 1 : 3;   // Right or Bottom
    std::size_t i = 0;
    for (Output& output : project.outputs) {
        if (!output.enabled)
            continue;
        // start steps by the non-overlapping part of a share. crop holds offsets and then sizes,
        // so the size is cut to what remains of the picture, keeping rounding from pushing past 1.
        // A NaN rest keeps the plain share.
        const float start = static_cast<float>(i) * share * (1.0f - x);
        const float rest = 1.0f - start;
        output.crop = {0.0f, 0.0f, 1.0f, 1.0f};
        output.crop[axis] = start;
        output.crop[axis + 2] = std::isnan(rest) ? share : std::min(share, rest);
        output.edges = {0.0f, 0.0f, 0.0f, 0.0f};
        // Inner edges fade over the overlap; the first output's leading edge and the last one's
        // trailing edge stay hard.
        if (i != 0)
            output.edges[before] = x;
        if (i + 1 != n)
            output.edges[after] = x;
        output.curve = 1.0f;
        ++i;
    }
}

}  // namespace lumivane
