/*
 * Keeps undo and redo as stacks of steps, each holding the difference between two project states,
 * along with a copy of the project as last recorded. record diffs against that copy, clears redo,
 * pushes onto undo and trims the oldest steps. undo and redo pop a step, apply it backward or
 * forward, make the result the recorded copy, and push the step onto the other stack. bytes_ is
 * the running sum of the byte estimates of all steps in both stacks; push, clear, drop_oldest and
 * the pops keep it up to date.
 */
#include "app/edit_history.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace lumivane {
namespace {

// Uses capacities rather than sizes to estimate the memory held, and leaves out blend map pixels,
// which are counted separately.
std::size_t output_bytes(const Output& output) {
    std::size_t bytes =
        sizeof(Output) + output.name.capacity() + (output.display ? output.display->capacity() : 0);
    bytes += output.mesh.points.capacity() * sizeof(output.mesh.points[0]);
    bytes += output.mesh.triangles.capacity() * sizeof(output.mesh.triangles[0]);
    for (const Polygon& polygon : output.boundaries)
        bytes += sizeof(Polygon) + polygon.capacity() * sizeof(Vec2);
    return bytes;
}

std::size_t outputs_bytes(const std::vector<Output>& outputs) {
    std::size_t bytes = 0;
    for (const Output& output : outputs)
        bytes += output_bytes(output);
    return bytes;
}

using BlendValues = std::shared_ptr<const std::vector<std::uint16_t>>;

// Returns the shared pixel buffer itself, so comparisons check identity: two outputs share a map
// only when they point at the same buffer.
BlendValues blend_values(const Output& output) {
    return output.blend_map ? output.blend_map->values : nullptr;
}

std::size_t blend_bytes(const Output& output) {
    const BlendValues values = blend_values(output);
    return values ? values->size() * sizeof(std::uint16_t) : 0;
}

// The pixels of the blend maps in `outputs` that `others` do not share: a step holds those alone.
// Maps shared with the other side are already held by the project or a neighbouring step, so an
// edit beside a large map costs no more than one without.
std::size_t unshared_blend_bytes(const std::vector<Output>& outputs,
                                 const std::vector<Output>& others) {
    std::size_t bytes = 0;
    for (const Output& output : outputs) {
        const bool shared = std::any_of(others.begin(), others.end(), [&](const Output& other) {
            return blend_values(other) == blend_values(output);
        });
        if (!shared)
            bytes += blend_bytes(output);
    }
    return bytes;
}

}  // namespace

void EditHistory::reset(const Project& project) {
    recorded_ = project;
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
}

// When the output count differs, both whole lists are kept; otherwise only the differing indices
// are kept. For example, with three outputs before and after where only the second changed, the
// step holds one change at index 1.
EditHistory::Step EditHistory::difference(const Project& before, const Project& after) {
    Step step;
    step.version_before = before.version;
    step.version_after = after.version;
    step.bytes = sizeof(Step);
    // Both layout fields are set together or not at all, which is what apply relies on when it
    // checks only layout_before.
    if (before.layout != after.layout) {
        step.layout_before = before.layout;
        step.layout_after = after.layout;
    }
    if (before.outputs.size() != after.outputs.size()) {
        step.outputs_before = before.outputs;
        step.outputs_after = after.outputs;
        // Each side's blend maps are charged only for the buffers the other side does not also
        // hold.
        step.bytes += outputs_bytes(before.outputs) + outputs_bytes(after.outputs) +
                      unshared_blend_bytes(before.outputs, after.outputs) +
                      unshared_blend_bytes(after.outputs, before.outputs);
        return step;
    }
    for (std::size_t i = 0; i < after.outputs.size(); ++i) {
        if (before.outputs[i] == after.outputs[i])
            continue;
        step.changes.push_back({i, before.outputs[i], after.outputs[i]});
        step.bytes += output_bytes(before.outputs[i]) + output_bytes(after.outputs[i]);
        // Blend pixels are charged only when the buffer changed; an edit that keeps the same
        // shared map adds nothing for it.
        if (blend_values(before.outputs[i]) != blend_values(after.outputs[i])) {
            step.bytes += blend_bytes(before.outputs[i]) + blend_bytes(after.outputs[i]);
        }
    }
    return step;
}

void EditHistory::apply(const Step& step, Project& project, bool forward) {
    // The version is always restored, even for a step that changed only the version.
    project.version = forward ? step.version_after : step.version_before;
    if (step.layout_before)
        project.layout = forward ? *step.layout_after : *step.layout_before;
    if (step.outputs_before) {
        // A whole-list step has no per-index changes, so returning here skips nothing.
        project.outputs = forward ? *step.outputs_after : *step.outputs_before;
        return;
    }
    for (const OutputChange& change : step.changes)
        project.outputs[change.index] = forward ? change.after : change.before;
}

void EditHistory::push(std::deque<Step>& steps, Step step) {
    bytes_ += step.bytes;
    steps.push_back(std::move(step));
}

void EditHistory::drop_oldest() {
    // bytes_ also counts redo steps, yet only undo steps are dropped; the loop stops once undo is
    // empty, even if the byte count is still over. With 257 undo steps, one is dropped.
    while (!undo_.empty() && (undo_.size() > MAX_STEPS || bytes_ > MAX_BYTES)) {
        bytes_ -= undo_.front().bytes;
        undo_.pop_front();
    }
}

void EditHistory::clear(std::deque<Step>& steps) {
    // Each step's bytes are subtracted before the steps are discarded, which keeps bytes_ equal to
    // what remains.
    for (const Step& step : steps)
        bytes_ -= step.bytes;
    steps.clear();
}

void EditHistory::record(const Project& project) {
    // An unchanged project records nothing and keeps the redo steps.
    if (project == recorded_)
        return;
    clear(redo_);
    push(undo_, difference(recorded_, project));
    drop_oldest();
    recorded_ = project;
}

bool EditHistory::undo(Project& project) {
    if (undo_.empty())
        return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    // The bytes are taken off here and added back by push, so the total stays exact while the step
    // moves between stacks.
    bytes_ -= step.bytes;
    apply(step, project, false);
    // The recorded copy follows the undone state, so the next record diffs against it.
    recorded_ = project;
    push(redo_, std::move(step));
    return true;
}

bool EditHistory::redo(Project& project) {
    if (redo_.empty())
        return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    bytes_ -= step.bytes;
    apply(step, project, true);
    // The recorded copy follows the redone state, so the next record diffs against it.
    recorded_ = project;
    push(undo_, std::move(step));
    return true;
}

}  // namespace lumivane
