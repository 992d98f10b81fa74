// The program's place in a Windows session: the end of the session (WM_QUERYENDSESSION and
// WM_ENDSESSION, which reach every top-level window, also a hidden one) and console control events
// become a request to end; the state folder under %LOCALAPPDATA%; process liveness.

#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/session.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_text.h"

namespace lumivane {
namespace {

constexpr wchar_t WINDOW_CLASS[] = L"LumivaneSessionWatch";

class SessionWatch;
// The console control handler receives no context of its own.
std::atomic<SessionWatch*> running_watch{nullptr};

class SessionWatch final : public TerminationWatch {
  public:
    explicit SessionWatch(Waker wake)
        : wake_(std::move(wake)), finished_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        std::promise<DWORD> started;
        std::future<DWORD> thread_id = started.get_future();
        thread_ = std::thread([this, &started] { run_window(started); });
        thread_id_ = thread_id.get();
        running_watch.store(this);
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }

    ~SessionWatch() override {
        SetConsoleCtrlHandler(on_console_event, FALSE);
        running_watch.store(nullptr);
        finished();  // lets a waiting end-of-session message return
        if (thread_id_ != 0)
            PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
        if (finished_event_ != nullptr)
            CloseHandle(finished_event_);
    }

    bool requested() const override { return requested_.load(); }
    void finished() override {
        if (finished_event_ != nullptr)
            SetEvent(finished_event_);
    }

    void request() {
        if (!requested_.exchange(true))
            wake_.wake();
    }

    // Waits for the program to put its work in safety; it ends regardless once the grace is over.
    void wait_until_finished() {
        const DWORD grace = static_cast<DWORD>(TERMINATION_GRACE.count());
        if (finished_event_ == nullptr ||
            WaitForSingleObject(finished_event_, grace) != WAIT_OBJECT_0)
            ExitProcess(0);
    }

  private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        SessionWatch* watch = running_watch.load();
        if (message == WM_QUERYENDSESSION) {
            if (watch)
                watch->request();
            return TRUE;
        }
        if (message == WM_ENDSESSION) {
            // Once this returns with the session ending, the process may be gone at any moment.
            if (watch && wparam) {
                watch->request();
                watch->wait_until_finished();
            }
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    static BOOL WINAPI on_console_event(DWORD event) {
        SessionWatch* watch = running_watch.load();
        if (!watch)
            return FALSE;
        watch->request();
        watch->wait_until_finished();
        // Closing the console, logging off and shutting down end the process when this returns.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            ExitProcess(0);
        return TRUE;
    }

    void run_window(std::promise<DWORD>& started) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        RegisterClassW(&window_class);
        // Never shown; without a title no search for the program's own windows finds it.
        const HWND window = CreateWindowExW(0, WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0,
                     PM_NOREMOVE);  // the thread's queue exists from here on
        started.set_value(GetCurrentThreadId());
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (window != nullptr)
            DestroyWindow(window);
        UnregisterClassW(WINDOW_CLASS, instance);
    }

    Waker wake_;
    HANDLE finished_event_;
    std::atomic<bool> requested_{false};
    DWORD thread_id_ = 0;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminationWatch> watch_termination(Waker wake) {
    if (running_watch.load() != nullptr)
        return nullptr;
    return std::make_unique<SessionWatch>(std::move(wake));
}

Result<std::filesystem::path> user_state_folder() {
    wchar_t local[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return make_error("LOCALAPPDATA names no folder for the program's state.");
    const std::filesystem::path folder = std::filesystem::path(local) / L"Lumivane";
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed)
        return make_error("Could not create " + win32::utf8_from_wide(folder.native()) + ": " +
                          failed.message());
    return folder;
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

bool process_running(std::uint64_t id) {
    if (id == 0 || id > MAXDWORD)
        return false;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

}  // namespace lumivane
