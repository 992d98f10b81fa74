/*
 * Shared checks for every back end's listener of the system-wide shortcuts. Each test starts
 * listeners through the fixture, presses combinations through `under_test`, and collects what
 * arrives by polling `drain` through `await_presses`. Pressed shortcuts must arrive once each, in
 * order, with one wake per press. A second listener must find the shortcuts taken yet still name
 * them. Destroying a listener must return quickly and free both shortcuts.
 */
#include "hotkeys_contract.h"

#include <chrono>
#include <thread>

namespace lumivane::testing {

using namespace std::chrono_literals;

std::vector<Hotkey> await_presses(HotkeyListener& listener, std::size_t count) {
    // How long to watch for presses that should not arrive.
    constexpr auto SETTLE = 300ms;
    std::vector<Hotkey> presses;
    // `drain` is polled every 5 ms until `count` presses have arrived or 5 s have passed.
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (presses.size() < count && std::chrono::steady_clock::now() < limit) {
        for (Hotkey key : listener.drain())
            presses.push_back(key);
        std::this_thread::sleep_for(5ms);
    }
    // The settle wait and final drain always happen, so every call takes at least 300 ms and the
    // result can hold more than `count` presses.
    std::this_thread::sleep_for(SETTLE);
    for (Hotkey key : listener.drain())
        presses.push_back(key);
    return presses;
}

std::vector<std::string> combination_keys(const std::string& combination) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    // "Ctrl+Alt+F8" gives "Ctrl" up to the '+' at 4, then "Alt" up to the '+' at 8, and the tail
    // "F8" is added after the loop.
    for (std::size_t plus = combination.find('+'); plus != std::string::npos;
         plus = combination.find('+', start)) {
        keys.push_back(combination.substr(start, plus - start));
        start = plus + 1;
    }
    // The tail is always added, so an empty string gives one empty name and a trailing '+' gives
    // an empty last name.
    keys.push_back(combination.substr(start));
    return keys;
}

namespace {

// Ctrl and Alt with the function key, perhaps with a further modifier where the system keeps the
// plain combination for itself.
void expect_named_like(const std::string& combination, const std::string& function_key) {
    const std::vector<std::string> keys = combination_keys(combination);
    // Any names between Alt and the function key are allowed, but there must be at least three
    // names in all.
    ASSERT_GE(keys.size(), 3u) << combination;
    EXPECT_EQ(keys[0], "Ctrl") << combination;
    EXPECT_EQ(keys[1], "Alt") << combination;
    EXPECT_EQ(keys.back(), function_key) << combination;
}

TEST_P(HotkeysContract, EachPressOfTheNamedKeysArrivesOnceInOrderAndWakesTheInterfaceThread) {
    auto listener = start();
    ASSERT_TRUE(listener->toggle_registered());
    ASSERT_TRUE(listener->stop_registered());
    const std::string toggle = listener->keys(Hotkey::ToggleCorrections);
    const std::string stop = listener->keys(Hotkey::StopEverything);
    expect_named_like(toggle, "F8");
    expect_named_like(stop, "F9");
    // Nothing may be delivered before the first press.
    EXPECT_TRUE(listener->drain().empty()) << "nothing before a press";

    under_test->press(stop);
    under_test->press(toggle);
    // Stop, toggle, stop must arrive in exactly this order, with no extras during the settle time,
    // and must bring exactly three wakes.
    under_test->press(stop);
    EXPECT_EQ(
        await_presses(*listener, 3),
        (std::vector{Hotkey::StopEverything, Hotkey::ToggleCorrections, Hotkey::StopEverything}));
    EXPECT_EQ(wakes->load(), 3);
}

TEST_P(HotkeysContract, ASecondListenerFindsTheShortcutsTakenButNamesThem) {
    auto first = start();
    ASSERT_TRUE(first->toggle_registered() && first->stop_registered());
    auto second = start();
    // The second listener cannot register either shortcut, yet it must still report the same key
    // names as the first.
    EXPECT_FALSE(second->toggle_registered());
    EXPECT_FALSE(second->stop_registered());
    EXPECT_EQ(second->keys(Hotkey::ToggleCorrections), first->keys(Hotkey::ToggleCorrections));
    EXPECT_EQ(second->keys(Hotkey::StopEverything), first->keys(Hotkey::StopEverything));

    under_test->press(first->keys(Hotkey::StopEverything));
    EXPECT_EQ(await_presses(*first, 1), std::vector{Hotkey::StopEverything});
    // The press goes only to the listener that holds the shortcut.
    EXPECT_TRUE(second->drain().empty());
}

TEST_P(HotkeysContract, DestroyingTheListenerReturnsAtOnceAndFreesTheShortcuts) {
    auto listener = start();
    ASSERT_TRUE(listener->stop_registered());
    const auto before = std::chrono::steady_clock::now();
    listener.reset();
    // Destruction must take under 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    // The listener has joined its thread, which released the shortcuts first.
    EXPECT_TRUE(under_test->shortcuts_free());
    // A new listener must be able to register both shortcuts again.
    auto next = start();
    EXPECT_TRUE(next->toggle_registered() && next->stop_registered());
}

}  // namespace
}  // namespace lumivane::testing
