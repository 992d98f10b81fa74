#pragma once
// Runs the whole program in-process and steps a script through it from the frame hook, the way an
// operator's actions follow one another: each step waits its time and its readiness, then acts.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "console/create_app.h"

namespace lumivane::testing_app {

// What a step does: with the App alone, or also with the frame's framework context (to close
// the program or wake it from another thread).
class Action {
  public:
    template <typename Act>
    requires std::invocable<Act&, App&> Action(Act act)
        : act_([act](App& app, framework::Context&) mutable { act(app); }) {}
    template <typename Act>
    requires(std::invocable<Act&, App&, framework::Context&> && !std::invocable<Act&, App&>)
        Action(Act act)
        : act_(std::move(act)) {}
    void operator()(App& app, framework::Context& context) const { act_(app, context); }

  private:
    std::function<void(App&, framework::Context&)> act_;
};

struct Step {
    double after_seconds;             // at least this long after the previous step
    std::function<bool(App&)> ready;  // and once this holds (none: at once)
    Action act;
};

// What the script changed, the project and its source, taken as saved: closing asks nothing.
inline void take_as_saved(App& app) {
    app.saved_project = app.project;
    app.saved_source = app.project_source(app.project_path.value_or(std::filesystem::path()));
}

// Runs the program until `finished` is set or `limit` has passed, acting out `steps` in order;
// `next` ends at the first step not done and `frames` counts the program's frames. A finished
// run closes without the unsaved-changes question; `memory`, when given, points at the console's
// memory of where its widgets were drawn; `project_file` is opened at start-up as the command
// line opens it. While `quiet` holds the script neither acts nor asks for frames: the program runs
// on its own events alone. An error text when the program could not run.

inline Status run_steps(std::vector<Step>& steps, std::size_t& next, bool& finished,
                        std::uint64_t& frames, const ConsoleMemory** memory = nullptr,
                        std::chrono::seconds limit = std::chrono::seconds(60),
                        const std::optional<std::filesystem::path>& project_file = std::nullopt,
                        const std::function<bool()>& quiet = {}) {
    using Clock = std::chrono::steady_clock;
    auto step_started = Clock::now();
    const auto deadline = Clock::now() + limit;
    const auto factory = [&](framework::CreationContext& creation)
        -> Result<std::unique_ptr<framework::Application>> {
        auto application = create_app(creation, project_file);
        if (!application)
            return make_error(application.error());
        auto& console_application = static_cast<ConsoleApplication&>(*application.value());
        if (memory)
            *memory = &console_application.console_memory();
        console_application.set_frame_hook([&](App& app, framework::Context& context) {
            ++frames;
            if (quiet && quiet())
                return;
            context.request_repaint_after(std::chrono::milliseconds(50));
            if (Clock::now() > deadline || finished) {
                take_as_saved(app);
                return context.send_close();
            }
            if (next >= steps.size())
                return;
            const Step& step = steps[next];
            const double waited =
                std::chrono::duration<double>(Clock::now() - step_started).count();
            if (waited < step.after_seconds || (step.ready && !step.ready(app)))
                return;
            step.act(app, context);
            std::fprintf(stderr, "step %zu done after %.2f s\n", next, waited);
            ++next;
            step_started = Clock::now();
        });
        return std::move(application).value();
    };
    return framework::run(console_options(), factory);
}

}  // namespace lumivane::testing_app
