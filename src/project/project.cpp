/*
 * Builds the default output and the start-up project, and answers small queries on outputs: a free
 * id, the strongest black lift and mask boundary styles.
 */
#include "project/project.h"

#include <algorithm>

#include "project/mesh.h"

namespace lumivane {

Polygon full_frame_boundary() {
    return {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.5f},
            {1.0f, 1.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.5f}};
}

bool is_full_frame_only(const std::vector<Polygon>& boundaries) {
    // Points are compared exactly and in order, so a rotated or nudged copy of the full frame
    // counts as a real mask.
    return boundaries.size() == 1 && boundaries.front() == full_frame_boundary();
}

Output new_output(std::uint64_t id) {
    Output output;
    output.id = id;
    output.name = "Projector " + std::to_string(id);
    output.mesh = regular_grid(3, 3);
    output.boundaries = {full_frame_boundary()};
    return output;
}

Project new_project() {
    Project project;
    project.version = PROJECT_VERSION;
    project.outputs.push_back(new_output(1));
    return project;
}

std::optional<std::uint64_t> next_output_id(const Project& project) {
    if (project.outputs.size() >= MAX_OUTPUTS)
        return std::nullopt;
    // Fewer than MAX_OUTPUTS outputs hold at most 15 ids, so the search ends by 16; with ids 1, 2
    // and 4 it returns 3.
    for (std::uint64_t id = 1;; ++id) {
        const bool used = std::any_of(project.outputs.begin(), project.outputs.end(),
                                      [id](const Output& output) { return output.id == id; });
        if (!used)
            return id;
    }
}

float largest_black_lift(const Output& output) {
    return std::max({output.black_lift[0], output.black_lift[1], output.black_lift[2]});
}

bool has_plain_boundaries(const Output& output) {
    // An empty style list counts as plain.
    return std::all_of(output.boundary_styles.begin(), output.boundary_styles.end(),
                       [](const BoundaryStyle& style) { return style == BoundaryStyle{}; });
}

BoundaryStyle boundary_style(const Output& output, std::size_t index) {
    return index < output.boundary_styles.size() ? output.boundary_styles[index] : BoundaryStyle{};
}

}  // namespace lumivane
