// A hidden top-level window on a thread kept by the platform receives WM_DISPLAYCHANGE
// (message-only windows do not get broadcasts) and hands it on through a signal and the waker.

#include "platform/win32/win32_display_watch.h"

#include <atomic>
#include <future>

#include "platform/win32/win32_api.h"

namespace lumivane::win32 {
namespace {

constexpr const wchar_t* WATCH_CLASS = L"LumivaneDisplayWatch";

LRESULT CALLBACK watch_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DISPLAYCHANGE) {
        if (auto* signal =
                reinterpret_cast<DisplayChangeSignal*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            signal->report();
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// What the watching thread reads; shared with it, since a thread that misses the platform's
// shutdown limit is let go rather than destroyed.
struct WatchState {
    explicit WatchState(Waker wake) : signal(std::move(wake)) {}
    DisplayChangeSignal signal;
    std::atomic<DWORD> thread_id{0};
};

// The watching thread's body; `created` receives whether its window exists.
void watch(WatchState& state, std::promise<bool>& created) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = watch_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = WATCH_CLASS;
    RegisterClassExW(&type);  // fails harmlessly when a previous watch registered it
    HWND window = CreateWindowExW(0, WATCH_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  type.hInstance, &state.signal);
    // The queue exists once this thread has called a user32 function, so WM_QUIT cannot be lost.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    state.thread_id = GetCurrentThreadId();
    created.set_value(window != nullptr);
    if (!window)
        return;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    DestroyWindow(window);
}

class Win32DisplayWatch final : public DisplayWatch {
  public:
    Win32DisplayWatch(std::shared_ptr<WatchState> state, std::shared_ptr<ThreadKeeper> threads,
                      ThreadKeeper::Id thread)
        : state_(std::move(state)), threads_(std::move(threads)), thread_(thread) {}
    ~Win32DisplayWatch() override { threads_->stop_and_wait(thread_, PLATFORM_THREAD_LIMIT); }
    Win32DisplayWatch(const Win32DisplayWatch&) = delete;
    Win32DisplayWatch& operator=(const Win32DisplayWatch&) = delete;

    bool take_change() override { return state_->signal.take(); }

  private:
    std::shared_ptr<WatchState> state_;
    std::shared_ptr<ThreadKeeper> threads_;
    ThreadKeeper::Id thread_;
};

}  // namespace

std::unique_ptr<DisplayWatch> watch_win32_displays(Waker wake,
                                                   std::shared_ptr<ThreadKeeper> threads) {
    auto state = std::make_shared<WatchState>(std::move(wake));
    auto created = std::make_shared<std::promise<bool>>();
    auto window_made = created->get_future();
    const ThreadKeeper::Id thread = threads->start([state, created] { watch(*state, *created); },
                                                   [state] {
                                                       if (const DWORD id = state->thread_id.load())
                                                           PostThreadMessageW(id, WM_QUIT, 0, 0);
                                                   });
    if (!window_made.get()) {
        threads->stop_and_wait(thread, PLATFORM_THREAD_LIMIT);
        return nullptr;
    }
    return std::make_unique<Win32DisplayWatch>(std::move(state), std::move(threads), thread);
}

}  // namespace lumivane::win32
