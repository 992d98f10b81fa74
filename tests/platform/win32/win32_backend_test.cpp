// The Win32 back end on a real (Wine) desktop: the multi-display test desktop's monitors,
// windows of this and another process, placement, overlay styling, capture exclusion and
// the atomic file replace.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../desktop_contract.h"
#include "../file_replacement_contract.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "app/output_windows.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_display_watch.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_text.h"

namespace lumivane::win32 {
namespace {

using lumivane::testing::DesktopContract;
using lumivane::testing::FileReplacementContract;

// The back end switches the awareness on before main; asking again must be accepted.
TEST(Win32Dpi, ProcessIsPerMonitorAware) {
    // The first call must succeed even though the awareness was already switched on before main.
    ASSERT_TRUE(enable_per_monitor_dpi_awareness());
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    EXPECT_TRUE(enable_per_monitor_dpi_awareness())
        << "a second call must accept the awareness already in effect";
}

TEST(Win32Text, Utf16DecodingReplacesOnlyUnpairedSurrogates) {
    struct Case {
        std::wstring units;
        std::string lossy;
        bool valid;
    };
    // The valid cases round-trip through wide_from_utf8; a lone high surrogate and a
    // low-before-high pair are unpaired, so each such unit becomes U+FFFD (EF BF BD in UTF-8) and
    // the strict decoder rejects the string. The literal is split before "b" because b is a hex
    // digit and would otherwise extend the \xBD escape.
    const Case cases[] = {
        {L"DISPLAY1", "DISPLAY1", true},
        {L"\u00B7\u20AC", "\xC2\xB7\xE2\x82\xAC", true},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80", true},
        {std::wstring{L'a', wchar_t(0xD83D)}, "a\xEF\xBF\xBD", false},
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D), L'b'},
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "b",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_from_wide(c.units), c.lossy);
        EXPECT_EQ(strict_utf8_from_wide(c.units).has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(wide_from_utf8(c.lossy), c.units);
        }
    }
    // wide_until_nul stops at the first NUL within the given count and takes the whole count when
    // there is none.
    const wchar_t fixed[6] = {L'a', L'b', L'\0', L'c', L'd', L'e'};
    EXPECT_EQ(wide_until_nul(fixed, 6), L"ab");
    const wchar_t unterminated[3] = {L'x', L'y', L'z'};
    EXPECT_EQ(wide_until_nul(unterminated, 3), L"xyz");
    // The stray 0xFF and the truncated three-byte sequence at the end each become one U+FFFD; the
    // literal is split so that "b" does not join the \xFF escape.
    EXPECT_EQ(wide_from_utf8("a\xFF"
                             "b\xE2\x82"),
              (std::wstring{L'a', wchar_t(0xFFFD), L'b', wchar_t(0xFFFD)}));
}

TEST(Win32Text, ErrorTextIsOneLineSystemMessage) {
    std::string denied = windows_error_text(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.empty());
    // The text must contain no line break and no trailing space.
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(denied.back(), ' ');
    // A code with no system message falls back to its decimal number: 0x2FFFFFFF is 805306367.
    EXPECT_EQ(windows_error_text(0x2FFFFFFF), "Windows error 805306367");
}

