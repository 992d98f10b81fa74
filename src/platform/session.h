#pragma once
// The program's place in the user's session: the system's requests to end it (a termination
// signal, the end of the desktop session, a closed terminal), the folder for state it keeps
// between runs, and which processes are still running. Each back end implements these
// functions (x11/, win32/); the program reaches them through its Platform.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "base/waker.h"

namespace lumivane {

// How long the system's request to end waits for the program to put its work in safety before
// the program ends regardless (a modal dialog may be holding the interface thread).
inline constexpr std::chrono::milliseconds TERMINATION_GRACE{1800};

// Watches, on a thread of its own, for the system's requests to end the program. The request
// no longer asks the operator anything: the program saves what it can and exits.
class TerminationWatch {
  public:
    virtual ~TerminationWatch() = default;
    // Whether the system asked the program to end; stays true once asked.
    virtual bool requested() const = 0;
    // The program put its work in safety and is about to exit; a system that waits for that (the
    // end of a session) may go on.
    virtual void finished() = 0;
};

// Starts watching; `wake` is called from the watch's thread when a request arrives. Once a
// request went unfinished for TERMINATION_GRACE, the process exits with status 0. Nothing when
// another watch runs already.
std::unique_ptr<TerminationWatch> watch_termination(Waker wake);

// The user's folder for this program's state ($XDG_STATE_HOME/lumivane, by default
// ~/.local/state/lumivane, on Linux; %LOCALAPPDATA%\Lumivane on Windows), created when missing.
// Errors: the system names no such folder, or it cannot be created (one line).
Result<std::filesystem::path> user_state_folder();

// This process's id.
std::uint64_t current_process_id();

// Whether a process with this id is running now (a process of another user counts).
bool process_running(std::uint64_t id);

}  // namespace lumivane
