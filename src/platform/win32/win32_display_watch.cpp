// A hidden top-level window on a thread of its own receives WM_DISPLAYCHANGE (message-only
// windows do not get broadcasts) and hands it on through a signal and the waker.

#include "platform/win32/win32_display_watch.h"

#include <future>
#include <thread>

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

class Win32DisplayWatch final : public DisplayWatch {
  public:
    explicit Win32DisplayWatch(Waker wake) : signal_(std::move(wake)) {}
    ~Win32DisplayWatch() override {
        if (!thread_.joinable())
            return;
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    Win32DisplayWatch(const Win32DisplayWatch&) = delete;
    Win32DisplayWatch& operator=(const Win32DisplayWatch&) = delete;

    // Starts the thread; false when its window could not be created (the thread has ended then).
    bool start() {
        std::promise<bool> created;
        auto ready = created.get_future();
        thread_ = std::thread([this, &created] { run(created); });
        if (ready.get())
            return true;
        thread_.join();
        return false;
    }

    bool take_change() override { return signal_.take(); }

  private:
    void run(std::promise<bool>& created) {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = watch_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = WATCH_CLASS;
        RegisterClassExW(&type);  // fails harmlessly when a previous watch registered it
        HWND window = CreateWindowExW(0, WATCH_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, type.hInstance, &signal_);
        thread_id_ = GetCurrentThreadId();
        // The queue exists once this thread has called a user32 function, so WM_QUIT cannot be
        // lost.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        created.set_value(window != nullptr);
        if (!window)
            return;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        DestroyWindow(window);
    }

    DisplayChangeSignal signal_;
    DWORD thread_id_ = 0;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DisplayWatch> watch_win32_displays(Waker wake) {
    auto watch = std::make_unique<Win32DisplayWatch>(std::move(wake));
    if (!watch->start())
        return nullptr;
    return watch;
}

}  // namespace lumivane::win32