TEST(Win32Displays, NumberIsDeviceNameWithoutEveryLeadingPrefix) {
    struct Case {
        const char* device;
        const char* number;
    };
    // In C++ source "\\\\.\\" is backslash, backslash, dot, backslash, the prefix of GDI device
    // names. A repeated prefix is stripped each time, a name without it comes back whole, and a
    // prefix that is not at the start stays in place.
    const Case cases[] = {
        {"\\\\.\\DISPLAY3", "3"},
        {"\\\\.\\DISPLAY12", "12"},
        {"\\\\.\\DISPLAY\\\\.\\DISPLAY4", "4"},
        {"MONITOR7", "MONITOR7"},
        {"x\\\\.\\DISPLAY1", "x\\\\.\\DISPLAY1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_number(c.device), c.number) << c.device;
    }
}

// One monitor as the test desktop's layout declares it.
struct ExpectedMonitor {
    PixelRect rect;
    bool primary = false;
};

// The X server's monitors ("x,y,w,h,primary;...", root pixels) as Windows must present them:
// shifted so that the primary's top-left corner is the origin.
std::vector<ExpectedMonitor> monitors_of_test_desktop() {
    // Parses entries such as "0,0,1920,1080,1;-1280,0,1280,1024,0" as left, top, width, height and
    // a primary flag, with the char reads skipping each comma. If no entry is flagged, the first
    // counts as primary. Shifting every entry by the primary's corner keeps the primary at 0,0 and
    // puts the example's second monitor at left −1280.
    std::vector<ExpectedMonitor> monitors;
    const char* layout = std::getenv("LUMIVANE_TEST_MONITORS");
    // Without the variable the list is empty, which the test that uses it turns into a skip.
    if (layout == nullptr)
        return monitors;
    std::stringstream entries(layout);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        ExpectedMonitor m;
        int primary = 0;
        char comma = 0;
        std::stringstream fields(entry);
        fields >> m.rect.left >> comma >> m.rect.top >> comma >> m.rect.width >> comma >>
            m.rect.height >> comma >> primary;
        m.primary = primary != 0;
        monitors.push_back(m);
    }
    auto primary = std::find_if(monitors.begin(), monitors.end(),
                                [](const ExpectedMonitor& m) { return m.primary; });
    if (primary == monitors.end() && !monitors.empty())
        primary = monitors.begin();
    if (primary != monitors.end()) {
        const PixelRect origin = primary->rect;
        primary->primary = true;
        for (ExpectedMonitor& m : monitors) {
            m.rect.left -= origin.left;
            m.rect.top -= origin.top;
        }
    }
    return monitors;
}

// A failure is recorded with its message, and the empty list it returns lets each caller's own
// assertions stop the test.
std::vector<DisplayInfo> displays_or_fail() {
    auto displays = enumerate_displays();
    EXPECT_TRUE(displays) << (displays ? "" : displays.error());
    return displays ? displays.value() : std::vector<DisplayInfo>{};
}

TEST(Win32Displays, OneRecordPerDisplayOfTheTestDesktop) {
    const std::vector<ExpectedMonitor> expected = monitors_of_test_desktop();
    if (expected.empty())
        GTEST_SKIP() << "LUMIVANE_TEST_MONITORS not set (scripts/build-windows --test sets it)";
    const std::vector<DisplayInfo> displays = displays_or_fail();
    ASSERT_EQ(displays.size(), expected.size());

    // The order of the records: the primary first, then by left, then by top, where the
    // layout puts two displays left of the primary (negative left), stacked one above the other.
    std::vector<ExpectedMonitor> in_order = expected;
    // stable_sort keeps the layout's order among monitors that compare equal.
    std::stable_sort(
        in_order.begin(), in_order.end(), [](const ExpectedMonitor& a, const ExpectedMonitor& b) {
            if (a.primary != b.primary)
                return a.primary;
            return a.rect.left != b.rect.left ? a.rect.left < b.rect.left : a.rect.top < b.rect.top;
        });
    for (std::size_t i = 0; i < displays.size(); ++i) {
        EXPECT_EQ(displays[i].rect(), in_order[i].rect)
            << "display " << i << " " << displays[i].label;
        EXPECT_EQ(displays[i].primary, in_order[i].primary) << "display " << i;
    }
    // The primary comes first and sits at the origin.
    EXPECT_EQ(displays.front().rect().left, 0);
    EXPECT_EQ(displays.front().rect().top, 0);
}

