/*
 * Finds where the crops of two outputs overlap side by side, and keeps the project's links between
 * such pairs in step with the layout. overlap_of decides the geometry for an ordered pair and
 * axis, and find_overlaps tries every ordered pair of enabled outputs on both axes. Links store
 * output ids and a direction and are resolved back to indices on each use. keep_links drops links
 * whose overlap is gone, sets each linked pair's facing edge fades from the overlap width and
 * gives both outputs one fade shape.
 */
#include "project/overlaps.h"

#include <algorithm>

namespace lumivane {
namespace {

// Only overlaps wider than this count: crops that merely touch do not.
constexpr float MIN_OVERLAP = 1e-4f;
// A fade covers at most half of an output's crop along the axis.
constexpr float MAX_FADE = 0.5f;

struct Span {
    float start = 0.0f;
    float end = 0.0f;
};

// crop holds the start at axis and the length at axis + 2, so a crop {0.2, 0, 0.5, 1} spans [0.2,
// 0.7] on axis 0.
Span span_of(const Output& output, std::size_t axis) {
    return {output.crop[axis], output.crop[axis] + output.crop[axis + 2]};
}

// The overlap of two outputs' crops along the axis, whether they are enabled or not.
std::optional<Overlap> overlap_of(const Project& project, std::size_t a, std::size_t b,
                                  bool vertical) {
    const Output& first = project.outputs[a];
    const Output& second = project.outputs[b];
    const std::size_t axis = vertical ? 1 : 0;
    const Span along_a = span_of(first, axis);
    const Span along_b = span_of(second, axis);
    // a must start first, end more than MIN_OVERLAP inside b and end before b does. So only one
    // ordering of a pair can pass, and a crop lying inside the other never does.
    if (!(along_a.start < along_b.start && along_b.start + MIN_OVERLAP < along_a.end &&
          along_a.end < along_b.end))
        return std::nullopt;
    const Span across_a = span_of(first, 1 - axis);
    const Span across_b = span_of(second, 1 - axis);
    // Across the axis they must share at least half of the shorter extent: [0, 1] and [0.2, 0.8]
    // share 0.6 of a shorter 0.6 and pass. The width is a's end minus b's start, e.g. [0, 0.6] and
    // [0.5, 1] give 0.1.
    const float shared =
        std::min(across_a.end, across_b.end) - std::max(across_a.start, across_b.start);
    const float shorter = std::min(across_a.end - across_a.start, across_b.end - across_b.start);
    if (!(shared >= 0.5f * shorter))
        return std::nullopt;
    return Overlap{a, b, vertical, along_a.end - along_b.start};
}

// The first output with the id, or none.
std::optional<std::size_t> index_of(const Project& project, std::uint64_t id) {
    for (std::size_t i = 0; i < project.outputs.size(); ++i)
        if (project.outputs[i].id == id)
            return i;
    return std::nullopt;
}

// The facing sides: right of first and left of second, or bottom of first and top of second.
std::size_t first_side(bool vertical) {
    return vertical ? 3 : 1;
}
std::size_t second_side(bool vertical) {
    return vertical ? 2 : 0;
}

// The three fields a linked pair shares; they are compared against the previous shapes to tell
// which side was edited.
FadeShape shape_of(const Output& output) {
    return {output.curve, output.black_lift, output.black_lift_softness};
}

}  // namespace

// Both orders of each pair are tried because overlap_of accepts only the one in which a starts
// first.
std::vector<Overlap> find_overlaps(const Project& project) {
    std::vector<Overlap> found;
    const auto& outputs = project.outputs;
    for (std::size_t a = 0; a < outputs.size(); ++a)
        for (std::size_t b = 0; b < outputs.size(); ++b)
            for (const bool vertical : {false, true})
                if (a != b && outputs[a].enabled && outputs[b].enabled)
                    if (const auto overlap = overlap_of(project, a, b, vertical))
                        found.push_back(*overlap);
    return found;
}

// None when either output is gone, both ids name the same output, or the crops no longer overlap
// in the linked direction; enabled is not checked here.
std::optional<Overlap> linked_overlap(const Project& project, const OverlapLink& link) {
    const auto a = index_of(project, link.first);
    const auto b = index_of(project, link.second);
    if (!a || !b || *a == *b)
        return std::nullopt;
    return overlap_of(project, *a, *b, link.vertical);
}

// Matches output order and direction exactly, so a link of b before a is not found for an overlap
// of a before b.
std::optional<std::size_t> find_link(const Project& project, const Overlap& overlap) {
    const OverlapLink wanted{project.outputs[overlap.first].id, project.outputs[overlap.second].id,
                             overlap.vertical};
    const auto& links = project.layout.links;
    const auto found = std::find(links.begin(), links.end(), wanted);
    if (found == links.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - links.begin());
}

// Linking an already linked overlap or unlinking an unlinked one does nothing; a new link is
// dropped once MAX_LINKS are stored.
void set_linked(Project& project, const Overlap& overlap, bool linked) {
    auto& links = project.layout.links;
    if (const std::optional<std::size_t> link = find_link(project, overlap)) {
        if (!linked)
            links.erase(links.begin() + static_cast<std::ptrdiff_t>(*link));
    } else if (linked && links.size() < MAX_LINKS) {
        links.push_back({project.outputs[overlap.first].id, project.outputs[overlap.second].id,
                         overlap.vertical});
    }
}

// Sides are numbered as first_side and second_side give them: 0 left, 1 right, 2 top, 3 bottom.
bool side_linked(const Project& project, std::size_t output_index, std::size_t side) {
    const std::uint64_t id = project.outputs[output_index].id;
    return std::any_of(project.layout.links.begin(), project.layout.links.end(),
                       [&](const OverlapLink& link) {
                           return (link.first == id && side == first_side(link.vertical)) ||
                                  (link.second == id && side == second_side(link.vertical));
                       });
}

std::map<std::uint64_t, FadeShape> keep_links(Project& project,
                                              const std::map<std::uint64_t, FadeShape>& previous) {
    // Stale links are erased first, so every overlap dereferenced below exists.
    std::erase_if(project.layout.links,
                  [&](const OverlapLink& link) { return !linked_overlap(project, link); });
    std::map<std::uint64_t, FadeShape> kept;
    for (const OverlapLink& link : project.layout.links) {
        const Overlap overlap = *linked_overlap(project, link);
        Output& first = project.outputs[overlap.first];
        Output& second = project.outputs[overlap.second];
        const std::size_t axis = link.vertical ? 1 : 0;
        // The fade is the overlap width over the output's crop size on the axis, capped: a width
        // of 0.1 on a crop 0.5 wide gives 0.2.
        first.edges[first_side(link.vertical)] =
            std::min(overlap.width / first.crop[axis + 2], MAX_FADE);
        second.edges[second_side(link.vertical)] =
            std::min(overlap.width / second.crop[axis + 2], MAX_FADE);
        // The second output's shape wins only when it differs from `previous` while the first's
        // matches or is absent; otherwise, including when both changed, the first's shape is
        // copied to both.
        const auto was = previous.find(second.id);
        const bool second_changed =
            was != previous.end() && was->second != shape_of(second) &&
            (previous.find(first.id) == previous.end() || previous.at(first.id) == shape_of(first));
        const FadeShape shared = second_changed ? shape_of(second) : shape_of(first);
        first.curve = second.curve = shared.curve;
        first.black_lift = second.black_lift = shared.black_lift;
        first.black_lift_softness = second.black_lift_softness = shared.black_lift_softness;
        // An output in several links ends up with the shape of its last link in list order.
        kept[first.id] = shared;
        kept[second.id] = shared;
    }
    return kept;
}

}  // namespace lumivane
