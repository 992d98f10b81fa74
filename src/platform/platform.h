#pragma once
// One back end's services, handed out together by the bootstrap of its folder (x11/, win32/,
// fake/): the desktop, live capture, cameras, the system-wide shortcuts, the file and message
// dialogs and atomic file replacement. Created once on the interface thread and kept for the
// program's life.
// Three services stay free functions of the back end built in, as `open_platform` itself is,
// because the process needs them while there is no platform: the arguments (command_line.h) and
// the terminal (terminal.h) before one is opened, so that --help works without a desktop, and the
// error box (dialogs.h) once a failed start has ended, often because none could be opened.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/waker.h"
#include "platform/camera.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/display_watch.h"
#include "platform/hotkeys.h"
#include "platform/session.h"
#include "platform/thread_keeper.h"

namespace lumivane {

// Why there is no live capture, when the back end gives no better reason.
inline constexpr std::string_view LIVE_CAPTURE_UNAVAILABLE =
    "Live capture is not available in this build yet.";

class Platform {
  public:
    virtual ~Platform() = default;

    virtual Desktop& desktop() = 0;

    // Live capture of displays and app windows; nothing where this build has none.
    virtual CaptureService* capture() = 0;

    // Cameras and capture cards; nothing where this build has none.
    virtual CameraService* cameras() = 0;

    // Why `capture` gives nothing (e.g. an extension the X server lacks), one line.
    virtual std::string capture_unavailable() const {
        return std::string(LIVE_CAPTURE_UNAVAILABLE);
    }

    // Starts the listener of the system-wide shortcuts on a thread of its own; `wake` is called
    // from that thread for every shortcut pressed. Nothing where this build has no listener.
    virtual std::unique_ptr<HotkeyListener> start_hotkeys(Waker wake) = 0;

    // Starts watching the display configuration on a thread of its own; `wake` is called from
    // that thread after every change. Nothing where this build cannot watch.
    virtual std::unique_ptr<DisplayWatch> watch_displays(Waker wake) = 0;

    // The system's file and message dialogs; nothing where this build has none.
    virtual Dialogs* dialogs() = 0;

    // Writes `contents` to a new file named ".tmp" plus six random characters in the directory of
    // `target` (the current directory when it has none), created exclusively, flushes it to the
    // storage device and renames it over `target`. On any failure after the temporary file was
    // created it is closed and deleted and `target` is left untouched. Errors, one line each:
    //   "too many temporary files exist"                  every attempted temporary name existed;
    //   "failed to persist temporary file: {reason}"      the rename failed;
    //   the operating system's text                       creating, writing or flushing failed.
    virtual Status replace_file(const std::filesystem::path& target, std::string_view contents) = 0;

    // The system's requests to end the program, watched on a thread of its own that calls `wake`
    // (see session.h); nothing where this build cannot watch them.
    virtual std::unique_ptr<TerminationWatch> watch_termination(Waker wake) = 0;
    // The user's folder for the program's state, created when missing; an error text when the
    // system names none or it cannot be created.
    virtual Result<std::filesystem::path> state_folder() = 0;
    // This process's id, and whether the process with an id is running now.
    virtual std::uint64_t process_id() = 0;
    virtual bool process_running(std::uint64_t id) = 0;

    // The owner of the threads this platform's services start; the platform's destruction stops
    // and joins those still running, with a time limit.
    virtual std::shared_ptr<ThreadKeeper> threads() = 0;
};

// Connects to the native desktop of the back end built into this program (X11 or Win32); an
// error text when there is none to connect to (e.g. no X display).
Result<std::unique_ptr<Platform>> open_platform();

}  // namespace lumivane
