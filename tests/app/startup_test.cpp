// Start-up of the real console: the factory's checks, the console window, and a start without
// any X display.

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../framework/x_probe.h"
#include "console/create_app.h"
#include "app/command_line.h"

namespace lumivane {
namespace {

// Runs the console's options with a factory that calls create_app on a (possibly altered)
// creation context and then stops before the loop, handing back create_app's verdict.
struct Outcome {
    std::optional<std::string> error;
    std::string label;
    std::size_t outputs = 0;
    XProbe::Geometry size, minimum;
};

template <typename Alter>
Outcome start_console(Alter alter) {
    Outcome outcome;
    XProbe probe;
    // Tests may run in parallel on one X server: the title carries the process id.
    framework::RunOptions options = console_options();
    options.app_name += " " + std::to_string(getpid());
    Status status =
        framework::run(options,
                       [&](framework::CreationContext& creation)
                           -> Result<std::unique_ptr<framework::Application>> {
                           framework::CreationContext altered = creation;
                           alter(altered);
                           auto app = create_app(altered);
                           if (!app) {
                               outcome.error = app.error();
                           } else {
                               App& made = static_cast<ConsoleApplication&>(*app.value()).app();
                               outcome.label = made.project_name() + (made.unsaved() ? " *" : "");
                               outcome.outputs = made.project.outputs.size();
                           }
                           if (auto window = probe.window_titled(options.app_name)) {
                               outcome.size = probe.geometry(*window);
                               outcome.minimum = probe.minimum_size(*window);
                           }
                           return make_error("stop");
                       });
    EXPECT_FALSE(status.ok());
    return outcome;
}

TEST(Startup, ConsoleWindowAndFreshProject) {
    EXPECT_EQ(console_options().app_name, "Lumivane");
    Outcome outcome = start_console([](framework::CreationContext&) {});
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.label, "Untitled") << "start-up never marks the project unsaved";
    EXPECT_EQ(outcome.outputs, 1u);
    EXPECT_EQ(outcome.size.width, 1060);
    EXPECT_EQ(outcome.size.height, 680);
    EXPECT_EQ(outcome.minimum.width, 780);
    EXPECT_EQ(outcome.minimum.height, 500);
}

TEST(Startup, FactoryRefusesMissingGpuAndForeignConsoleHandle) {
    Outcome no_gpu = start_console([](framework::CreationContext& c) { c.gpu.reset(); });
    ASSERT_TRUE(no_gpu.error);
    EXPECT_EQ(*no_gpu.error, GPU_REQUIRED_MESSAGE);
    EXPECT_NE(no_gpu.error->back(), '.');
    EXPECT_EQ(no_gpu.error->find('\n'), std::string::npos);

    // What SDL reports for a window of a video driver the program does not know.
    Outcome foreign =
        start_console([](framework::CreationContext& c) { c.root_window = NativeWindow{}; });
    ASSERT_TRUE(foreign.error);
    EXPECT_EQ(*foreign.error, "Could not find the Lumivane X11 window");
}

// Runs the real program with `arguments` and no X display at all, so that a window it tried to
// open would fail the start; `streams` picks what is read ("2>&1 >/dev/null" for stderr only).
struct ProgramRun {
    int exit_code = -1;
    std::string text;
};

ProgramRun run_without_display(const std::string& arguments, const std::string& streams) {
    // `timeout` turns a hang into a failure.
    std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 '") +
                          LUMIVANE_EXECUTABLE + "' " + arguments + " " + streams;
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), int(buffer.size()), pipe) != nullptr)
        run.text += buffer.data();
    int status = pclose(pipe);
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    return run;
}

TEST(Startup, VersionAndHelpPrintWithoutOpeningAWindow) {
    ProgramRun version = run_without_display("--version", "2>/dev/null");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.text, version_text() + "\n");
    ProgramRun help = run_without_display("--help", "2>/dev/null");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.text, help_text());
    ProgramRun unknown = run_without_display("--bogus", "2>&1 >/dev/null");
    EXPECT_EQ(unknown.exit_code, USAGE_EXIT_CODE);
    EXPECT_EQ(unknown.text, "Unknown option --bogus. Try lumivane --help.\n");
}

TEST(Startup, WithoutADisplayTheProgramSaysWhyAndFails) {
    ProgramRun run = run_without_display("", "2>&1 >/dev/null");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.exit_code, 124) << "it hung";
    ASSERT_FALSE(run.text.empty());
    EXPECT_EQ(run.text.back(), '\n');
    EXPECT_EQ(run.text.find('\n'), run.text.size() - 1) << "one line: " << run.text;
}

}  // namespace
}  // namespace lumivane
