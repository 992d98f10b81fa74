// The whole program with the real GTK dialogs on a private two-display desktop, driven by key
// events from xdotool as an operator would: save under a typed name, open another project through
// the dialog and see it projected, cancel both dialogs with Escape, and answer the unsaved-changes
// question when the console closes; and a project file given on the command line.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../platform/test_desktop.h"
#include "console/create_app.h"
#include "project/project_file.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The command's standard output; empty on failure.
std::string run_command(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// One xdotool command; a window that never activates must not hang the test.
bool xdotool(const std::string& arguments) {
    return std::system(("timeout 10 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The first visible window whose whole name is `name`, waiting up to `patience`.
std::optional<unsigned long> wait_for_window(const std::string& name,
                                             std::chrono::milliseconds patience = 10s) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        std::istringstream found(
            run_command("xdotool search --onlyvisible --name '^" + name + "$'"));
        unsigned long window = 0;
        if (found >> window)
            return window;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool wait_until_gone(const std::string& name, std::chrono::milliseconds patience = 10s) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        if (run_command("xdotool search --onlyvisible --name '^" + name + "$'").empty())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Presses Return in the dialog until it closes: the first press may only accept the path
// completion that GTK offers while a path is typed.
bool accept_dialog(const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        xdotool("key Return");
        if (wait_until_gone(name, 1500ms))
            return true;
    }
    return false;
}

// The window's WM_TRANSIENT_FOR as xprop prints it ("0x..."), empty when it has none.
unsigned long transient_for(unsigned long window) {
    const std::string line =
        run_command("xprop -id " + std::to_string(window) + " WM_TRANSIENT_FOR");
    const auto hash = line.find("# ");
    return hash == std::string::npos ? 0 : std::stoul(line.substr(hash + 2), nullptr, 16);
}

// Work handed from the driver thread to the interface thread, run in the next frame.
class InterfaceQueue {
  public:
    // Runs `task` on the interface thread and returns its result; nothing when the program does
    // not get to it within the patience (e.g. a dialog blocks it).
    template <typename T>
    std::optional<T> call(std::function<T(App&, framework::Context&)> task,
                          std::chrono::milliseconds patience = 10s) {
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        post([promise, task](App& app, framework::Context& context) {
            promise->set_value(task(app, context));
        });
        if (result.wait_for(patience) != std::future_status::ready)
            return std::nullopt;
        return result.get();
    }
    // Queues `task` without waiting for it (it may open a dialog that blocks the interface thread).
    void post(std::function<void(App&, framework::Context&)> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Called by every frame.
    void run_pending(App& app, framework::Context& context) {
        std::deque<std::function<void(App&, framework::Context&)>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task(app, context);
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void(App&, framework::Context&)>> tasks_;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Seen {
    bool started = false;
    unsigned long console = 0;
    std::string projector_id;
    std::optional<DisplayInfo> projector;
    unsigned long save_dialog = 0;
    unsigned long save_dialog_parent = 0;
    bool typed_name = false;
    std::optional<std::filesystem::path> saved_path;
    std::string saved_bytes;
    std::string expected_bytes;
    bool unsaved_after_save = true;
    std::string status_after_save;
    bool open_dialog_shown = false;
    std::optional<std::filesystem::path> opened_path;
    std::string status_after_open;
    bool outputs_running = false;
    std::optional<testing_app::Screenshot> projected;
    bool save_as_cancelled = false;
    bool open_cancelled = false;
    bool unchanged_after_cancels = false;
    unsigned long question = 0;
    unsigned long question_parent = 0;
    bool alive_after_cancel = false;
    bool question_again = false;
    std::string failure;  // where the driver gave up
};

// The operator's script, on its own thread: the interface thread is blocked while a dialog runs.
void drive(InterfaceQueue& ui, Seen& seen, const std::filesystem::path& folder) {
    const auto fail = [&](const std::string& where) {
        seen.failure = where;
        xdotool("key Escape");
        ui.post([](App& app, framework::Context& context) {
            testing_app::take_as_saved(app);
            context.send_close();
        });
    };
    const auto console = ui.call<unsigned long>(
        [](App& app, framework::Context&) {
            return static_cast<unsigned long>(app.console_window().value);
        },
        20s);
    if (!console)
        return fail("start-up");
    seen.started = true;
    seen.console = *console;
    const std::string console_id = std::to_string(*console);
    const auto press_in_console = [&](const std::string& keys) {
        return xdotool("windowactivate --sync " + console_id) &&
               xdotool("key --clearmodifiers " + keys);
    };

    // Save a changed project under a typed name without extension.
    ui.call<bool>([&](App& app, framework::Context&) {
        app.project.outputs.front().edges[0] = 0.2f;
        if (app.displays.displays.size() >= 2)
            seen.projector = app.displays.displays[1];
        return true;
    });
    if (!seen.projector)
        return fail("no projector display");
    if (!press_in_console("ctrl+s"))
        return fail("ctrl+s");
    const auto save_dialog = wait_for_window("Save");
    if (!save_dialog)
        return fail("save dialog");
    seen.save_dialog = *save_dialog;
    seen.save_dialog_parent = transient_for(*save_dialog);
    const std::string typed = (folder / "show").string();
    seen.typed_name = xdotool("windowactivate --sync " + std::to_string(*save_dialog)) &&
                      xdotool("key ctrl+a") && xdotool("type --delay 5 '" + typed + "'");
    if (!accept_dialog("Save"))
        return fail("save dialog stays");
    ui.call<bool>([&](App& app, framework::Context&) {
        seen.saved_path = app.project_path;
        seen.expected_bytes = format_project(app.project);
        seen.unsaved_after_save = app.unsaved();
        seen.status_after_save = app.console.status.value_or("");
        return true;
    });
    seen.saved_bytes = read_file(folder / "show.lumivane");

    // Open another project: a white field masked to the left half of the projector.
    Project other = new_project();
    other.outputs.front().display = seen.projector->id;
    other.outputs.front().boundaries = {{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}}};
    const auto other_path = folder / "other.lumivane";
    std::ofstream(other_path, std::ios::binary) << format_project(other);
    if (!press_in_console("ctrl+o"))
        return fail("ctrl+o");
    const auto open_dialog = wait_for_window("Open");
    if (!open_dialog)
        return fail("open dialog");
    seen.open_dialog_shown = true;
    xdotool("windowactivate --sync " + std::to_string(*open_dialog));
    xdotool("key ctrl+l");
    xdotool("type --delay 5 '" + other_path.string() + "'");
    if (!accept_dialog("Open"))
        return fail("open dialog stays");
    ui.call<bool>([&](App& app, framework::Context&) {
        seen.opened_path = app.project_path;
        seen.status_after_open = app.console.status.value_or("");
        app.show_pattern(1);
        // The white field becomes the show's source as if saved with it: what follows starts from
        // a project without changes.
        testing_app::take_as_saved(app);
        app.toggle_outputs();
        return true;
    });
    const auto output_title = "Lumivane Output 1 (" + std::to_string(getpid()) + ")";
    for (int i = 0; i < 60 && !seen.outputs_running; ++i) {
        std::this_thread::sleep_for(100ms);
        seen.outputs_running = ui.call<bool>([&](App& app, framework::Context&) {
                                     return app.run.outputs_active &&
                                            app.desktop().find_own_window(output_title).has_value();
                                 }).value_or(false);
    }
    std::this_thread::sleep_for(700ms);
    const DisplayInfo& p = *seen.projector;
    seen.projected = testing_app::grab_screen(p.left, p.top, p.width, p.height);

    // Escape cancels Save as and Open: nothing changes, the outputs keep running.
    ui.post([](App& app, framework::Context&) { app.save_project(true); });
    if (const auto again = wait_for_window("Save")) {
        xdotool("windowactivate --sync " + std::to_string(*again));
        xdotool("key Escape");
        seen.save_as_cancelled = wait_until_gone("Save");
    }
    if (press_in_console("ctrl+o")) {
        if (const auto again = wait_for_window("Open")) {
            xdotool("windowactivate --sync " + std::to_string(*again));
            xdotool("key Escape");
            seen.open_cancelled = wait_until_gone("Open");
        }
    }
    seen.unchanged_after_cancels =
        ui.call<bool>([&](App& app, framework::Context&) {
              return app.project_path == other_path && !app.unsaved() && app.run.outputs_active;
          }).value_or(false);

    // Closing with unsaved changes: Cancel keeps the program, Don't Save ends it.
    ui.call<bool>([](App& app, framework::Context&) {
        app.project.outputs.front().curve = 2.0f;
        return true;
    });
    if (!press_in_console("alt+F4"))
        return fail("alt+F4");
    const auto question = wait_for_window("Unsaved projector settings");
    if (!question)
        return fail("question");
    seen.question = *question;
    seen.question_parent = transient_for(*question);
    xdotool("windowactivate --sync " + std::to_string(*question));
    xdotool("key alt+c");
    if (!wait_until_gone("Unsaved projector settings"))
        return fail("question stays after Cancel");
    std::this_thread::sleep_for(300ms);
    seen.alive_after_cancel =
        ui.call<bool>([](App& app, framework::Context&) { return app.unsaved(); }).value_or(false);
    if (!press_in_console("alt+F4"))
        return fail("second alt+F4");
    const auto again = wait_for_window("Unsaved projector settings");
    if (!again)
        return fail("second question");
    seen.question_again = true;
    xdotool("windowactivate --sync " + std::to_string(*again));
    xdotool("key alt+n");
}

TEST(DialogsEndToEnd, SavesOpensCancelsAndAsksWithTheSystemDialogs) {
    testing::TestDesktop desktop;  // 1920 x 1080 primary, 1280 x 720 projector to its right
    ASSERT_TRUE(desktop.started());
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumivane_dialogs_e2e_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    InterfaceQueue ui;
    Seen seen;
    std::jthread driver;
    const auto deadline = Clock::now() + 120s;
    const auto factory = [&](framework::CreationContext& creation)
        -> Result<std::unique_ptr<framework::Application>> {
        auto application = create_app(creation);
        if (!application)
            return make_error(application.error());
        auto& console_application = static_cast<ConsoleApplication&>(*application.value());
        console_application.set_frame_hook([&](App& app, framework::Context& context) {
            context.request_repaint_after(50ms);
            if (Clock::now() > deadline) {
                testing_app::take_as_saved(app);
                return context.send_close();
            }
            ui.run_pending(app, context);
        });
        driver = std::jthread([&] { drive(ui, seen, folder); });
        return std::move(application).value();
    };
    const Status ran = framework::run(console_options(), factory);
    driver = {};
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(seen.failure, "");
    ASSERT_TRUE(seen.started);

    // Saved under the typed name with the extension added, byte for byte as the writer formats it.
    EXPECT_NE(seen.save_dialog, 0u);
    EXPECT_EQ(seen.save_dialog_parent, seen.console);
    EXPECT_TRUE(seen.typed_name);
    EXPECT_EQ(seen.saved_path, folder / "show.lumivane");
    EXPECT_FALSE(seen.saved_bytes.empty());
    EXPECT_EQ(seen.saved_bytes, seen.expected_bytes);
    EXPECT_FALSE(seen.unsaved_after_save);
    EXPECT_EQ(seen.status_after_save, "Project saved");

    // The opened project is projected: the white field on the left half, masked black on the right.
    EXPECT_TRUE(seen.open_dialog_shown);
    EXPECT_EQ(seen.opened_path, folder / "other.lumivane");
    EXPECT_EQ(seen.status_after_open, "Project opened");
    EXPECT_TRUE(seen.outputs_running);
    ASSERT_TRUE(seen.projected);
    const auto& shot = *seen.projected;
    for (const int y : {shot.height / 4, shot.height / 2, 3 * shot.height / 4}) {
        EXPECT_EQ(shot.at(shot.width / 4, y), (std::array<int, 3>{255, 255, 255}))
            << "left at y " << y;
        EXPECT_EQ(shot.at(3 * shot.width / 4, y), (std::array<int, 3>{0, 0, 0}))
            << "right at y " << y;
    }

    // Escape cancels both dialogs and changes nothing.
    EXPECT_TRUE(seen.save_as_cancelled);
    EXPECT_TRUE(seen.open_cancelled);
    EXPECT_TRUE(seen.unchanged_after_cancels);

    // The question belongs to the console; No keeps the program running, Yes ends it.
    EXPECT_NE(seen.question, 0u);
    EXPECT_EQ(seen.question_parent, seen.console);
    EXPECT_TRUE(seen.alive_after_cancel);
    EXPECT_TRUE(seen.question_again);
    std::filesystem::remove_all(folder);
}

// What the first frame of a program started with a project file on its command line shows.
struct FirstFrame {
    std::optional<std::filesystem::path> project_path;
    std::string status;
    bool status_is_error = false;
    bool unsaved = true;
    std::string first_output_name;
};

FirstFrame start_with(const std::filesystem::path& file) {
    FirstFrame seen;
    const auto factory = [&](framework::CreationContext& creation)
        -> Result<std::unique_ptr<framework::Application>> {
        auto application = create_app(creation, file);
        if (!application)
            return make_error(application.error());
        static_cast<ConsoleApplication&>(*application.value())
            .set_frame_hook([&](App& app, framework::Context& context) {
                seen = {app.project_path, app.console.status.value_or(""),
                        app.console.status_is_error, app.unsaved(),
                        app.project.outputs.front().name};
                context.send_close();
            });
        return std::move(application).value();
    };
    const Status ran = framework::run(console_options(), factory);
    EXPECT_TRUE(ran) << ran.error();
    return seen;
}

TEST(CommandLineEndToEnd, AProjectFileGivenAtStartUpOpensAsOpenWould) {
    testing::TestDesktop desktop;
    ASSERT_TRUE(desktop.started());
    const auto file = std::filesystem::temp_directory_path() /
                      ("lumivane_command_line_" + std::to_string(getpid()) + ".lumivane");
    Project stored = new_project();
    stored.outputs.front().name = "Stage left";
    std::ofstream(file, std::ios::binary) << format_project(stored);

    const FirstFrame opened = start_with(file);
    EXPECT_EQ(opened.project_path, file);
    EXPECT_EQ(opened.status, "Project opened");
    EXPECT_FALSE(opened.unsaved);
    EXPECT_EQ(opened.first_output_name, "Stage left");

    std::filesystem::remove(file);
    const FirstFrame missing = start_with(file);
    EXPECT_FALSE(missing.project_path);
    EXPECT_EQ(missing.status.rfind("Could not open project. ", 0), 0u) << missing.status;
    EXPECT_TRUE(missing.status_is_error);
    EXPECT_EQ(missing.first_output_name, "Projector 1");
}

}  // namespace
}  // namespace lumivane
