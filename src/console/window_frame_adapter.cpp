/*
 * Implements the window-frame interface on top of a framework window and Dear ImGui, for one frame
 * while that window's ImGui context is current. Projection draws are prepared by the GL renderer
 * and handed to the context at once, tied to the current ImGui window's draw list. Overlay
 * primitives are only recorded in the overlay list and replayed by finish, so finish must run
 * after everything meant to lie beneath them. The constructor checks for Escape over an open popup
 * before the editors read input. claim_pointer places invisible buttons without moving the layout
 * cursor.
 */
#include "console/window_frame_adapter.h"

#include <cfloat>
#include <string>
#include <type_traits>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace lumivane {
namespace {

ImVec2 im(PointF p) {
    return {p.x, p.y};
}

// Overlay colours are packed the way ImGui packs its own (R in the low byte).
ImU32 im_colour(Rgba colour) {
    return static_cast<ImU32>(colour);
}

// Converts a whole point list for the draw-list calls, which take a pointer and a count; each
// branch below keeps the result in a local so it lives through the call.
std::vector<ImVec2> im_points(const std::vector<PointF>& points) {
    std::vector<ImVec2> out;
    out.reserve(points.size());
    for (const PointF p : points)
        out.push_back(im(p));
    return out;
}

// Replays one recorded primitive onto the draw list. The if-constexpr chain picks a branch at
// compile time for each alternative of the variant. Any alternative not matched above pops the
// clip rectangle, pairing with an earlier OverlayClipBegin.
void draw_item(ImDrawList& list, const OverlayItem& item) {
    std::visit(
        [&list](const auto& primitive) {
            using T = std::decay_t<decltype(primitive)>;
            if constexpr (std::is_same_v<T, OverlayLines>) {
                const auto points = im_points(primitive.points);
                list.AddPolyline(points.data(), int(points.size()), im_colour(primitive.colour),
                                 primitive.closed ? ImDrawFlags_Closed : ImDrawFlags_None,
                                 primitive.width);
            } else if constexpr (std::is_same_v<T, OverlayPolygon>) {
                const auto points = im_points(primitive.points);
                list.AddConvexPolyFilled(points.data(), int(points.size()),
                                         im_colour(primitive.fill));
                // The outline is drawn over the fill and closed back to the first point; a width
                // of zero or less skips it.
                if (primitive.outline_width > 0.0f)
                    list.AddPolyline(points.data(), int(points.size()),
                                     im_colour(primitive.outline), ImDrawFlags_Closed,
                                     primitive.outline_width);
            } else if constexpr (std::is_same_v<T, OverlayCircle>) {
                list.AddCircleFilled(im(primitive.centre), primitive.radius,
                                     im_colour(primitive.fill));
            } else if constexpr (std::is_same_v<T, OverlayRect>) {
                list.AddRectFilled(im(primitive.rect.min), im(primitive.rect.max),
                                   im_colour(primitive.fill), primitive.rounding);
            } else if constexpr (std::is_same_v<T, OverlayText>) {
                // Uses the current ImGui font at the recorded size rather than the font's own
                // size.
                list.AddText(ImGui::GetFont(), primitive.size, im(primitive.position),
                             im_colour(primitive.colour), primitive.text.c_str());
            } else if constexpr (std::is_same_v<T, OverlayClipBegin>) {
                // The true argument intersects with the current clip rectangle, so a nested clip
                // can never widen the drawn area.
                list.PushClipRect(im(primitive.rect.min), im(primitive.rect.max), true);
            } else {
                list.PopClipRect();
            }
        },
        item);
}

}  // namespace

PointF FrameworkWindowFrame::size() const {
    const ImVec2 size = context_.window().inner_size;
    return {size.x, size.y};
}

// Nothing is drawn without an output, or when the renderer prepares no paint. Otherwise the paint,
// its content key and its changes are moved into the context together with the canvas rectangle.
void FrameworkWindowFrame::draw_projection(RectF rect, const ProjectionDraw& draw) {
    if (draw.output == nullptr)
        return;
    GlRenderPort::PreparedPaint prepared =
        renderer_.prepare_paint(*draw.output, draw.target_width, draw.target_height, draw.params);
    if (!prepared.paint)
        return;
    context_.add_paint(ImGui::GetWindowDrawList(), {im(rect.min), im(rect.max)},
                       std::move(prepared.paint), prepared.content_key,
                       std::move(prepared.changes));
}

// Copied into a std::string because CalcTextSizeA reads up to a terminating null here. FLT_MAX
// lifts the width limit and 0 turns off wrapping, so the result is the text's size as given, with
// newlines still starting new lines.
PointF FrameworkWindowFrame::measure_text(std::string_view text, float size) const {
    const std::string line(text);
    const ImVec2 measured = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, line.c_str());
    return {measured.x, measured.y};
}

// An empty or inverted rectangle claims nothing. Otherwise an invisible button covering it takes
// left, right and middle clicks, so ImGui treats the area as an item. The cursor is saved and
// restored so the layout after the call is unchanged. Each claim pushes a fresh counter value as
// its id, so several claims in one frame never share an id.
bool FrameworkWindowFrame::claim_pointer(RectF rect) {
    if (rect.width() <= 0.0f || rect.height() <= 0.0f)
        return false;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(im(rect.min));
    ImGui::PushID(++claims_);
    ImGui::InvisibleButton("claimed", {rect.width(), rect.height()},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    // Reports hover even while some other item is active.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cursor);
    return hovered;
}

void FrameworkWindowFrame::set_pointer_shape(PointerShape shape) {
    switch (shape) {
        case PointerShape::Arrow:
            ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
            break;
        case PointerShape::Hand:
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            break;
        case PointerShape::Crosshair:
            context_.set_crosshair_cursor();
            break;
        case PointerShape::Hidden:
            context_.hide_cursor();
            break;
    }
}

void FrameworkWindowFrame::close_popups_on_escape() {
    constexpr ImGuiPopupFlags any = ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel;
    // The empty id with both Any flags matches an open popup at any level; nothing happens unless
    // Escape was also pressed.
    if (!ImGui::IsPopupOpen("", any) || !input().keys.key_pressed(Key::Escape))
        return;
    // Focus goes back to the window under the popup, so the next click there acts at once.
    ImGui::ClosePopupToLevel(0, true);
    // The press is consumed so that, as the header promises, it goes no further than closing the
    // popup.
    input().keys.consume_key({}, Key::Escape);
}

// Each recorded item is drawn in recording order, and the list is then cleared for the next frame.
// Clip begins and ends must be balanced in the recording for the draw list's clip stack to stay
// balanced.
void FrameworkWindowFrame::finish() {
    ImDrawList& list = *ImGui::GetWindowDrawList();
    for (const OverlayItem& item : overlay_.items())
        draw_item(list, item);
    overlay_.clear();
}

}  // namespace lumivane
