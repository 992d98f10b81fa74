// Win32 live capture on a Wine desktop: the capture sources contract, and a capture that cannot
// start says so in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../capture_sources_contract.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_capture.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

using lumivane::testing::CaptureSourcesContract;

// Another process showing one window with this title, closed at the end of the scope.
class ForeignWindow {
  public:
    // Starts the helper program found in a helpers folder beside this executable and polls for its
    // window by title, at most 200 tries 50 ms apart, about 10 seconds. If the process cannot
    // start, it returns early with a zeroed process and a null window, so get() yields null and
    // the destructor does nothing.
    explicit ForeignWindow(const std::string& title) {
        wchar_t own_path[MAX_PATH];
        GetModuleFileNameW(nullptr, own_path, MAX_PATH);
        const auto helper =
            std::filesystem::path(own_path).parent_path() / "helpers" / "win32_foreign_window.exe";
        // Path and title are each quoted so spaces stay inside one argument; CreateProcessW may
        // write into the command line, hence the mutable buffer passed as command.data().
        std::wstring command = L"\"" + helper.wstring() + L"\" \"" + wide_from_utf8(title) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process_))
            return;
        for (int i = 0; i < 200 && window_ == nullptr; ++i) {
            window_ = FindWindowW(nullptr, wide_from_utf8(title).c_str());
            if (window_ == nullptr)
                Sleep(50);
        }
    }
    // Asks the helper's window to close, then waits up to 10 seconds for its process to end before
    // releasing both process and thread handles.
    ~ForeignWindow() {
        if (window_ != nullptr)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        if (process_.hProcess != nullptr) {
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    HWND get() const { return window_; }

  private:
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// The process id makes each title unique to this test process, so FindWindowW does not pick up a
// same-titled window from another test run at once.
std::string suffix() {
    return " " + std::to_string(GetCurrentProcessId());
}

// Win32 capture's sources on the Wine desktop: other processes' windows come from the helper
// program, this process's own are plain popups.
class Win32Sources final : public lumivane::testing::CaptureSourcesUnderTest {
  public:
    ~Win32Sources() override {
        for (HWND window : own_)
            DestroyWindow(window);
    }
    bool ready() const override { return capture_ != nullptr; }
    // Dereferences without a check, so it is only valid while ready() is true.
    CaptureService& capture() override { return *capture_; }
    // Own windows are 50 by 50 popups of this thread, destroyed here or in the destructor; foreign
    // ones may come back as a null handle if the helper never showed its window.
    NativeWindow show_window(const std::string& title, bool own) override {
        if (own) {
            const HWND window =
                CreateWindowExW(0, L"STATIC", wide_from_utf8(title).c_str(), WS_POPUP | WS_VISIBLE,
                                0, 0, 50, 50, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            own_.push_back(window);
            return to_native(window);
        }
        foreign_.push_back(std::make_unique<ForeignWindow>(title));
        return to_native(foreign_.back()->get());
    }
    void close_window(NativeWindow window) override {
        // The helper's window is gone once its process has ended.
        std::erase_if(foreign_,
                      [&](const auto& foreign) { return to_native(foreign->get()) == window; });
        // Both lists are searched, so a handle found in neither is ignored.
        if (const auto mine = std::find(own_.begin(), own_.end(), to_hwnd(window));
            mine != own_.end()) {
            DestroyWindow(*mine);
            own_.erase(mine);
        }
    }

  private:
    // Declared before the window lists, so it is destroyed after them and outlives every window
    // shown.
    std::unique_ptr<CaptureService> capture_ = open_win32_capture(std::make_shared<ThreadKeeper>());
    std::vector<std::unique_ptr<ForeignWindow>> foreign_;
    std::vector<HWND> own_;
};

// Each contract test gets a fresh Win32Sources from this factory.
INSTANTIATE_TEST_SUITE_P(Win32, CaptureSourcesContract,
                         ::testing::Values(lumivane::testing::CaptureSourcesBackend{
                             "Win32", [] {
                                 return std::unique_ptr<lumivane::testing::CaptureSourcesUnderTest>(
                                     std::make_unique<Win32Sources>());
                             }}));

// Wine has no Windows.Graphics.Capture: starting fails with one line of text, nothing hangs.
TEST(Win32Capture, AStartThatCannotCaptureFailsWithOneLine) {
    const ForeignWindow source("capture source" + suffix());
    ASSERT_NE(source.get(), nullptr);
    auto capture = open_win32_capture(std::make_shared<ThreadKeeper>());
    auto displays = enumerate_displays();
    ASSERT_TRUE(displays && !displays.value().empty());
    // ASSERT_FALSE only leaves the lambda, so a successful start skips the error checks but the
    // second start is still tried.
    const auto check = [](const Result<std::unique_ptr<CaptureSession>>& started) {
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().empty());
        EXPECT_EQ(started.error().find('\n'), std::string::npos) << started.error();
    };
    // Both kinds of start are checked with default options and an empty Waker.
    check(capture->start_display_capture(displays.value().front(), {}, Waker{}));
    check(capture->start_window_capture(to_native(source.get()), {}, Waker{}));
}

}  // namespace
}  // namespace lumivane::win32
