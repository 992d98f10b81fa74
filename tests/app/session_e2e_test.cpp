// The real program on a private two-display desktop as the system ends it: a termination signal
// ends it within two seconds with status 0 and no question, keeping a recovery copy of the unsaved
// warp; after SIGKILL the next start takes the copy up and the projector shows the edited warp.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../platform/test_desktop.h"
#include "app/recovery.h"
#include "console/create_app.h"
#include "project/project_file.h"
#include "render/pattern.h"
#include "program_process.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int PROJECTOR_LEFT = 1920;
constexpr int PROJECTOR_WIDTH = 1280;
constexpr int PROJECTOR_HEIGHT = 720;

bool xdotool(const std::string& arguments) {
    return std::system(("timeout 30 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

using testing_app::Program;

// The program's recovery copy once it has the top-left control point at least `corner_x` in
// (within `limit`; a drag is written while it goes on).
std::optional<Project> recovery_copy(const fs::path& folder, pid_t pid, float corner_x,
                                     std::chrono::milliseconds limit = 12s) {
    const RecoveryFiles files = recovery_files(folder, static_cast<std::uint64_t>(pid));
    const auto deadline = Clock::now() + limit;
    do {
        if (fs::exists(files.document) && fs::exists(files.note))
            if (auto read = read_project_file(files.document))
                if (read.value().outputs.front().mesh.points.front().position.x >= corner_x)
                    return std::move(read).value();
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// Enters alignment mode from the console and drags the projector's top-left control point
// `by` pixels inward with real pointer events. The console's title ends in "Lumivane" after the
// project's name; before F3 no other window of ours ends so.
bool drag_corner_in_alignment(int by) {
    if (!xdotool("search --sync --onlyvisible --name 'Lumivane$' windowactivate --sync key F3"))
        return false;
    std::this_thread::sleep_for(2s);  // the alignment windows open
    const std::string from = std::to_string(PROJECTOR_LEFT + 1) + " 1";
    return xdotool("mousemove --sync " + from + " sleep 0.3 mousedown 1 sleep 0.3 mousemove " +
                   std::to_string(PROJECTOR_LEFT + by / 2) + " " + std::to_string(by / 2) +
                   " sleep 0.3 mousemove " + std::to_string(PROJECTOR_LEFT + by) + " " +
                   std::to_string(by) + " sleep 0.3 mouseup 1");
}

bool window_named(const std::string& name) {
    return xdotool("search --name '" + name + "'");
}

class SessionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(desktop.started()); }

    testing::TestDesktop desktop{{"1920x1080+0+0*", "1280x720+1920+0"}};
    fs::path state() const { return fs::path(desktop.state_home()) / "lumivane"; }
};

TEST_F(SessionEndToEnd, TerminationSignalsEndTheProgramPromptlyKeepingTheUnsavedWarp) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Program program;
        ASSERT_TRUE(drag_corner_in_alignment(60));
        const auto first = recovery_copy(state(), program.pid(), 55.0f / PROJECTOR_WIDTH);
        ASSERT_TRUE(first) << "the change is kept";
        // A second change inside the five seconds after a write is only kept by the end on the
        // signal.
        ASSERT_TRUE(xdotool("mousemove " + std::to_string(PROJECTOR_LEFT + 60) +
                            " 60 sleep 0.3 mousedown 1 sleep 0.3 mousemove " +
                            std::to_string(PROJECTOR_LEFT + 90) + " 90 sleep 0.3 mousemove " +
                            std::to_string(PROJECTOR_LEFT + 120) +
                            " 120 sleep 0.3 mouseup 1 sleep 0.3"));
        const auto signalled = Clock::now();
        const auto signalled_file_time = fs::file_time_type::clock::now();
        ASSERT_EQ(kill(program.pid(), signal_number), 0);
        const auto status = program.wait_for_exit(2s);
        ASSERT_TRUE(status) << "still running two seconds after the signal";
        EXPECT_EQ(*status, 0);
        std::fprintf(stderr, "ended %.2f s after the signal\n",
                     std::chrono::duration<double>(Clock::now() - signalled).count());
        EXPECT_FALSE(window_named("Unsaved projector settings"));

        const auto last = recovery_copy(state(), program.pid(), 115.0f / PROJECTOR_WIDTH, 0s);
        ASSERT_TRUE(last) << "the change made just before the signal is kept";
        const auto written = fs::last_write_time(
            recovery_files(state(), static_cast<std::uint64_t>(program.pid())).document);
        EXPECT_GE(written, signalled_file_time - 50ms)
            << "written on the signal, not by the five-second round";
        fs::remove_all(state());
    }
}

TEST_F(SessionEndToEnd, AfterAKillTheNextStartProjectsTheRecoveredWarp) {
    std::optional<Project> kept;
    {
        Program program;
        ASSERT_TRUE(drag_corner_in_alignment(128));
        kept = recovery_copy(state(), program.pid(), 120.0f / PROJECTOR_WIDTH);
        ASSERT_TRUE(kept);
        ASSERT_EQ(kill(program.pid(), SIGKILL), 0);
        ASSERT_TRUE(program.wait_for_exit(5s));
    }

    // The next start, in this process: the recovered project, a white field, outputs on.
    std::optional<std::string> status;
    bool unsaved = false;
    std::optional<Project> recovered;
    std::optional<testing_app::Screenshot> projected;
    bool finished = false;
    std::vector<testing_app::Step> steps{
        {1.0, nullptr,
         [&](App& app) {
             status = app.console.status;
             unsaved = app.unsaved();
             recovered = app.project;
             app.show_pattern(1);  // a white field: outside the warped mesh stays black
             app.toggle_outputs();
         }},
        {2.0, [](App& app) { return app.run.outputs_active; },
         [&](App&) {
             projected =
                 testing_app::grab_screen(PROJECTOR_LEFT, 0, PROJECTOR_WIDTH, PROJECTOR_HEIGHT);
             finished = true;
         }},
    };
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = testing_app::run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "the script stopped at step " << next;

    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Recovered unsaved changes from ")) << *status;
    EXPECT_TRUE(unsaved);
    EXPECT_EQ(recovered, kept);
    ASSERT_TRUE(projected);
    const Vec2 corner = kept->outputs.front().mesh.points.front().position;
    const int inside_x = static_cast<int>(corner.x * PROJECTOR_WIDTH / 2);
    const int inside_y = static_cast<int>(corner.y * PROJECTOR_HEIGHT / 2);
    EXPECT_EQ(projected->at(inside_x, inside_y), (std::array<int, 3>{0, 0, 0}))
        << "the pulled-in corner leaves the projector's corner dark";
    EXPECT_EQ(projected->at(PROJECTOR_WIDTH / 2, PROJECTOR_HEIGHT / 2),
              (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(projected->at(PROJECTOR_WIDTH - 20, 20), (std::array<int, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace lumivane
