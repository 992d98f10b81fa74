// Mask polygons (edge points, drawing a new boundary, point edits) and the image area (source
// crop).

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "project/spline.h"

namespace lumivane {
namespace {

constexpr std::size_t CURVED_MASK_PIECES = 32;  // per edge, as flatten_boundaries samples it
// Floor for the squared piece length in the projection, so a zero-length piece is divided by this
// instead of by zero.
constexpr float MIN_PIECE_LENGTH_SQUARED = 0.001f;
constexpr float EDGE_END_MARGIN = 0.02f;  // no insertion this close to an existing point
// Allowed click distance from an edge, in the canvas units that clamped_canvas_point returns. It
// is compared squared to avoid a square root.
constexpr float EDGE_REACH = 18.0f;
constexpr float EDGE_REACH_SQUARED = EDGE_REACH * EDGE_REACH;
constexpr float BOX_SLACK = 1.0f;  // keeps rounding of the foot point from passing over a candidate

// One candidate insertion: its polygon, the edge index after which the point goes in, c as the
// position along that edge from 0 to 1, and the squared click distance used to rank candidates.
struct EdgeHit {
    std::size_t polygon = 0;
    std::size_t edge = 0;
    float c = 0.0f;
    float distance_squared = 0.0f;
};

float dot(PointF a, PointF b) {
    return a.x * b.x + a.y * b.y;
}

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

Vec2 clamp_unit(Vec2 p) {
    return {std::clamp(p.x, 0.0f, 1.0f), std::clamp(p.y, 0.0f, 1.0f)};
}

bool mask_point_exists(const Output& output, std::size_t polygon, std::size_t point) {
    return polygon < output.boundaries.size() && point < output.boundaries[polygon].size();
}

// The nearest piece of one edge to the click, or none within reach.
void test_piece(PointF click, PointF f, PointF g, std::size_t k, std::size_t steps,
                std::size_t polygon, std::size_t edge, std::optional<EdgeHit>& best) {
    // u is the click projected onto the piece and clamped to its ends, and c places that on the
    // whole edge. Example: with 32 pieces, k = 0 and u = 0.5 give c = 0.5 / 32 ≈ 0.016. That is
    // under EDGE_END_MARGIN, so the click is skipped instead of inserting a point beside an
    // existing one.
    const PointF fg = g - f;
    const float u = std::clamp(dot(click - f, fg) / std::max(dot(fg, fg), MIN_PIECE_LENGTH_SQUARED),
                               0.0f, 1.0f);
    const float c = (static_cast<float>(k) + u) / static_cast<float>(steps);
    if (c < EDGE_END_MARGIN || c > 1.0f - EDGE_END_MARGIN)
        return;
    const PointF foot{f.x + u * fg.x, f.y + u * fg.y};
    const float d2 = dot(click - foot, click - foot);
    if (d2 > EDGE_REACH_SQUARED)
        return;
    // Only a strictly smaller distance replaces the best, so on a tie the piece tested first keeps
    // it.
    if (!best || d2 < best->distance_squared)
        best = EdgeHit{polygon, edge, c, d2};
}

// Whether a point of the box from `low` to `high` can lie within reach of the click.
bool within_reach(PointF low, PointF high, PointF click) {
    // The edge's box grows on every side by the reach plus slack. A click outside it cannot be
    // within reach of any piece of that edge.
    const float reach = EDGE_REACH + BOX_SLACK;
    return click.x >= low.x - reach && click.x <= high.x + reach && click.y >= low.y - reach &&
           click.y <= high.y + reach;
}

}  // namespace

// While adding is on this stays true, so adding can always be switched off. Otherwise at least one
// polygon must be below MAX_BOUNDARY_POINTS.
bool can_add_edge_point(const EditorState& state, const Output& output) {
    if (state.adding)
        return true;
    return std::any_of(output.boundaries.begin(), output.boundaries.end(),
                       [](const Polygon& p) { return p.size() < MAX_BOUNDARY_POINTS; });
}

// Toggling either way also drops any boundary being drawn.
bool toggle_adding_edge_point(EditorState& state, const Output& output) {
    if (!can_add_edge_point(state, output))
        return false;
    state.adding = !state.adding;
    state.new_boundary.reset();
    return true;
}

bool insert_edge_point(EditorState& state, Output& output, RectF canvas, PointF click,
                       bool keep_adding) {
    const bool curved = output.mask_interpolation == Interpolation::Curved;
    const std::size_t steps = curved ? CURVED_MASK_PIECES : 1;
    // The outline the canvas draws holds every piece's start point already, and the box around each
    // edge's pieces lets edges out of reach be passed over without looking at their pieces.
    const std::vector<Polygon>& flat = state.cache.flattened(output);
    const std::vector<std::vector<FlatEdge>>& edges = state.cache.flat_edges(output);
    std::optional<EdgeHit> best;
    // Polygons that are empty, at the cap, or whose cached flattening lacks m × steps piece starts
    // and m edge boxes are skipped. This keeps the offsets below inside the cached vectors.
    for (std::size_t p = 0; p < output.boundaries.size() && p < flat.size(); ++p) {
        const std::size_t m = output.boundaries[p].size();
        if (m == 0 || m >= MAX_BOUNDARY_POINTS || flat[p].size() != m * steps ||
            edges[p].size() != m)
            continue;
        for (std::size_t i = 0; i < m; ++i) {
            const FlatEdge& edge = edges[p][i];
            if (!within_reach(clamped_canvas_point(canvas, edge.min),
                              clamped_canvas_point(canvas, edge.max), click)) {
                continue;
            }
            // The piece starts of edge i sit at i × steps in the flattened outline. Each piece end
            // becomes the next piece's start, and the last piece ends at the edge's end point.
            const Vec2* piece_starts = flat[p].data() + i * steps;
            PointF f = clamped_canvas_point(canvas, piece_starts[0]);
            for (std::size_t k = 0; k < steps; ++k) {
                const PointF g =
                    clamped_canvas_point(canvas, k + 1 < steps ? piece_starts[k + 1] : edge.end);
                test_piece(click, f, g, k, steps, p, i, best);
                f = g;
            }
        }
    }
    if (!best)
        return false;
    Polygon& polygon = output.boundaries[best->polygon];
    // The new point is computed by boundary_point at parameter c on the unit-space polygon, rather
    // than mapped back from the canvas foot point.
    const Vec2 point = boundary_point(polygon, best->edge, best->c, curved);
    // Inserting after point `edge` places the new point between that edge's two ends. For the last
    // edge the point is appended at the end of the list.
    polygon.insert(polygon.begin() + static_cast<std::ptrdiff_t>(best->edge + 1), point);
    state.selection = {HandleKind::MaskPoint, best->polygon, best->edge + 1};
    state.adding = keep_adding;
    return true;
}

// emplace replaces any boundary already being drawn with an empty one, and edge-point adding is
// turned off.
void start_boundary(EditorState& state) {
    state.new_boundary.emplace();
    state.adding = false;
}

// Refused when nothing is being drawn, at the point cap, outside the canvas, or for an empty
// canvas whose size would be a zero divisor. Example: a canvas at (100, 50) sized 400 × 200 maps a
// click at (300, 100) to (0.5, 0.25). The clamp catches rounding at the canvas edges.
bool add_boundary_vertex(EditorState& state, RectF canvas, PointF click) {
    if (!state.new_boundary || state.new_boundary->size() >= MAX_BOUNDARY_POINTS)
        return false;
    const bool inside = click.x >= canvas.min.x && click.x <= canvas.max.x &&
                        click.y >= canvas.min.y && click.y <= canvas.max.y;
    if (!inside || canvas.width() <= 0.0f || canvas.height() <= 0.0f)
        return false;
    state.new_boundary->push_back(clamp_unit(
        {(click.x - canvas.min.x) / canvas.width(), (click.y - canvas.min.y) / canvas.height()}));
    return true;
}

void undo_boundary_vertex(EditorState& state) {
    if (state.new_boundary && !state.new_boundary->empty())
        state.new_boundary->pop_back();
}

// At least three points are needed. The new polygon replaces every existing boundary and all
// styles, leaving one unstyled boundary with its first point selected.
bool finish_boundary(EditorState& state, Output& output) {
    if (!state.new_boundary || state.new_boundary->size() < 3)
        return false;
    output.boundaries = {std::move(*state.new_boundary)};
    output.boundary_styles.clear();
    state.new_boundary.reset();
    state.selection = {HandleKind::MaskPoint, 0, 0};
    return true;
}

void cancel_boundary(EditorState& state) {
    state.new_boundary.reset();
}

bool set_mask_enabled(Output& output, bool enabled) {
    if (output.mask_enabled == enabled)
        return false;
    output.mask_enabled = enabled;
    return true;
}

// The value goes to set_mask_point unclamped. That call applies the same clamp, so the stored
// point matches the position the notice reports.
bool type_mask_point(EditorState& state, Output& output, Vec2 value) {
    const Selection s = state.selection;
    if (!mask_point_exists(output, s.index, s.sub_index) || !finite(value))
        return false;
    const Vec2 limited = clamp_unit(value);
    if (limited != value) {
        char text[128];
        std::snprintf(
            text, sizeof text, "Mask points stay within 0 to 1: point %zu set to (%.3f, %.3f).",
            s.sub_index + 1, static_cast<double>(limited.x), static_cast<double>(limited.y));
        state.notice = text;
    }
    return set_mask_point(output, s.index, s.sub_index, value);
}

bool set_mask_interpolation(Output& output, Interpolation interpolation) {
    if (output.mask_interpolation == interpolation)
        return false;
    output.mask_interpolation = interpolation;
    return true;
}

// Also returns false when the clamped value is already stored, so callers can tell a real change
// from a no-op.
bool set_mask_point(Output& output, std::size_t polygon, std::size_t point, Vec2 value) {
    if (!mask_point_exists(output, polygon, point) || !finite(value))
        return false;
    Vec2& stored = output.boundaries[polygon][point];
    const Vec2 clamped = clamp_unit(value);
    if (stored == clamped)
        return false;
    stored = clamped;
    return true;
}

// Removal is refused at three points, so every polygon keeps at least three.
bool can_remove_mask_point(const EditorState& state, const Output& output) {
    const Selection& s = state.selection;
    return s.kind == HandleKind::MaskPoint && mask_point_exists(output, s.index, s.sub_index) &&
           output.boundaries[s.index].size() > 3;
}

bool remove_mask_point(EditorState& state, Output& output) {
    if (!can_remove_mask_point(state, output))
        return false;
    Polygon& polygon = output.boundaries[state.selection.index];
    polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(state.selection.sub_index));
    // Example: removing point 3 of four leaves three points, and the selection moves to point 2,
    // the new last one.
    state.selection.sub_index = std::min(state.selection.sub_index, polygon.size() - 1);
    return true;
}

