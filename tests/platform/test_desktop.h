#pragma once
// A private multi-display X desktop (scripts/test-desktop) for one test process, so that tests
// which re-arrange displays never disturb the shared test server.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumivane::testing {

// Whether CI asked for the test desktop (LUMIVANE_REQUIRE_DESKTOP=1): a desktop that does not start
// then fails the tests that need it instead of skipping them.
inline bool desktop_required() {
    const char* required = std::getenv("LUMIVANE_REQUIRE_DESKTOP");
    return required != nullptr && std::string(required) == "1";
}

// Skips the current test when `started` is false, or fails it where the desktop is required.
#define LUMIVANE_SKIP_WITHOUT_DESKTOP(started, what)               \
    do {                                                           \
        if (!(started)) {                                          \
            if (::lumivane::testing::desktop_required())           \
                FAIL() << what << " (LUMIVANE_REQUIRE_DESKTOP=1)"; \
            GTEST_SKIP() << what;                                  \
        }                                                          \
    } while (false)

class TestDesktop {
  public:
    // Starts the desktop with these display layouts (WIDTHxHEIGHT+LEFT+TOP, "*" for the primary)
    // and points DISPLAY at it for this process, and XDG_STATE_HOME at an empty folder of its own
    // so that no recovery copy of another run is taken up.
    explicit TestDesktop(const std::vector<std::string>& layouts = {}) {
        std::string state =
            (std::filesystem::temp_directory_path() / "lumivane-state-XXXXXX").string();
        if (mkdtemp(state.data()) != nullptr) {
            state_ = state;
            setenv("XDG_STATE_HOME", state_.c_str(), 1);
        }
        // The owner watch stops the desktop even when this process is killed before its destructor.
        std::string command = script() + " start --owner " + std::to_string(getpid());
        for (const auto& layout : layouts)
            command += " '" + layout + "'";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char display[64] = {};
            long pid = 0;
            if (std::fscanf(pipe, "%63s %ld", display, &pid) == 2) {
                display_ = display;
                pid_ = pid;
            }
            pclose(pipe);
        }
        if (started())
            setenv("DISPLAY", display_.c_str(), 1);
    }
    ~TestDesktop() {
        if (started())
            run(script() + " stop " + std::to_string(pid_));
        std::error_code failed;
        if (!state_.empty())
            std::filesystem::remove_all(state_, failed);
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& display() const { return display_; }
    // The X server's process id (0 when the desktop did not start).
    long server_pid() const { return pid_; }
    // The state folder of this desktop's programs (XDG_STATE_HOME), empty when none was made.
    const std::string& state_home() const { return state_; }

    // Re-arranges the displays as `scripts/test-desktop configure` does; true on success.
    bool configure(const std::vector<std::string>& layouts) const {
        std::string command = script() + " configure " + display_;
        for (const auto& layout : layouts)
            command += " '" + layout + "'";
        return run(command);
    }

  private:
    static std::string script() {
        return std::string(LUMIVANE_SOURCE_DIR) + "/scripts/test-desktop";
    }
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string display_;
    std::string state_;
    long pid_ = 0;
};

}  // namespace lumivane::testing