TEST(Win32Displays, IdsLabelsAndHandlesFollowTheSystem) {
    const std::vector<DisplayInfo> displays = displays_or_fail();
    ASSERT_FALSE(displays.empty());
    // There must be one record for each monitor the system counts.
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(displays.size()));
    for (const DisplayInfo& d : displays) {
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        // The opaque monitor value must be a live HMONITOR.
        ASSERT_TRUE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(d.monitor.value), &info));
        const std::string device =
            utf8_from_wide(wide_until_nul(info.szDevice, std::size(info.szDevice)));
        // A device-interface path ("\\?\DISPLAY#..."), or the GDI name where Windows has none.
        EXPECT_TRUE(d.id.starts_with("\\\\?\\") || d.id == device) << d.id;
        // "{number} · {friendly name}" with the number taken from the device name.
        const std::string prefix = display_number(device) + " \u00B7 ";
        ASSERT_TRUE(d.label.starts_with(prefix)) << d.label;
        EXPECT_GT(d.label.size(), prefix.size()) << d.label;
        EXPECT_EQ(d.rect(), (PixelRect{info.rcMonitor.left, info.rcMonitor.top,
                                       info.rcMonitor.right - info.rcMonitor.left,
                                       info.rcMonitor.bottom - info.rcMonitor.top}));
        // The display's centre must resolve to its own monitor; MONITOR_DEFAULTTONULL yields null
        // instead of the nearest monitor, so a centre outside every monitor fails.
        const POINT centre{d.left + d.width / 2, d.top + d.height / 2};
        EXPECT_EQ(d.monitor, to_monitor_handle(MonitorFromPoint(centre, MONITOR_DEFAULTTONULL)));
    }
    std::vector<std::string> ids;
    for (const DisplayInfo& d : displays)
        ids.push_back(d.id);
    // Sorting puts equal ids next to each other, so adjacent_find finds any duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids tell displays apart";
}

