#pragma once
// The in-memory project: outputs with their warp meshes, crops, fades and mask polygons.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/project_source.h"

namespace lumivane {

// The in-memory version is always the base format; a file says EXTENDED_PROJECT_VERSION only when
// it holds a key (or value) that version 2 does not know.
inline constexpr std::uint32_t PROJECT_VERSION = 2;
inline constexpr std::uint32_t EXTENDED_PROJECT_VERSION = 3;
inline constexpr std::size_t MAX_OUTPUTS = 16;
inline constexpr std::uint64_t MAX_PROJECTOR_ID = 1'000'000;
inline constexpr std::size_t MAX_NAME_BYTES = 512;
inline constexpr std::size_t MAX_MESH_POINTS = 256;
inline constexpr std::size_t MAX_MESH_TRIANGLES = 512;
inline constexpr std::uint64_t MIN_GRID = 2;  // columns or rows of a mesh grid
inline constexpr std::uint64_t MAX_GRID = 16;
inline constexpr std::size_t MAX_BOUNDARIES = 24;
inline constexpr std::size_t MAX_BOUNDARY_POINTS = 128;
inline constexpr float MAX_MASK_FEATHER = 256.0f;  // projector pixels
inline constexpr std::uint64_t MAX_FILE_BYTES = 8'388'608;
inline constexpr float MAX_GAIN = 2.0f;  // brightness and each channel's gain
inline constexpr float MIN_GAMMA = 0.5f;
inline constexpr float MAX_GAMMA = 2.0f;
inline constexpr float MAX_CHANNEL_BLACK = 0.5f;
// The black lift must make up for the black light of up to three further projectors in a four-way
// corner; projectors in a lit venue reach only 20:1 to 50:1, so 3 / 20 of white is what it can
// need. Version 2 files keep their 5 % limit.
inline constexpr float MAX_BLACK_LIFT = 0.15f;
inline constexpr float V2_MAX_BLACK_LIFT = 0.05f;
inline constexpr float MAX_BLACK_LIFT_SOFTNESS = 0.5f;  // in uv, like a fade width
inline constexpr std::uint32_t MIN_BLEND_MAP_SIDE = 2;
inline constexpr std::uint32_t MAX_BLEND_MAP_SIDE = 4096;
inline constexpr std::uint16_t BLEND_MAP_FULL = 65535;  // the value that lets all light through

// A point in output space or source space (both the unit square, origin top-left, y down).
struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Perspective maps every grid cell by the homography of its four corners.
enum class Interpolation { Linear, Curved, Perspective };

// One control point: where it lands on the projector and which source point it shows.
struct Vertex {
    Vec2 position;
    Vec2 uv;
    friend bool operator==(const Vertex&, const Vertex&) = default;
};

// Three point indices; positive orientation in both position and uv space.
using Triangle = std::array<std::uint32_t, 3>;

// A closed mask polygon in output space.
using Polygon = std::vector<Vec2>;

// How one mask boundary cuts: its edge softened over `feather` projector pixels centred on it, and
// `invert` to black out its inside instead of its outside.
struct BoundaryStyle {
    float feather = 0.0f;
    bool invert = false;
    friend bool operator==(const BoundaryStyle&, const BoundaryStyle&) = default;
};

struct Mesh {
    std::vector<Vertex> points;
    std::vector<Triangle> triangles;
    std::array<std::uint64_t, 2> grid{3, 3};  // columns, rows of the grid it was last built from
    Interpolation interpolation = Interpolation::Linear;
    friend bool operator==(const Mesh&, const Mesh&) = default;
};

// A brightness picture over an output's display in its own width x height, multiplied like the
// fades in linear light and sampled bilinearly (texel centres, edges clamped). The values are
// shared and never changed, so copying a project (every undo step) copies a pointer, not the map.
struct BlendMap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Row by row from the top; BLEND_MAP_FULL is full light.
    std::shared_ptr<const std::vector<std::uint16_t>> values;

    // Equal when the same size holds the same values, shared or not.
    friend bool operator==(const BlendMap& a, const BlendMap& b) {
        return a.width == b.width && a.height == b.height &&
               (a.values == b.values || (a.values && b.values && *a.values == *b.values));
    }
};

