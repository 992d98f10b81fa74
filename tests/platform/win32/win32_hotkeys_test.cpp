// The Win32 hot-key listener on a Wine desktop: the shortcuts contract (presses sent through
// SendInput, a second listener, ending the hot-key thread) and the system's own register.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../hotkeys_contract.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_hotkeys.h"

namespace lumivane::win32 {
namespace {

using lumivane::testing::HotkeysContract;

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

INPUT key_input(WORD key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    return input;
}

// Key downs in order, then key ups in reverse order.
void press(const std::vector<WORD>& keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys)
        inputs.push_back(key_input(key, 0));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        inputs.push_back(key_input(*key, KEYEVENTF_KEYUP));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The Win32 listener on the Wine desktop, its shortcuts pressed through SendInput. Auto-repeat is
// left to MOD_NOREPEAT, which Wine 8 ignores: repeated key downs are not sent.
class Win32Keyboard final : public lumivane::testing::HotkeysUnderTest {
  public:
    bool ready() const override { return true; }
    std::unique_ptr<HotkeyListener> start(Waker wake) override {
        return start_win32_hotkeys(std::move(wake));
    }
    void press(const std::string& combination) override {
        static const std::map<std::string, WORD> KEYS = {{"Ctrl", VK_CONTROL},
                                                         {"Alt", VK_MENU},
                                                         {"Shift", VK_SHIFT},
                                                         {"F8", VK_F8},
                                                         {"F9", VK_F9}};
        std::vector<WORD> keys;
        for (const std::string& key : lumivane::testing::combination_keys(combination)) {
            const auto found = KEYS.find(key);
            ASSERT_NE(found, KEYS.end()) << combination;
            keys.push_back(found->second);
        }
        win32::press(keys);
    }
    bool shortcuts_free() override { return keys_freed(); }
};

INSTANTIATE_TEST_SUITE_P(Win32, HotkeysContract,
                         ::testing::Values(lumivane::testing::HotkeysBackend{
                             "Win32", [] {
                                 return std::unique_ptr<lumivane::testing::HotkeysUnderTest>(
                                     std::make_unique<Win32Keyboard>());
                             }}));

class Win32Hotkeys : public ::testing::Test {
  protected:
    // A listener joins its thread as it goes, so the keys are free at once.
    void TearDown() override { EXPECT_TRUE(keys_freed()); }

    std::unique_ptr<HotkeyListener> start() {
        return start_win32_hotkeys(Waker([wakes = wakes_] { ++*wakes; }));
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
}

}  // namespace
}  // namespace lumivane::win32
