#include "platform/win32/win32_hotkeys.h"

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/hotkey_thread.h"
#include "platform/win32/win32_api.h"

namespace lumivane::win32 {
namespace {

// No auto-repeat: holding the keys is one press.
constexpr UINT SHORTCUT_MODIFIERS = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;
constexpr int TOGGLE_ID = static_cast<int>(Hotkey::ToggleCorrections);
constexpr int STOP_ID = static_cast<int>(Hotkey::StopEverything);

constexpr char TOGGLE_KEYS[] = "Ctrl+Alt+F8";
constexpr char STOP_KEYS[] = "Ctrl+Alt+F9";

// What the hot-key thread reports once it registered its hot keys.
struct StartReport {
    DWORD thread_id = 0;  // 0: the thread did not report
    bool toggle_registered = false;
    bool stop_registered = false;
};

void run_hotkey_thread(std::promise<StartReport> report, HotkeyEvents& events) {
    MSG message;
    // Creates this thread's message queue before anyone can post to it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    StartReport started;
    started.toggle_registered = RegisterHotKey(nullptr, TOGGLE_ID, SHORTCUT_MODIFIERS, VK_F8) != 0;
    started.stop_registered = RegisterHotKey(nullptr, STOP_ID, SHORTCUT_MODIFIERS, VK_F9) != 0;
    started.thread_id = GetCurrentThreadId();
    report.set_value(started);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_HOTKEY &&
            (message.wParam == TOGGLE_ID || message.wParam == STOP_ID))
            events.deliver(static_cast<Hotkey>(message.wParam));
    }
}

// Starts the hot-key thread into `thread` and waits for its report; (0, false, false) when it
// could not start or ended without reporting.
StartReport start_hotkey_thread(std::shared_ptr<HotkeyEvents> events, std::thread& thread) {
    std::promise<StartReport> report;
    std::future<StartReport> reported = report.get_future();
    try {
        thread = std::thread([report = std::move(report), events]() mutable {
            run_hotkey_thread(std::move(report), *events);
        });
        return reported.get();
    } catch (const std::system_error&) {
        return {};
    } catch (const std::future_error&) {
        return {};
    }
}

}  // namespace

std::unique_ptr<HotkeyListener> start_win32_hotkeys(Waker wake) {
    auto events = std::make_shared<HotkeyEvents>(std::move(wake));
    auto thread = std::make_shared<std::thread>();
    const StartReport started = start_hotkey_thread(events, *thread);
    HotkeyRegistration registration{started.toggle_registered, started.stop_registered, TOGGLE_KEYS,
                                    STOP_KEYS};
    const DWORD thread_id = started.thread_id;
    return std::make_unique<ThreadedHotkeyListener>(
        std::move(registration), std::move(events), [thread_id, thread] {
            // The hot keys are the thread's: they are free once it has ended.
            if (thread_id != 0)
                PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
            if (thread->joinable())
                thread->join();
        });
}

}  // namespace lumivane::win32