// One projector. Floats compare as values, so a NaN never equals itself.
struct Output {
    std::uint64_t id = 1;
    std::string name;
    std::optional<std::string> display;
    bool enabled = true;
    Mesh mesh;
    std::array<float, 4> crop{0.0f, 0.0f, 1.0f, 1.0f};  // x, y, w, h in source space
    std::array<float, 4> edges{0.0f, 0.0f, 0.0f,
                               0.0f};  // left, right, top, bottom fade widths in uv
    float curve = 1.0f;
    // Black-level lift outside the fades per channel (red, green, blue), in linear light; over
    // black_lift_softness (uv) inside a fade's inner edge it ramps up from 0 (0: a hard step).
    std::array<float, 3> black_lift{0.0f, 0.0f, 0.0f};
    float black_lift_softness = 0.0f;
    // Colour matching, in linear light after the blend: c = black + (1 - black) * (gain *
    // channel_gain * c)^(1 / gamma).
    float gain = 1.0f;
    float gamma = 1.0f;
    std::array<float, 3> channel_gain{1.0f, 1.0f, 1.0f};   // red, green, blue
    std::array<float, 3> channel_black{0.0f, 0.0f, 0.0f};  // black level per channel
    bool mask_enabled = true;
    Interpolation mask_interpolation = Interpolation::Linear;
    std::vector<Polygon> boundaries;
    // The style of each boundary by its index; a boundary past the end is plain.
    std::vector<BoundaryStyle> boundary_styles;
    std::optional<BlendMap> blend_map;
    friend bool operator==(const Output&, const Output&) = default;
};

// The content canvas and the overlap links: how the source fills the picture the crops cut from,
// and which facing fades are kept complementary.
inline constexpr std::uint32_t MAX_CANVAS_SIDE = 16384;
inline constexpr std::size_t MAX_LINKS = 64;

// Stretch fills the canvas whatever the source's aspect; FitInside shows all of the source with
// black bars; FillAndCrop covers the canvas and cuts off what sticks out.
enum class FitMode { Stretch, FitInside, FillAndCrop };

struct ContentCanvas {
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    friend bool operator==(const ContentCanvas&, const ContentCanvas&) = default;
};

// Two outputs whose crops overlap, `left` (or top) and `right` (or bottom) of each other, with
// their facing fades linked: both span the overlap and share the curve and black lift.
struct OverlapLink {
    std::uint64_t first = 0;   // the output on the left, or on top
    std::uint64_t second = 0;  // the output on the right, or below
    bool vertical = false;     // stacked (first above second) rather than side by side
    friend bool operator==(const OverlapLink&, const OverlapLink&) = default;
};

struct ContentLayout {
    std::optional<ContentCanvas> canvas;  // none: the source's own size
    FitMode fit = FitMode::Stretch;
    std::vector<OverlapLink> links;
    friend bool operator==(const ContentLayout&, const ContentLayout&) = default;
};

struct Project {
    std::uint32_t version = PROJECT_VERSION;
    std::vector<Output> outputs;
    ContentLayout layout;
    // What the show projects, as the file keeps it; nothing for the default alignment pattern.
    std::optional<ProjectSource> source;
    friend bool operator==(const Project&, const Project&) = default;
};

// The eight-point default mask: corners and edge midpoints, clockwise from the top-left.
Polygon full_frame_boundary();

// True when the list is exactly one full-frame boundary (same points, same order): no mask needed.
bool is_full_frame_only(const std::vector<Polygon>& boundaries);

// True when every boundary of the output is plain: no feather, not inverted.
bool has_plain_boundaries(const Output& output);

// The style of boundary `index`: plain past the end of the list.
BoundaryStyle boundary_style(const Output& output, std::size_t index);

// An output with every default: "Projector {id}", 3 x 3 Linear grid, full-frame boundary.
Output new_output(std::uint64_t id);

// The start-up project: version 2 with one output of id 1.
Project new_project();

// The largest channel's black lift: what one lift for all channels shows, and a beta map carries.
float largest_black_lift(const Output& output);

// The smallest id from 1 not used by any output; none when the project holds MAX_OUTPUTS outputs.
std::optional<std::uint64_t> next_output_id(const Project& project);

}  // namespace lumivane
