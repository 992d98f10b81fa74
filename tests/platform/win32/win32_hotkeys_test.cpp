// The Win32 hot-key listener on a Wine desktop: registration, hot keys taken by another thread,
// presses sent through SendInput, and ending the hot-key thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_hotkeys.h"

namespace lumivane::win32 {
namespace {

using namespace std::chrono_literals;

// How long to watch for presses that should not arrive.
constexpr auto SETTLE = 300ms;

// Whether this thread could register Ctrl+Alt+`key` itself; the error code when not.
DWORD register_here(UINT key) {
    if (RegisterHotKey(nullptr, 99, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, key)) {
        UnregisterHotKey(nullptr, 99);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

// Whether both keys are free for another thread, right now.
bool keys_freed() {
    return register_here(VK_F8) == ERROR_SUCCESS && register_here(VK_F9) == ERROR_SUCCESS;
}

class Win32Hotkeys : public ::testing::Test {
  protected:
    // A listener joins its thread as it goes, so the keys are free at once.
    void TearDown() override { EXPECT_TRUE(keys_freed()); }

    std::unique_ptr<HotkeyListener> start() {
        return start_win32_hotkeys(Waker([wakes = wakes_] { ++*wakes; }));
    }

    // Every press delivered until `count` arrived (or five seconds passed), then for a while
    // longer to catch any that should not have come.
    static std::vector<Hotkey> await_presses(HotkeyListener& listener, std::size_t count) {
        std::vector<Hotkey> presses;
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (presses.size() < count && std::chrono::steady_clock::now() < limit) {
            for (Hotkey key : listener.drain())
                presses.push_back(key);
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(SETTLE);
        for (Hotkey key : listener.drain())
            presses.push_back(key);
        return presses;
    }

    // Key downs in order, then key ups in reverse order.
    static void press(std::initializer_list<WORD> keys) {
        std::vector<INPUT> inputs;
        for (WORD key : keys)
            inputs.push_back(key_input(key, 0));
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            inputs.push_back(key_input(*key, KEYEVENTF_KEYUP));
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }

    static INPUT key_input(WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        return input;
    }

    // Wake calls are counted in a shared counter: the hot-key thread may outlive the listener.
    std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Win32Hotkeys, ListenerRegistersBothKeysAndAnotherThreadFindsThemTaken) {
    auto listener = start();
    EXPECT_TRUE(listener->toggle_registered());
    EXPECT_TRUE(listener->stop_registered());
    EXPECT_EQ(listener->keys(Hotkey::ToggleCorrections), "Ctrl+Alt+F8");
    EXPECT_EQ(listener->keys(Hotkey::StopEverything), "Ctrl+Alt+F9");

    EXPECT_EQ(register_here(VK_F8), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    EXPECT_EQ(register_here(VK_F9), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    auto second = start();
    EXPECT_FALSE(second->toggle_registered());
    EXPECT_FALSE(second->stop_registered());
    EXPECT_EQ(second->keys(Hotkey::StopEverything), "Ctrl+Alt+F9");
}

// Auto-repeat is left to MOD_NOREPEAT, which Wine 8 ignores: repeated key downs are not sent.
TEST_F(Win32Hotkeys, EachPressArrivesOnceAndWakesTheInterfaceThread) {
    auto listener = start();
    ASSERT_TRUE(listener->stop_registered());
    press({VK_CONTROL, VK_MENU, VK_F9});
    press({VK_CONTROL, VK_MENU, VK_F8});
    press({VK_CONTROL, VK_MENU, VK_F9});
    EXPECT_EQ(
        await_presses(*listener, 3),
        (std::vector{Hotkey::StopEverything, Hotkey::ToggleCorrections, Hotkey::StopEverything}));
    EXPECT_EQ(wakes_->load(), 3);
}

TEST_F(Win32Hotkeys, DestroyingTheListenerReturnsAtOnceAndTheThreadFreesTheKeys) {
    auto listener = start();
    ASSERT_TRUE(listener->stop_registered());
    const auto before = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    // The listener has joined its thread; Windows freed its hot keys with it.
    EXPECT_TRUE(keys_freed());
}

}  // namespace
}  // namespace lumivane::win32