// A top-level window of this process, destroyed with the object.
class TestWindow {
  public:
    // A STATIC window, a visible popup by default, at 10,10 and 120 × 90; a failed creation leaves
    // a null handle, which the tests assert on.
    explicit TestWindow(const std::string& title, DWORD extended_style = 0,
                        DWORD style = WS_POPUP | WS_VISIBLE)
        : window_(CreateWindowExW(extended_style, L"STATIC", wide_from_utf8(title).c_str(), style,
                                  10, 10, 120, 90, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr)) {}
    ~TestWindow() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// A process-wide counter plus the process id make every title distinct, so a lookup by title finds
// only the window made for that test, even with several test processes running.
std::string unique_title(const std::string& stem) {
    static std::atomic<int> counter{0};
    return "Lumivane " + stem + " " + std::to_string(++counter) + " (" +
           std::to_string(GetCurrentProcessId()) + ")";
}

TEST(Win32Windows, FindOwnWindowMatchesTheExactTitleOnly) {
    const std::string title = unique_title("Output");
    TestWindow window(title);
    ASSERT_NE(window.get(), nullptr);
    // Only the exact title matches: a missing last character, an extra space or a NUL inside the
    // string each miss.
    EXPECT_EQ(find_own_window(title), window.get());
    EXPECT_EQ(find_own_window(title.substr(0, title.size() - 1)), std::nullopt);
    EXPECT_EQ(find_own_window(title + " "), std::nullopt);
    EXPECT_EQ(find_own_window(title.substr(0, 9) + std::string(1, '\0') + "x"), std::nullopt);
    Win32Desktop desktop;
    EXPECT_EQ(desktop.find_own_window(title), to_native(window.get()));
    EXPECT_EQ(desktop.process_id(), GetCurrentProcessId());
}

TEST(Win32Windows, FindOwnWindowIgnoresAWindowOfAnotherProcess) {
    const std::string title = unique_title("Output");
    wchar_t own_path[MAX_PATH];
    // The helper program lives in helpers/ next to this test executable.
    ASSERT_GT(GetModuleFileNameW(nullptr, own_path, MAX_PATH), 0u);
    const std::filesystem::path helper =
        std::filesystem::path(own_path).parent_path() / "helpers" / "win32_foreign_window.exe";
    ASSERT_TRUE(std::filesystem::exists(helper)) << helper.string();
    // Both the path and the title are quoted so that spaces survive command-line parsing, which
    // leaves the title as the helper's single argument; the helper exits at once with any other
    // argument count.
    std::wstring command = L"\"" + helper.wstring() + L"\" \"" + wide_from_utf8(title) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    HWND foreign = nullptr;
    // Polls for up to 200 × 50 ms = 10 s while the other process creates its window.
    for (int i = 0; i < 200 && foreign == nullptr; ++i) {
        foreign = FindWindowW(nullptr, wide_from_utf8(title).c_str());
        if (foreign == nullptr)
            Sleep(50);
    }
    EXPECT_NE(foreign, nullptr) << "the other process never showed its window";
    if (foreign != nullptr) {
        // A window with the same title in another process is not this process's own, so placement
        // keeps waiting.
        EXPECT_EQ(find_own_window(title), std::nullopt);
        Win32Desktop desktop;
        EXPECT_EQ(place_output_window(desktop, title, displays_or_fail().front(), true).error(),
                  "Waiting for the output window");
        // A posted WM_CLOSE ends the helper's message loop, so it exits within the wait below.
        PostMessageW(foreign, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    // Both handles that CreateProcessW returned are closed whether or not the window appeared.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool is_topmost(HWND window) {
    return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// GetWindowRect gives edges; subtracting turns right and bottom into width and height.
PixelRect window_rect_of(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TEST(Win32Windows, PlaceOutputWindowCoversEachDisplayExactly) {
    Win32Desktop desktop;
    const std::vector<DisplayInfo> displays = displays_or_fail();
    const std::string title = unique_title("Output");
    TestWindow window(title);
    ASSERT_NE(window.get(), nullptr);
    for (const DisplayInfo& display : displays) {
        SCOPED_TRACE(display.label);
        // Placed topmost on each display in turn, the one window must match that display's
        // rectangle and monitor every time.
        ASSERT_TRUE(place_output_window(desktop, title, display, true));
        EXPECT_EQ(window_rect_of(window.get()), display.rect());
        EXPECT_TRUE(is_topmost(window.get()));
        auto monitor = desktop.window_monitor(to_native(window.get()));
        ASSERT_TRUE(monitor);
        EXPECT_EQ(monitor.value(), display.monitor);
        auto rect = desktop.window_rect(to_native(window.get()));
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect.value(), display.rect());
    }
    // A fresh title that no window carries gets the waiting error.
    EXPECT_EQ(place_output_window(desktop, unique_title("Output"), displays.front(), true).error(),
              "Waiting for the output window");
}

TEST(Win32Windows, PlacementBelowTheConsoleKeepsTheZOrder) {
    Win32Desktop desktop;
    const DisplayInfo display = displays_or_fail().back();
    const std::string title = unique_title("Output");
    TestWindow window(title);
    // Passing false keeps the window out of the topmost band while still covering the display.
    ASSERT_TRUE(place_output_window(desktop, title, display, false));
    EXPECT_EQ(window_rect_of(window.get()), display.rect());
    EXPECT_FALSE(is_topmost(window.get()))
        << "a window kept below the console must not become topmost";
}

TEST(Win32Windows, OwnershipIsTheOwnerWindow) {
    Win32Desktop desktop;
    TestWindow owner(unique_title("Console"));
    TestWindow owned(unique_title("Configure alignment"));
    ASSERT_TRUE(desktop.set_owner(to_native(owned.get()), to_native(owner.get())));
    // GW_OWNER reads back the owner set through the desktop.
    EXPECT_EQ(GetWindow(owned.get(), GW_OWNER), owner.get());
}

TEST(Win32Windows, GoneWindowIsAnErrorNotASuccess) {
    HWND gone = nullptr;
    {
        TestWindow window(unique_title("Output"));
        // The handle outlives its window, which is destroyed at the end of this block.
        gone = window.get();
    }
    Win32Desktop desktop;
    // Every call on the destroyed handle must report failure rather than succeed doing nothing.
    EXPECT_FALSE(desktop.window_rect(to_native(gone)));
    EXPECT_FALSE(desktop.window_monitor(to_native(gone)));
    EXPECT_FALSE(desktop.set_window_rect(to_native(gone), {0, 0, 10, 10}, true));
    EXPECT_FALSE(desktop.set_click_through(to_native(gone)));
    EXPECT_FALSE(desktop.set_owner(to_native(gone), to_native(gone)));
    EXPECT_FALSE(desktop.window_shown(to_native(gone)));
    EXPECT_FALSE(desktop.make_overlay(to_native(gone)));
    EXPECT_FALSE(desktop.show_overlay(to_native(gone), {0, 0, 10, 10}, std::nullopt));
}

TEST(Win32Windows, OverlayStylesStick) {
    Win32Desktop desktop;
    TestWindow window(unique_title("Desktop Warp"));
    const NativeWindow native = to_native(window.get());
    ASSERT_TRUE(desktop.set_click_through(native));
    // All bits of OVERLAY_EXTENDED_STYLE must be set, not just some of them.
    EXPECT_EQ(GetWindowLongPtrW(window.get(), GWL_EXSTYLE) & OVERLAY_EXTENDED_STYLE,
              OVERLAY_EXTENDED_STYLE);
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(window.get(), nullptr, &alpha, &flags));
    // Layered with a constant alpha of 255, so the window is fully opaque.
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
}

// Windows of this process made here; another process's window through the helper program.
class Win32DesktopUnderTest final : public testing::DesktopUnderTest {
  public:
    // Foreign windows are closed and their processes awaited before this process's own windows are
    // destroyed.
    ~Win32DesktopUnderTest() override {
        for (const auto& [window, process] : foreign_)
            close_foreign(window, process);
        for (HWND window : own_)
            DestroyWindow(window);
    }
    bool ready() const override { return true; }
    Desktop& desktop() override { return desktop_; }
    // Foreign windows come from the helper process and own ones are created here; the rect applies
    // only to own windows.
    NativeWindow create_window(const std::string& title, const PixelRect& rect, bool own) override {
        if (!own)
            return start_foreign(title);
        HWND window = CreateWindowExW(
            0, L"STATIC", wide_from_utf8(title).c_str(), WS_POPUP | WS_VISIBLE, rect.left, rect.top,
            rect.width, rect.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        own_.push_back(window);
        return to_native(window);
    }
    // A foreign window is closed through its process and forgotten; any other handle is destroyed
    // here and dropped from own_.
    void destroy_window(NativeWindow window) override {
        const HWND handle = reinterpret_cast<HWND>(window.value);
        if (const auto found = foreign_.find(handle); found != foreign_.end()) {
            close_foreign(found->first, found->second);
            foreign_.erase(found);
            return;
        }
        DestroyWindow(handle);
        own_.erase(std::remove(own_.begin(), own_.end(), handle), own_.end());
    }
    // Pumps every waiting message on this thread, then gives other processes 20 ms to catch up.
    void settle() override {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(20);
    }
    NativeWindow missing_window() const override { return NativeWindow{0x7FFFFFF}; }
    MonitorHandle missing_monitor() const override { return MonitorHandle{0x7FFFFFF}; }

  private:
    NativeWindow start_foreign(const std::string& title) {
        wchar_t own_path[MAX_PATH];
        GetModuleFileNameW(nullptr, own_path, MAX_PATH);
        const std::filesystem::path helper =
            std::filesystem::path(own_path).parent_path() / "helpers" / "win32_foreign_window.exe";
        std::wstring command = L"\"" + helper.wstring() + L"\" \"" + wide_from_utf8(title) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // If the helper cannot start, the missing window value is returned.
        if (!CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process))
            return missing_window();
        // Only the process handle is kept, for closing later.
        CloseHandle(process.hThread);
        HWND window = nullptr;
        // Polls for up to 10 s, the same as the test that starts the helper itself.
        for (int i = 0; i < 200 && window == nullptr; ++i) {
            window = FindWindowW(nullptr, wide_from_utf8(title).c_str());
            if (window == nullptr)
                Sleep(50);
        }
        foreign_[window] = process.hProcess;
        return to_native(window);
    }
    // Waits up to 10 s for the helper to exit after WM_CLOSE, then releases its process handle.
    static void close_foreign(HWND window, HANDLE process) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }

    Win32Desktop desktop_;
    std::vector<HWND> own_;
    // Maps each foreign window to its process handle, which is owned here until close_foreign.
    std::map<HWND, HANDLE> foreign_;
};

// Runs the shared desktop contract against this back end; each call of the factory makes a new
// instance.
INSTANTIATE_TEST_SUITE_P(Win32, DesktopContract,
                         ::testing::Values(testing::DesktopBackend{
                             "Win32", [] {
                                 return std::unique_ptr<testing::DesktopUnderTest>(
                                     std::make_unique<Win32DesktopUnderTest>());
                             }}));

// Combines the checks of OverlayStylesStick into one predicate so they can be repeated after later
// calls.
bool overlay_styled(HWND window) {
    BYTE alpha = 0;
    DWORD flags = 0;
    return (GetWindowLongPtrW(window, GWL_EXSTYLE) & OVERLAY_EXTENDED_STYLE) ==
               OVERLAY_EXTENDED_STYLE &&
           GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) && alpha == 255 &&
           (flags & LWA_ALPHA) != 0;
}

// The overlay as the per-frame pass shows it for a window warp (no capture exclusion, which
// Wine refuses): styled while hidden, then shown on the console's display directly below it.
TEST(Win32Windows, OverlayIsStyledWhileHiddenThenShownDirectlyBelowTheConsole) {
    Win32Desktop desktop;
    TestWindow console(unique_title("Console"));
    const std::string title = unique_title("Window Warp");
    // Created without WS_VISIBLE, so it starts hidden.
    TestWindow overlay(title, 0, WS_POPUP);
    ASSERT_NE(overlay.get(), nullptr);
    const NativeWindow native = to_native(overlay.get());
    auto console_monitor = desktop.window_monitor(to_native(console.get()));
    ASSERT_TRUE(console_monitor);
    const std::vector<DisplayInfo> displays = displays_or_fail();
    // The display under the console, found by its monitor handle.
    const auto console_display =
        std::find_if(displays.begin(), displays.end(),
                     [&](const DisplayInfo& d) { return d.monitor == console_monitor.value(); });
    ASSERT_NE(console_display, displays.end());

    EXPECT_FALSE(desktop.window_shown(native).value());
    EXPECT_TRUE(desktop.window_shown(to_native(console.get())).value());
    // Styling alone must leave the window hidden.
    ASSERT_TRUE(desktop.make_overlay(native));
    EXPECT_TRUE(overlay_styled(overlay.get()));
    EXPECT_FALSE(IsWindowVisible(overlay.get())) << "styling alone never shows the overlay";

    auto styled =
        style_overlay(desktop, title, *console_display, to_native(console.get()), false, false);
    ASSERT_TRUE(styled) << styled.error();
    EXPECT_EQ(styled.value(), OverlayStyled::Shown);
    EXPECT_TRUE(desktop.window_shown(native).value());
    EXPECT_EQ(window_rect_of(overlay.get()), console_display->rect());
    // GW_HWNDNEXT is the next window down in z-order, so the overlay sits directly under the
    // console.
    EXPECT_EQ(GetWindow(console.get(), GW_HWNDNEXT), overlay.get()) << "directly below the console";
    EXPECT_FALSE(is_topmost(overlay.get()));
    // Showing the overlay must not take the foreground from the console.
    EXPECT_NE(GetForegroundWindow(), overlay.get());

    // Over a display without the console it is always-on-top; back on the console's display it
    // gives that up to lie directly below the console again.
    ASSERT_TRUE(desktop.show_overlay(native, console_display->rect(), std::nullopt));
    EXPECT_TRUE(is_topmost(overlay.get()));
    ASSERT_TRUE(desktop.show_overlay(native, console_display->rect(), to_native(console.get())));
    EXPECT_EQ(GetWindow(console.get(), GW_HWNDNEXT), overlay.get());
    EXPECT_FALSE(is_topmost(overlay.get()));
    EXPECT_TRUE(overlay_styled(overlay.get())) << "placing keeps the styles";
}

// What a message box shows: its texts and whether it carries the system's error icon.
struct BoxContents {
    std::vector<std::string> texts;
    bool error_icon = false;
};

// Called for each child of the box; it records the child's text and notes the error icon. Standard
// icons from LoadIconW(nullptr, …) are shared handles, so comparing handles identifies the
// system's error icon.
BOOL CALLBACK note_child(HWND child, LPARAM contents) {
    auto& box = *reinterpret_cast<BoxContents*>(contents);
    // Texts longer than 255 characters are cut off.
    wchar_t text[256] = {};
    GetWindowTextW(child, text, 256);
    box.texts.push_back(utf8_from_wide(text));
    const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    if (icon != nullptr && icon == LoadIconW(nullptr, IDI_ERROR))
        box.error_icon = true;
    return TRUE;
}

// Asks every window of the thread to close, so a box that was never found cannot leave the test
// blocked.
BOOL CALLBACK close_window(HWND window, LPARAM) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

TEST(Win32ErrorBox, ShowsTheTextUnderTheCaptionAndClosesWithOk) {
    const std::string caption = "Lumivane could not start";
    const std::string text = "A graphics device \u00B7 is required";
    BoxContents box_contents;
    std::atomic<bool> seen = false;
    // Taken before the box blocks this thread, so the other thread can still reach its windows.
    const DWORD box_thread = GetCurrentThreadId();
    // The box is modal: a second thread finds it by its caption, reads it and presses OK.
    std::thread operator_thread([&] {
        for (int i = 0; i < 200 && !seen; ++i) {
            // #32770 is the system dialog class that message boxes use.
            HWND box = FindWindowW(L"#32770", wide_from_utf8(caption).c_str());
            if (box == nullptr) {
                Sleep(50);
                continue;
            }
            seen = true;
            EnumChildWindows(box, note_child, reinterpret_cast<LPARAM>(&box_contents));
            // A WM_COMMAND with IDOK presses the OK button, which ends the modal box.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        // Whatever the box is called, do not leave the test blocked in it.
        if (!seen)
            EnumThreadWindows(box_thread, close_window, 0);
    });
    show_error_box(caption, text);
    // show_error_box returns only once the box has closed.
    operator_thread.join();
    ASSERT_TRUE(seen) << "no message box with the caption appeared";
    const std::vector<std::string>& texts = box_contents.texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "OK"), texts.end());
    // Neither Cancel nor Yes may appear: the box offers OK alone.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t == "Cancel" || t == "&Yes"; }),
              0);
    EXPECT_TRUE(box_contents.error_icon);
}

