#include "app/edit_history.h"

#include <utility>

namespace lumivane {
namespace {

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

}  // namespace

void EditHistory::reset(const Project& project) {
    recorded_ = project;
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
}

EditHistory::Step EditHistory::difference(const Project& before, const Project& after) {
    Step step;
    step.version_before = before.version;
    step.version_after = after.version;
    step.bytes = sizeof(Step);
    if (before.outputs.size() != after.outputs.size()) {
        step.outputs_before = before.outputs;
        step.outputs_after = after.outputs;
        step.bytes += outputs_bytes(before.outputs) + outputs_bytes(after.outputs);
        return step;
    }
    for (std::size_t i = 0; i < after.outputs.size(); ++i) {
        if (before.outputs[i] == after.outputs[i])
            continue;
        step.changes.push_back({i, before.outputs[i], after.outputs[i]});
        step.bytes += output_bytes(before.outputs[i]) + output_bytes(after.outputs[i]);
    }
    return step;
}

void EditHistory::apply(const Step& step, Project& project, bool forward) {
    project.version = forward ? step.version_after : step.version_before;
    if (step.outputs_before) {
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
    while (!undo_.empty() && (undo_.size() > MAX_STEPS || bytes_ > MAX_BYTES)) {
        bytes_ -= undo_.front().bytes;
        undo_.pop_front();
    }
}

void EditHistory::clear(std::deque<Step>& steps) {
    for (const Step& step : steps)
        bytes_ -= step.bytes;
    steps.clear();
}

void EditHistory::record(const Project& project) {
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
    bytes_ -= step.bytes;
    apply(step, project, false);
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
    recorded_ = project;
    push(undo_, std::move(step));
    return true;
}

}  // namespace lumivane
