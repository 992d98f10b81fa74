#pragma once
// Overlaps between outputs' crops and the links that keep their facing fades complementary.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "project/project.h"

namespace lumivane {

// Two outputs whose crops overlap along a side: `first` begins before `second` and ends
// inside it, and across the other axis they share at least half of the shorter crop.
struct Overlap {
    std::size_t first = 0;  // output indices
    std::size_t second = 0;
    bool vertical = false;  // first above second rather than left of it
    float width = 0.0f;     // of the overlap, in canvas units along the axis
};

// Every overlap along a side between enabled outputs, in project order of `first`, then of
// `second`.
std::vector<Overlap> find_overlaps(const Project& project);

// The overlap a link stands for, none when its outputs are gone or no longer overlap that way (a
// disabled output keeps its links).
std::optional<Overlap> linked_overlap(const Project& project, const OverlapLink& link);

// The link of an overlap, if the project has it.
std::optional<std::size_t> find_link(const Project& project, const Overlap& overlap);

// Adds or removes the overlap's link (at most MAX_LINKS); keep_links then holds its fades.
void set_linked(Project& project, const Overlap& overlap, bool linked);

// Whether the fade on `side` (0 left, 1 right, 2 top, 3 bottom) of the output is held by a link.
bool side_linked(const Project& project, std::size_t output_index, std::size_t side);

// What a link shares between its two outputs besides the widths.
struct FadeShape {
    float curve = 1.0f;
    std::array<float, 3> black_lift{0.0f, 0.0f, 0.0f};
    float black_lift_softness = 0.0f;
    friend bool operator==(const FadeShape&, const FadeShape&) = default;
};

// Keeps every link: a link whose crops no longer overlap along its side is dropped; the facing
// fades of the others span the overlap (the fades then sum to one across it, up to the fade limit
// of half a crop), and the two outputs share curve and black lift. `previous` holds each linked
// output's shape as last kept (by id): the output that changed it since gives it to the other,
// else `first` gives its own. Returns the shapes as kept now.
std::map<std::uint64_t, FadeShape> keep_links(Project& project,
                                              const std::map<std::uint64_t, FadeShape>& previous);

}  // namespace lumivane
