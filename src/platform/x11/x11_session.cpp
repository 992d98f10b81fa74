// The program's place in a POSIX session: SIGTERM, SIGINT and SIGHUP become a request to end, the
// XDG state folder, and process liveness through kill(pid, 0).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/session.h"

namespace lumivane {
namespace {

// One handler is installed for each of these signals, and the destructor restores each previous
// action by the same index.
constexpr std::array<int, 3> ENDING_SIGNALS{SIGTERM, SIGINT, SIGHUP};
// A signal writes 's' and the destructor writes 'q', so the watch thread can tell a request to end
// from its own stop.
constexpr char SIGNAL_BYTE = 's';
constexpr char STOP_BYTE = 'q';

// The write end of the running watch's pipe: a signal handler may only write to a descriptor.
std::atomic<int> signal_pipe{-1};

// The handler only loads the descriptor and writes one byte; it keeps errno because write can
// change it under the interrupted code.
void on_ending_signal(int) {
    const int saved = errno;
    const int fd = signal_pipe.load();
    if (fd >= 0) {
        const char byte = SIGNAL_BYTE;
        // The result is ignored: the write end is non-blocking, so a full pipe already holds a
        // pending byte.
        [[maybe_unused]] const auto written = write(fd, &byte, 1);
    }
    errno = saved;
}

class SignalWatch final : public TerminationWatch {
  public:
    SignalWatch(Waker wake, std::array<int, 2> pipe_ends)
        : wake_(std::move(wake)), pipe_(pipe_ends) {
        // The descriptor is published before the handlers go in, so a signal arriving at once
        // already has somewhere to write.
        signal_pipe.store(pipe_[1]);
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets interrupted system calls elsewhere resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i)
            sigaction(ENDING_SIGNALS[i], &action, &previous_[i]);
        thread_ = std::thread([this] { watch(); });
    }

    // Order matters: the handlers are restored and signal_pipe is cleared first, so no handler
    // writes into a pipe about to close. The stop byte then ends the thread, and both ends close
    // only after the join.
    ~SignalWatch() override {
        for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i)
            sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
        signal_pipe.store(-1);
        const char byte = STOP_BYTE;
        [[maybe_unused]] const auto written = write(pipe_[1], &byte, 1);
        thread_.join();
        close(pipe_[0]);
        close(pipe_[1]);
    }

    bool requested() const override { return requested_.load(); }
    void finished() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }

  private:
    // Polls without a timeout until the first request, then until the grace deadline. If the
    // deadline passes without finished(), _exit(0) ends the process at once, skipping destructors.
    // For example, 250.3 ms left rounds up to 251, and an overdue deadline polls with 0.
    void watch() {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        while (true) {
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                timeout = int(std::max<std::int64_t>(left.count(), 0));
            }
            pollfd readable{pipe_[0], POLLIN, 0};
            const int ready = poll(&readable, 1, timeout);
            if (ready == 0) {
                if (!is_finished())
                    _exit(0);
                deadline.reset();
                continue;
            }
            char byte = 0;
            // A failed poll or read, such as one interrupted by a signal, just loops.
            if (ready < 0 || read(pipe_[0], &byte, 1) != 1)
                continue;
            if (byte == STOP_BYTE)
                return;
            // Only the first request starts the grace period; later signals wake again without
            // moving the deadline.
            if (!requested_.exchange(true))
                deadline = std::chrono::steady_clock::now() + TERMINATION_GRACE;
            wake_.wake();
        }
    }

    bool is_finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    Waker wake_;
    std::array<int, 2> pipe_;
    std::array<struct sigaction, ENDING_SIGNALS.size()> previous_{};
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminationWatch> watch_termination(Waker wake) {
    // A published pipe means a watch is already running; a second one would take over the
    // handlers, so none is made.
    if (signal_pipe.load() >= 0)
        return nullptr;
    std::array<int, 2> ends{-1, -1};
    // O_CLOEXEC keeps both ends out of any program this process executes.
    if (pipe2(ends.data(), O_CLOEXEC) != 0)
        return nullptr;
    // A full pipe must not block the handler; a request already waits in it then.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return std::make_unique<SignalWatch>(std::move(wake), ends);
}

Result<std::filesystem::path> user_state_folder() {
    std::filesystem::path base;
    // The XDG rule: a relative XDG_STATE_HOME is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state && std::filesystem::path(state).is_absolute()) {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return make_error(
            "Neither XDG_STATE_HOME nor HOME names a folder for the program's state.");
    }
    const std::filesystem::path folder = base / "lumivane";
    std::error_code failed;
    // What the folder keeps is the operator's work: for the user only, as XDG asks.
    if (std::filesystem::create_directories(folder, failed))
        chmod(folder.c_str(), S_IRWXU);
    // An existing folder yields no error and is returned with its mode unchanged; only a newly
    // created final folder gets owner-only rights.
    if (failed)
        return make_error("Could not create " + folder.string() + ": " + failed.message());
    return folder;
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(getpid());
}

bool process_running(std::uint64_t id) {
    // Zero and ids beyond pid_t are refused, since kill treats 0 and negative values as process
    // groups.
    if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    // EPERM means the process exists but may not be signalled, so it still counts as running.
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace lumivane