// The mask is also switched on, and reset_editor clears gestures, drawing state and the selection.
void reset_to_full_frame(EditorState& state, Output& output) {
    output.boundaries = {full_frame_boundary()};
    output.boundary_styles.clear();
    output.mask_enabled = true;
    reset_editor(state);
}

// Falls back to boundary 0 when no mask point is selected or the selected index is out of range.
std::size_t styled_boundary(const EditorState& state, const Output& output) {
    const bool selected = state.selection.kind == HandleKind::MaskPoint &&
                          state.selection.index < output.boundaries.size();
    return selected ? state.selection.index : 0;
}

namespace {

// Applies `change` to the boundary's style; false when the boundary does not exist or nothing
// changed.
template <typename Change>
bool restyle(Output& output, std::size_t boundary, Change change) {
    if (boundary >= output.boundaries.size())
        return false;
    // The style is edited on a copy and compared with the original, so a change that alters
    // nothing returns false and stores nothing.
    BoundaryStyle style = boundary_style(output, boundary);
    const BoundaryStyle before = style;
    change(style);
    if (style == before)
        return false;
    // Growing the list fills lower boundaries with default entries.
    if (output.boundary_styles.size() <= boundary)
        output.boundary_styles.resize(boundary + 1);
    output.boundary_styles[boundary] = style;
    // Trailing default entries are trimmed, so the stored list ends at the last boundary with a
    // non-default style. Example: setting boundary 2 back to default empties the list if
    // boundaries 0 and 1 are default too.
    while (!output.boundary_styles.empty() && output.boundary_styles.back() == BoundaryStyle{})
        output.boundary_styles.pop_back();
    return true;
}

}  // namespace

