#pragma once
// What the console asks of the App. The console and its panels hold the App read-only; a widget
// that changes something queues a request here, and the App applies the queue at one point, right
// after the panels that filled it were drawn. A request is either a call of one of the App's
// public operations (a member function pointer and its arguments: never a write to a field) or an
// edit of the alignment editor through the editor operations of src/editor. The App stays the
// one writer of its state, every frame's panels are drawn from one state, and an edit made while
// a widget is held still lands before the App records the frame's undo step.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "project/project.h"

namespace lumivane {

class App;

// One edit of an editor panel: editor operations on the editor state and the project; true when
// the project changed.
using EditorEdit = std::function<bool(EditorState&, Project&)>;

// The editor panels' edits of one frame, applied in the order asked.
class EditorEdits {
  public:
    void ask(EditorEdit edit) { edits_.push_back(std::move(edit)); }
    // Applies and forgets every edit; true when one changed the project.
    bool apply(EditorState& state, Project& project) {
        bool changed = false;
        for (const EditorEdit& edit : std::exchange(edits_, {}))
            changed = edit(state, project) || changed;
        return changed;
    }

  private:
    std::vector<EditorEdit> edits_;
};

class AppRequests {
  public:
    // Queues `(app.*operation)(args...)`; the arguments are kept by value until it runs.
    template <typename Result, typename... Params, typename... Args>
    void ask(Result (App::*operation)(Params...), Args... args) {
        operations_.push_back([operation, ... kept = std::move(args)](App& app) mutable {
            (void)(app.*operation)(std::move(kept)...);
        });
    }
    EditorEdits& edits() { return edits_; }

    // Runs the queued operations in the order asked and forgets them (App::apply).
    void run_operations(App& app) {
        for (const auto& operation : std::exchange(operations_, {}))
            operation(app);
    }

  private:
    std::vector<std::function<void(App&)>> operations_;
    EditorEdits edits_;
};

}  // namespace lumivane
