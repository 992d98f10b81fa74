// The shell's file dialog and the question box on a Wine desktop, owned by a parent window and
// answered by key events from a second thread, as an operator would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_capture.h"
#include "platform/win32/win32_dialogs.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

// A visible top-level window of this thread to own the dialogs.
class ParentWindow {
  public:
    ParentWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"Lumivane dialog parent",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~ParentWindow() {
        if (window_)
            DestroyWindow(window_);
    }
    ParentWindow(const ParentWindow&) = delete;
    ParentWindow& operator=(const ParentWindow&) = delete;
    HWND handle() const { return window_; }
    NativeWindow native() const { return {reinterpret_cast<std::uintptr_t>(window_)}; }

  private:
    HWND window_;
};

// What the operator's thread saw of the dialog it answered.
struct Answer {
    std::atomic<bool> found{false};
    std::atomic<HWND> owner{nullptr};
    std::wstring first_edit_text;  // written by the operator's thread before it presses the key
};

// The text of the first edit control inside `window`, searched depth first.
std::wstring first_edit_text(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (std::wstring(name) == L"Edit") {
            wchar_t text[256] = {};
            SendMessageW(child, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
            return text;
        }
        const std::wstring inner = first_edit_text(child);
        if (!inner.empty())
            return inner;
    }
    return {};
}

// Waits for a visible dialog-class window with this title, notes its owner, brings it to the front
// and presses `key` there.
std::jthread answer_dialog(const wchar_t* title, WORD key, Answer& answer) {
    return std::jthread([title, key, &answer] {
        const auto until = std::chrono::steady_clock::now() + 15s;
        HWND dialog = nullptr;
        while (!dialog && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            dialog = FindWindowW(L"#32770", title);
            if (dialog && !IsWindowVisible(dialog))
                dialog = nullptr;
        }
        if (!dialog)
            return;
        answer.found = true;
        answer.owner = GetWindow(dialog, GW_OWNER);
        std::this_thread::sleep_for(300ms);  // let the dialog take the keyboard focus
        answer.first_edit_text = first_edit_text(dialog);
        SetForegroundWindow(dialog);
        INPUT inputs[2] = {};
        for (INPUT& input : inputs) {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key;
        }
        inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, inputs, sizeof(INPUT));
    });
}

TEST(Win32Dialogs, QuestionIsOwnedByTheParentAndAnsweredByKeys) {
    ParentWindow parent;
    ASSERT_TRUE(parent.handle());
    const auto dialogs = open_win32_dialogs();
    for (const auto& [key, expected] :
         {std::pair<WORD, UnsavedAnswer>{'Y', UnsavedAnswer::Save},
          std::pair<WORD, UnsavedAnswer>{'N', UnsavedAnswer::DontSave},
          std::pair<WORD, UnsavedAnswer>{VK_ESCAPE, UnsavedAnswer::Cancel}}) {
        Answer answer;
        auto operator_thread = answer_dialog(L"Unsaved projector settings", key, answer);
        const UnsavedAnswer answered =
            dialogs->ask_save_changes(parent.native(), "Unsaved projector settings",
                                      "Save changes to Untitled before closing?");
        operator_thread.join();
        ASSERT_TRUE(answer.found);
        EXPECT_EQ(answer.owner.load(), parent.handle());
        EXPECT_EQ(answered, expected);
    }
}

TEST(Win32Dialogs, EscapeCancelsTheOpenDialogOwnedByTheParent) {
    ParentWindow parent;
    ASSERT_TRUE(parent.handle());
    const auto dialogs = open_win32_dialogs();
    Answer answer;
    auto operator_thread = answer_dialog(L"Open", VK_ESCAPE, answer);
    const auto chosen = dialogs->open_file(parent.native(), {"Lumivane project", {"lumivane"}});
    operator_thread.join();
    ASSERT_TRUE(answer.found);
    EXPECT_EQ(answer.owner.load(), parent.handle());
    EXPECT_FALSE(chosen);
}

TEST(Win32Dialogs, SaveDialogOffersTheDefaultNameAndEscapeCancels) {
    ParentWindow parent;
    ASSERT_TRUE(parent.handle());
    const auto dialogs = open_win32_dialogs();
    Answer answer;
    auto operator_thread = answer_dialog(L"Save", VK_ESCAPE, answer);
    const auto chosen = dialogs->save_file(parent.native(), {"Lumivane project", {"lumivane"}},
                                           "Untitled.lumivane");
    operator_thread.join();
    ASSERT_TRUE(answer.found);
    EXPECT_EQ(answer.owner.load(), parent.handle());
    EXPECT_EQ(answer.first_edit_text, L"Untitled.lumivane");
    EXPECT_FALSE(chosen);
}

// The capture's border probe joins the Windows Runtime's multithreaded apartment; the interface
// thread must stay single-threaded for the shell's dialogs, so the dialog still opens afterwards.
TEST(Win32Dialogs, TheOpenDialogOpensAfterTheCaptureBorderProbe) {
    ParentWindow parent;
    ASSERT_TRUE(parent.handle());
    const auto capture = win32::open_win32_capture(std::make_shared<ThreadKeeper>());
    (void)capture->can_hide_capture_border();
    const auto dialogs = open_win32_dialogs();
    Answer answer;
    auto operator_thread = answer_dialog(L"Open", VK_ESCAPE, answer);
    const auto chosen = dialogs->open_file(parent.native(), {"Lumivane project", {"lumivane"}});
    operator_thread.join();
    EXPECT_TRUE(answer.found) << "the dialog did not open";
    EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace lumivane
