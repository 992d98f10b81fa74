// Win32 live capture on a Wine desktop: the app window list holds other processes' windows in
// case-insensitive title order, and a capture that cannot start says so in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_capture.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

// Another process showing one window with this title, closed at the end of the scope.
class ForeignWindow {
  public:
    explicit ForeignWindow(const std::string& title) {
        wchar_t own_path[MAX_PATH];
        GetModuleFileNameW(nullptr, own_path, MAX_PATH);
        const auto helper =
            std::filesystem::path(own_path).parent_path() / "helpers" / "win32_foreign_window.exe";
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

std::string suffix() {
    return " " + std::to_string(GetCurrentProcessId());
}

TEST(Win32Capture, AppWindowListHoldsOtherProcessesWindowsInCaseInsensitiveOrder) {
    const ForeignWindow upper("B capture list" + suffix());
    const ForeignWindow lower("a capture list" + suffix());
    ASSERT_NE(upper.get(), nullptr);
    ASSERT_NE(lower.get(), nullptr);
    const HWND own =
        CreateWindowExW(0, L"STATIC", L"Own capture list window", WS_POPUP | WS_VISIBLE, 0, 0, 50,
                        50, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(own, nullptr);

    auto capture = open_win32_capture(std::make_shared<ThreadKeeper>());
    auto listed = capture->list_app_windows();
    ASSERT_TRUE(listed) << listed.error();
    auto position = [&](HWND window) {
        const auto& windows = listed.value();
        return std::find_if(windows.begin(), windows.end(),
                            [&](const AppWindow& w) {
                                return w.window.value == reinterpret_cast<std::uintptr_t>(window);
                            }) -
               windows.begin();
    };
    const auto count = static_cast<std::ptrdiff_t>(listed.value().size());
    ASSERT_LT(position(lower.get()), count);
    ASSERT_LT(position(upper.get()), count);
    EXPECT_LT(position(lower.get()), position(upper.get()));  // "a" before "B"
    EXPECT_EQ(position(own), count);                          // never this program's own windows
    EXPECT_EQ(listed.value()[static_cast<std::size_t>(position(lower.get()))].title,
              "a capture list" + suffix());
    EXPECT_TRUE(capture->is_capturable(to_native(upper.get())));
    EXPECT_FALSE(capture->is_capturable(to_native(own)));
    EXPECT_EQ(capture->window_title(to_native(upper.get())), "B capture list" + suffix());
    DestroyWindow(own);
}

// Wine has no Windows.Graphics.Capture: starting fails with one line of text, nothing hangs.
TEST(Win32Capture, AStartThatCannotCaptureFailsWithOneLine) {
    const ForeignWindow source("capture source" + suffix());
    ASSERT_NE(source.get(), nullptr);
    auto capture = open_win32_capture(std::make_shared<ThreadKeeper>());
    auto displays = enumerate_displays();
    ASSERT_TRUE(displays && !displays.value().empty());
    const auto check = [](const Result<std::unique_ptr<CaptureSession>>& started) {
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().empty());
        EXPECT_EQ(started.error().find('\n'), std::string::npos) << started.error();
    };
    check(capture->start_display_capture(displays.value().front(), {}, Waker{}));
    check(capture->start_window_capture(to_native(source.get()), {}, Waker{}));
}

}  // namespace
}  // namespace lumivane::win32