bool set_boundary_feather(Output& output, std::size_t boundary, float feather) {
    if (!std::isfinite(feather))
        return false;
    return restyle(output, boundary, [feather](BoundaryStyle& style) {
        // Feather is clamped into 0..MAX_MASK_FEATHER, so out-of-range input is stored at the
        // nearest limit.
        style.feather = std::clamp(feather, 0.0f, MAX_MASK_FEATHER);
    });
}

bool set_boundary_invert(Output& output, std::size_t boundary, bool invert) {
    return restyle(output, boundary, [invert](BoundaryStyle& style) { style.invert = invert; });
}

// The crop holds X, Y, Width and Height in that order. A position may go up to 1 − MIN_CROP_SIZE,
// so at least the minimum size still fits.
FieldRange crop_range(CropField field) {
    if (field == CropField::X || field == CropField::Y)
        return {0.0f, 1.0f - MIN_CROP_SIZE};
    return {MIN_CROP_SIZE, 1.0f};
}

bool set_crop_field(Output& output, CropField field, float value,
                    std::optional<std::string>* notice) {
    if (!std::isfinite(value))
        return false;
    const auto index = static_cast<std::size_t>(field);
    const bool position = field == CropField::X || field == CropField::Y;
    // The other value of the same axis: width for x, x for width, and so on.
    const std::size_t other = position ? index + 2 : index - 2;
    const FieldRange range = crop_range(field);
    const std::array<float, 4> before = output.crop;
    output.crop[index] = std::clamp(value, range.min, range.max);
    // Example: x = 0.3 with width 0.8 leaves room 0.7, so the width drops to 0.7 and the notice
    // reads "Width reduced to 70.0%". Only the partner is adjusted; the edited field keeps its
    // clamped value.
    const float room = 1.0f - output.crop[index];
    if (output.crop[other] > room)
        output.crop[other] = room;
    if (notice && output.crop[other] != before[other]) {
        static constexpr std::array<const char*, 4> NAMES = {"X", "Y", "Width", "Height"};
        char text[160];
        std::snprintf(text, sizeof text,
                      "%s %s to %.1f%% so the image area stays inside the source.", NAMES[other],
                      position ? "reduced" : "moved",
                      static_cast<double>(output.crop[other]) * 100.0);
        *notice = text;
    }
    return output.crop != before;
}

// Example: " 12.5 % " gives 0.125 and "+40" gives 0.4. Empty text, trailing characters, or an
// infinite or NaN result give nothing.
std::optional<float> parse_percent_text(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.back() == '%') {
        text.remove_suffix(1);
        while (!text.empty() && space(text.back()))
            text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value / 100.0f;
}

bool set_crop_field_text(Output& output, CropField field, std::string_view text,
                         std::optional<std::string>* notice) {
    const std::optional<float> value = parse_percent_text(text);
    // Text that fails to parse is rejected before set_crop_field runs, so the crop and the notice
    // stay untouched.
    return value && set_crop_field(output, field, *value, notice);
}

// Restores the crop to the whole source.
void reset_crop(Output& output) {
    output.crop = {0.0f, 0.0f, 1.0f, 1.0f};
}

}  // namespace lumivane
