/*
 * Checks a project against the limits its file format allows and picks the file version the
 * project must be saved as. It also reads a project file into memory under a size cap, hands the
 * text to parse_project, and turns a byte offset into a line and column for error text.
 * validate_project runs its checks in a fixed order and returns the first failure. That order is
 * version and output count, each output's id and name, validate_output's chain from mesh to blend
 * map, then the source, and finally the layout, checked against the ids collected on the way.
 */
#include "project/project_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "base/utf8.h"
#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/perspective.h"

namespace lumivane {
namespace {

constexpr std::size_t MIN_BOUNDARY_POINTS = 3;
constexpr std::size_t READ_BUFFER_BYTES = 8192;

// NaN fails both comparisons, so every range check built on this also rejects NaN.
bool within(float value, float low, float high) {
    return value >= low && value <= high;
}

// A mesh needs at least one triangle and a grid of 2 to 16 in each direction.
bool mesh_sizes_valid(const Mesh& mesh) {
    return mesh.points.size() <= MAX_MESH_POINTS && mesh.grid[0] >= MIN_GRID &&
           mesh.grid[0] <= MAX_GRID && mesh.grid[1] >= MIN_GRID && mesh.grid[1] <= MAX_GRID &&
           !mesh.triangles.empty() && mesh.triangles.size() <= MAX_MESH_TRIANGLES;
}

// uv must stay in the unit square, while positions may reach one unit past each side of the
// output, from -1 to 2.
bool mesh_coordinates_valid(const Mesh& mesh) {
    for (const Vertex& vertex : mesh.points) {
        if (!within(vertex.uv.x, 0.0f, 1.0f) || !within(vertex.uv.y, 0.0f, 1.0f))
            return false;
        if (!within(vertex.position.x, -1.0f, 2.0f) || !within(vertex.position.y, -1.0f, 2.0f))
            return false;
    }
    return true;
}

bool triangle_indices_valid(const Mesh& mesh) {
    for (const Triangle& triangle : mesh.triangles) {
        for (std::uint32_t index : triangle) {
            if (index >= mesh.points.size())
                return false;
        }
    }
    return true;
}

bool blend_and_crop_valid(const Output& output) {
    const auto& crop = output.crop;
    for (float value : crop) {
        if (!within(value, 0.0f, 1.0f))
            return false;
    }
    const float right = crop[0] + crop[2];
    const float bottom = crop[1] + crop[3];
    // A little over 1 is let through so that, for example, x 0.3 plus w 0.7 rounding just past 1
    // in float still passes; the negated tests reject NaN.
    if (!(right <= 1.00001f) || !(bottom <= 1.00001f))
        return false;
    // Each crop side must cover at least 0.009 of the source.
    if (!(crop[2] >= 0.009f) || !(crop[3] >= 0.009f))
        return false;
    for (float edge : output.edges) {
        if (!within(edge, 0.0f, 0.5f))
            return false;
    }
    return within(output.curve, 0.25f, 4.0f);
}

bool colour_valid(const Output& output) {
    if (!within(output.gain, 0.0f, MAX_GAIN) || !within(output.gamma, MIN_GAMMA, MAX_GAMMA))
        return false;
    for (std::size_t c = 0; c < 3; ++c) {
        if (!within(output.channel_gain[c], 0.0f, MAX_GAIN) ||
            !within(output.channel_black[c], 0.0f, MAX_CHANNEL_BLACK))
            return false;
    }
    return true;
}

// This checks against the version 3 limit; a lift above the version 2 limit only moves the file to
// version 3 through has_plain_black_offset.
bool black_lift_valid(const Output& output) {
    return std::all_of(output.black_lift.begin(), output.black_lift.end(),
                       [](float lift) { return within(lift, 0.0f, MAX_BLACK_LIFT); }) &&
           within(output.black_lift_softness, 0.0f, MAX_BLACK_LIFT_SOFTNESS);
}

// At most one style per boundary, each feather from 0 to MAX_MASK_FEATHER pixels.
bool styles_valid(const Output& output) {
    return output.boundary_styles.size() <= output.boundaries.size() &&
           std::all_of(output.boundary_styles.begin(), output.boundary_styles.end(),
                       [](const BoundaryStyle& style) {
                           return within(style.feather, 0.0f, MAX_MASK_FEATHER);
                       });
}

// An empty list passes; each polygon needs 3 to 128 points inside the unit square.
bool boundaries_valid(const std::vector<Polygon>& boundaries) {
    if (boundaries.size() > MAX_BOUNDARIES)
        return false;
    for (const Polygon& polygon : boundaries) {
        if (polygon.size() < MIN_BOUNDARY_POINTS || polygon.size() > MAX_BOUNDARY_POINTS)
            return false;
        for (const Vec2& point : polygon) {
            if (!within(point.x, 0.0f, 1.0f) || !within(point.y, 0.0f, 1.0f))
                return false;
        }
    }
    return true;
}

// Each check runs only once the earlier ones have passed, so the perspective and fold checks see a
// mesh whose sizes and indices are already in range.
Status validate_output(const Output& output) {
    if (!mesh_sizes_valid(output.mesh) || !mesh_coordinates_valid(output.mesh))
        return make_error("Invalid warp mesh");
    if (!triangle_indices_valid(output.mesh))
        return make_error("Warp mesh references a missing point");
    if (output.mesh.interpolation == Interpolation::Perspective && !is_plain_grid(output.mesh))
        return make_error("Perspective warp mesh must be a plain grid without inserted points");
    if (!is_unfolded(output.mesh))
        return make_error("Warp mesh contains a folded or degenerate triangle");
    if (!blend_and_crop_valid(output))
        return make_error("Invalid blend or source crop");
    if (!black_lift_valid(output))
        return make_error("Invalid black offset");
    if (!colour_valid(output))
        return make_error("Invalid colour correction");
    if (!boundaries_valid(output.boundaries))
        return make_error("Invalid mask polygon");
    if (!styles_valid(output))
        return make_error("Invalid mask style");
    if (output.blend_map && !blend_map_valid(*output.blend_map))
        return make_error("Invalid blend map");
    return ok_status();
}

Status validate_layout(const ContentLayout& layout, const std::unordered_set<std::uint64_t>& ids) {
    const auto side_valid = [](std::uint32_t side) { return side >= 1 && side <= MAX_CANVAS_SIDE; };
    if (layout.canvas && (!side_valid(layout.canvas->width) || !side_valid(layout.canvas->height)))
        return make_error("Invalid content canvas: each side must be 1 to " +
                          std::to_string(MAX_CANVAS_SIDE) + " pixels");
    if (layout.links.size() > MAX_LINKS)
        return make_error("Too many overlap links");
    for (std::size_t i = 0; i < layout.links.size(); ++i) {
        const OverlapLink& link = layout.links[i];
        // The ids are the ones validate_project collected, so a link naming an output not in the
        // project fails here.
        if (link.first == link.second || !ids.contains(link.first) || !ids.contains(link.second))
            return make_error("An overlap link must join two different outputs of the project");
        // This is a pairwise scan over at most MAX_LINKS links. Links with first and second
        // swapped, or with a different vertical, are not duplicates.
        for (std::size_t j = 0; j < i; ++j) {
            const OverlapLink& earlier = layout.links[j];
            if (earlier.first == link.first && earlier.second == link.second &&
                earlier.vertical == link.vertical)
                return make_error("An overlap link is given twice");
        }
    }
    return ok_status();
}

std::string system_error_text(int error, const char* fallback) {
    // A stream can fail without setting errno, and errno 0 has no useful message, so the fallback
    // text is returned instead.
    if (error == 0)
        return fallback;
    return std::error_code(error, std::generic_category()).message();
}

// Any one of these makes the project need a version 3 file.
bool uses_extended_format(const Output& output) {
    return output.mesh.interpolation == Interpolation::Perspective ||
           has_colour_correction(output) || output.blend_map.has_value() ||
           !has_plain_black_offset(output) || !has_plain_boundaries(output);
}

}  // namespace

// Version 2 stores one lift for all channels, up to V2_MAX_BLACK_LIFT, with a hard step. {0.03,
// 0.03, 0.03} with softness 0 fits, while {0.03, 0.03, 0.04}, or any softness, does not.
bool has_plain_black_offset(const Output& output) {
    const auto& lift = output.black_lift;
    return lift[0] == lift[1] && lift[1] == lift[2] && lift[0] <= V2_MAX_BLACK_LIFT &&
           output.black_lift_softness == 0.0f;
}

bool version_2_lift_valid(const Project& project) {
    return std::all_of(project.outputs.begin(), project.outputs.end(),
                       [](const Output& output) { return has_plain_black_offset(output); });
}

// Each field is compared exactly with a default Output, so any change, however small, counts.
bool has_colour_correction(const Output& output) {
    const Output plain;
    return output.gain != plain.gain || output.gamma != plain.gamma ||
           output.channel_gain != plain.channel_gain || output.channel_black != plain.channel_black;
}

std::uint32_t file_version(const Project& project) {
    // A non-default canvas or fit mode, any link, a source, or any output feature version 2 lacks
    // makes the file version 3.
    const bool extended =
        project.layout != ContentLayout{} || project.source ||
        std::any_of(project.outputs.begin(), project.outputs.end(), uses_extended_format);
    return extended ? EXTENDED_PROJECT_VERSION : PROJECT_VERSION;
}

Status validate_project(const Project& project) {
    if (project.version != PROJECT_VERSION || project.outputs.empty() ||
        project.outputs.size() > MAX_OUTPUTS) {
        return make_error("Unsupported project version or output count");
    }
    std::unordered_set<std::uint64_t> ids;
    for (const Output& output : project.outputs) {
        // insert reports false for an id already seen, so duplicate ids fail, as do ids outside 1
        // to MAX_PROJECTOR_ID.
        const bool id_valid =
            output.id >= 1 && output.id <= MAX_PROJECTOR_ID && ids.insert(output.id).second;
        if (!id_valid || output.name.size() > MAX_NAME_BYTES || !utf8::is_valid(output.name)) {
            return make_error("Invalid projector ID or name");
        }
        if (Status status = validate_output(output); !status)
            return status;
    }
    if (project.source)
        if (Status valid = validate_source(*project.source); !valid)
            return valid;
    return validate_layout(project.layout, ids);
}

Result<Project> read_project_file(const std::filesystem::path& path) {
    // errno is cleared first so that a failure reports this open's error, not an older one.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return make_error(system_error_text(errno, "The file could not be opened"));
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    if (size_error)
        return make_error(size_error.message());
    if (size > MAX_FILE_BYTES)
        return make_error("Project file exceeds 8 MB");

    // The size is only a hint: a file that grows while it is read is still cut off at the limit.
    std::string document;
    document.reserve(static_cast<std::size_t>(size));
    char buffer[READ_BUFFER_BYTES];
    // Reads in READ_BUFFER_BYTES blocks. The last short read sets eof and ends the loop, while
    // gcount still gives the bytes it got.
    while (file) {
        errno = 0;
        file.read(buffer, sizeof buffer);
        if (file.bad())
            return make_error(system_error_text(errno, "The file could not be read"));
        document.append(buffer, static_cast<std::size_t>(file.gcount()));
        // The limit is checked after each block, so at most MAX_FILE_BYTES plus one block is ever
        // held.
        if (document.size() > MAX_FILE_BYTES)
            return make_error("Project file exceeds 8 MB");
    }
    return parse_project(document);
}

std::string at_position(std::string_view document, std::size_t offset, const std::string& problem) {
    offset = std::min(offset, document.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (document[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return problem + " at line " + std::to_string(line) + ", column " +
           std::to_string(offset - line_start + 1);
}

}  // namespace lumivane
