#pragma once
// The scripted back end's bootstrap for tests: the fake desktop, whatever capture service,
// shortcut listener and dialogs a test plugs in, and files kept in memory with failures on request.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/atomic_file.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/platform.h"

namespace lumivane {

// A display watch that reports the changes a test announces, as a back end's thread would.
class ScriptedDisplayWatch final : public DisplayWatch {
  public:
    explicit ScriptedDisplayWatch(Waker wake) : signal_(std::move(wake)) {}
    void report_change() { signal_.report(); }
    bool take_change() override { return signal_.take(); }

  private:
    DisplayChangeSignal signal_;
};

// A request to end the program that a test sends, as a signal or the session's end would.
class ScriptedTermination final : public TerminationWatch {
  public:
    explicit ScriptedTermination(Waker wake) : wake_(std::move(wake)) {}
    void request() {
        requested_ = true;
        wake_.wake();
    }
    bool requested() const override { return requested_; }
    void finished() override { finished_ = true; }
    bool was_finished() const { return finished_; }

  private:
    Waker wake_;
    bool requested_ = false;
    bool finished_ = false;
};

class FakePlatform final : public Platform {
  public:
    FakePlatform() = default;
    ~FakePlatform() override { thread_keeper->stop_all(PLATFORM_THREAD_LIMIT); }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    Desktop& desktop() override { return fake_desktop; }
    CaptureService* capture() override { return capture_service; }
    CameraService* cameras() override { return camera_service; }
    std::unique_ptr<HotkeyListener> start_hotkeys(Waker wake) override {
        hotkey_waker = wake;
        return hotkeys ? hotkeys(std::move(wake)) : nullptr;
    }
    std::unique_ptr<DisplayWatch> watch_displays(Waker wake) override {
        return display_watch ? display_watch(std::move(wake)) : nullptr;
    }
    Dialogs* dialogs() override { return dialog_service; }
    // Stores `contents` as the file's bytes, or fails with `replace_failure` and stores nothing;
    // with `real_files` it replaces the file on disk as the X11 and Win32 back ends do. Either way
    // the save's calls are put to `save_fault`, failing as the real back ends fail.
    Status replace_file(const std::filesystem::path& target, std::string_view contents) override;
    // A ScriptedTermination that `termination` then points to.
    std::unique_ptr<TerminationWatch> watch_termination(Waker wake) override;
    // `state_directory`, or an error while it is empty; its files are kept in memory as every file
    // is unless `real_files`.
    Result<std::filesystem::path> state_folder() override;
    std::uint64_t process_id() override { return own_process_id; }
    bool process_running(std::uint64_t id) override {
        return id == own_process_id || running_processes.contains(id);
    }
    std::shared_ptr<ThreadKeeper> threads() override { return thread_keeper; }

    FakeDesktop fake_desktop;
    CaptureService* capture_service = nullptr;
    CameraService* camera_service = nullptr;
    std::function<std::unique_ptr<HotkeyListener>(Waker)> hotkeys;
    // The system's register of the shortcuts, for FakeHotkeys the test plugs in.
    std::shared_ptr<FakeShortcutRegister> shortcuts = std::make_shared<FakeShortcutRegister>();
    Waker hotkey_waker;  // what the last start_hotkeys was given
    std::function<std::unique_ptr<DisplayWatch>(Waker)> display_watch;
    Dialogs* dialog_service = nullptr;
    std::map<std::filesystem::path, std::string> files;
    std::optional<std::string> replace_failure;
    SaveFault save_fault;
    bool real_files = false;
    ScriptedTermination* termination = nullptr;  // what the last watch_termination made
    std::filesystem::path state_directory = "fake-state";
    std::uint64_t own_process_id = 4242;
    std::set<std::uint64_t> running_processes;  // besides this one
    std::shared_ptr<ThreadKeeper> thread_keeper = std::make_shared<ThreadKeeper>();
};

}  // namespace lumivane