TEST(Win32DisplayWatch, ADisplayChangeWakesAndIsReportedOnce) {
    std::atomic<int> wakes{0};
    auto watch =
        watch_win32_displays(Waker([&wakes] { ++wakes; }), std::make_shared<ThreadKeeper>());
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->take_change());
    // What Windows sends every top-level window once the display configuration has changed; the
    // call returns after each window has handled it.
    DWORD_PTR result = 0;
    // wParam is the bit depth and lParam the new width and height, as WM_DISPLAYCHANGE carries
    // them; SMTO_ABORTIFHUNG with the 5 s timeout keeps a hung window from blocking the test.
    SendMessageTimeoutW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080),
                        SMTO_ABORTIFHUNG, 5000, &result);
    EXPECT_GE(wakes.load(), 1);
    // take_change reports the change once and then clears it.
    EXPECT_TRUE(watch->take_change());
    EXPECT_FALSE(watch->take_change());
    // Other messages are no display change.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    EXPECT_FALSE(watch->take_change());
}

// The attributes a replaced file passes on that the contract marks a file with.
constexpr DWORD MARKED_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

// Win32 replaces through the same seam the program saves through; a temporary file that was
// created is closed through the seam after a failed step.
class Win32Replacement final : public lumivane::testing::ReplacementUnderTest {
  public:
    Status replace(const std::filesystem::path& target, std::string_view contents,
                   const SaveFault& fault) override {
        return replace_file_atomically(target, contents, fault);
    }
    // Returns nullopt for a missing file, which keeps it apart from an empty one.
    std::optional<std::string> contents(const std::filesystem::path& file) override {
        if (!std::filesystem::exists(file))
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Sorted so the contract can compare listings regardless of directory order.
    std::vector<std::string> names_in(const std::filesystem::path& folder) override {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The system code the contract injects for a full disk; reason turns it into the same text the
    // back end reports.
    int disk_full() const override { return static_cast<int>(ERROR_DISK_FULL); }
    std::string reason(int error) const override {
        return windows_error_text(static_cast<DWORD>(error));
    }
    void mark(const std::filesystem::path& file) override {
        EXPECT_TRUE(SetFileAttributesW(file.c_str(), MARKED_ATTRIBUTES));
    }
    std::string attributes(const std::filesystem::path& file) override {
        // Only the marked bits, as a decimal string, so the contract can compare a replaced file's
        // attributes with those of the marked original.
        return std::to_string(GetFileAttributesW(file.c_str()) & MARKED_ATTRIBUTES);
    }
    // A failure at KeepPermissions, Write or Flush happens while the temporary file is open, so
    // Close must follow; no call is expected after any other failed step.
    std::vector<SaveCall> calls_after_failure(SaveCall failed) const override {
        const bool file_open = failed == SaveCall::KeepPermissions || failed == SaveCall::Write ||
                               failed == SaveCall::Flush;
        return file_open ? std::vector<SaveCall>{SaveCall::Close} : std::vector<SaveCall>{};
    }
};

// Runs the shared file replacement contract through this back end.
INSTANTIATE_TEST_SUITE_P(Win32, FileReplacementContract,
                         ::testing::Values(lumivane::testing::ReplacementBackend{
                             "Win32", [] {
                                 return std::unique_ptr<lumivane::testing::ReplacementUnderTest>(
                                     std::make_unique<Win32Replacement>());
                             }}));

class Win32AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // One directory per process and test name, so runs and tests don't share files; anything
        // left over from an earlier run is removed first.
        directory_ = std::filesystem::temp_directory_path() /
                     ("lumivane-atomic-" + std::to_string(GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so that cleanup cannot fail a test.
        std::filesystem::remove_all(directory_, ignored);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path directory_;
};

TEST_F(Win32AtomicFile, TargetHeldOpenWithoutDeleteSharingKeepsTheOldFile) {
    const auto target = directory_ / "held.lumivane";
    ASSERT_TRUE(replace_file_atomically(target, "old contents"));
    // Sharing read and write but not delete keeps the replacement from moving over the target.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Status saved = replace_file_atomically(target, "new contents");
    // Closed before the assertions, so a failed ASSERT does not leave the target held.
    CloseHandle(held);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to persist temporary file: " + windows_error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read(target), "old contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"held.lumivane"})
        << "the temporary file is deleted";
}

TEST_F(Win32AtomicFile, MissingDirectoryFailsWithTheSystemText) {
    const Status saved = replace_file_atomically(directory_ / "absent" / "x.lumivane", "data");
    ASSERT_FALSE(saved);
    // The temporary file cannot be created in a missing directory, so the error names that step
    // and nothing appears in the test directory.
    EXPECT_EQ(saved.error(),
              "could not create a temporary file: " + windows_error_text(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Win32AtomicFile, PathWithoutDirectoryUsesTheCurrentDirectory) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
    const Status saved = replace_file_atomically("plain.lumivane", "here");
    // Restored before the assertions, because a failed ASSERT returns at once and would leave the
    // working directory changed for later tests.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read(directory_ / "plain.lumivane"), "here");
    EXPECT_EQ(entries(), std::vector<std::string>{"plain.lumivane"});
}

}  // namespace
}  // namespace lumivane::win32
