#pragma once
// What every back end's listener of the system-wide shortcuts must do alike, checked against each
// one: the fake the App tests run on, X11 on the test desktop and Win32 under Wine. A back end's
// test file gives a HotkeysUnderTest and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(X11, HotkeysContract,
//                            ::testing::Values(HotkeysBackend{"X11", start_x11_keyboard}));

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/waker.h"
#include "platform/hotkeys.h"

namespace lumivane::testing {

class HotkeysUnderTest {
  public:
    virtual ~HotkeysUnderTest() = default;
    // Whether the back end's system could start (a test desktop that did not come up fails the
    // test).
    virtual bool ready() const = 0;
    virtual std::unique_ptr<HotkeyListener> start(Waker wake) = 0;
    // Presses the keys `combination` names ("Ctrl+Alt+F8") together as the user would, then
    // releases them.
    virtual void press(const std::string& combination) = 0;
    // Whether another program could take both shortcuts right now.
    virtual bool shortcuts_free() = 0;
};

// A back end's name and how to start its HotkeysUnderTest.
struct HotkeysBackend {
    const char* name;
    std::function<std::unique_ptr<HotkeysUnderTest>()> start;
    friend void PrintTo(const HotkeysBackend& backend, std::ostream* out) { *out << backend.name; }
};

class HotkeysContract : public ::testing::TestWithParam<HotkeysBackend> {
  protected:
    void SetUp() override {
        under_test = GetParam().start();
        ASSERT_TRUE(under_test && under_test->ready());
    }

    // A listener whose wake calls are counted in `wakes`, which may outlive it with its thread.
    std::unique_ptr<HotkeyListener> start() {
        return under_test->start(Waker([wakes = wakes] { ++*wakes; }));
    }
    std::unique_ptr<HotkeysUnderTest> under_test;
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
};

// Every press `listener` delivers until `count` arrived (or five seconds passed), then for a while
// longer to catch any that should not have come.
std::vector<Hotkey> await_presses(HotkeyListener& listener, std::size_t count);

// The key names of a combination as the help window writes it: "Ctrl+Alt+F8" gives Ctrl, Alt, F8.
std::vector<std::string> combination_keys(const std::string& combination);

}  // namespace lumivane::testing
