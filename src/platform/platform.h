#pragma once
// One back end's services, handed out together by the bootstrap of its folder (x11/, win32/,
// fake/): the desktop, live capture, the system-wide shortcuts, the file and message dialogs and
// atomic file replacement. Created once on the interface thread and kept for the program's life.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/waker.h"
#include "platform/capture.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/display_watch.h"
#include "platform/hotkeys.h"

namespace lumivane {

// Why there is no live capture, when the back end gives no better reason.
inline constexpr std::string_view LIVE_CAPTURE_UNAVAILABLE = "Live capture is not available in this build yet.";

class Platform {
public:
    virtual ~Platform() = default;

    virtual Desktop& desktop() = 0;

    // Live capture of displays and app windows; nothing where this build has none.
    virtual CaptureService* capture() = 0;

    // Why `capture` gives nothing (e.g. an extension the X server lacks), one line.
    virtual std::string capture_unavailable() const { return std::string(LIVE_CAPTURE_UNAVAILABLE); }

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
};

// Connects to the native desktop of the back end built into this program (X11 or Win32); an
// error text when there is none to connect to (e.g. no X display).
Result<std::unique_ptr<Platform>> open_platform();

}  // namespace lumivane
