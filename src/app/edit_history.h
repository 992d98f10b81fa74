#pragma once
// Undo and redo of project edits. A step records only the outputs it changed (before and after);
// a step that adds or removes outputs records both output lists. The list keeps the newest
// MAX_STEPS steps and drops the oldest beyond MAX_BYTES.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "project/project.h"

namespace lumivane {

class EditHistory {
  public:
    static constexpr std::size_t MAX_STEPS = 256;
    static constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;

    // Starts afresh from `project`: nothing to undo or redo.
    void reset(const Project& project);
    // Records the difference between the project as last recorded and `project` as one step and
    // forgets what could be redone; nothing when they are equal.
    void record(const Project& project);
    // Takes `project` (which must be as last recorded) one step back or forward; false when there
    // is no such step.
    bool undo(Project& project);
    bool redo(Project& project);

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    std::size_t undo_steps() const { return undo_.size(); }
    // The memory the recorded steps hold, in bytes (estimated from their contents).
    std::size_t bytes() const { return bytes_; }

  private:
    struct OutputChange {
        std::size_t index = 0;
        Output before;
        Output after;
    };
    struct Step {
        std::uint32_t version_before = 0;
        std::uint32_t version_after = 0;
        std::vector<OutputChange> changes;
        std::optional<std::vector<Output>> outputs_before;  // set when the output count changed
        std::optional<std::vector<Output>> outputs_after;
        // The canvas, fit and links, recorded when they changed.
        std::optional<ContentLayout> layout_before;
        std::optional<ContentLayout> layout_after;
        std::size_t bytes = 0;
    };

    static Step difference(const Project& before, const Project& after);
    static void apply(const Step& step, Project& project, bool forward);
    void push(std::deque<Step>& steps, Step step);
    void drop_oldest();
    void clear(std::deque<Step>& steps);

    Project recorded_;
    std::deque<Step> undo_;
    std::deque<Step> redo_;
    std::size_t bytes_ = 0;
};

}  // namespace lumivane
