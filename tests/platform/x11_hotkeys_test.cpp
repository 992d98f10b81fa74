// The X11 shortcut listener on a private test desktop, driven by key presses sent through XTest:
// which combination it grabs for the keymap, one event per press also while a key is held, lock
// keys, a competing client, and ending its thread.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"
#include "platform/x11/x11_hotkeys.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using testing::TestDesktop;
using testing::XcbPtr;

// Longer than the server's auto-repeat delay (660 ms), so a held key repeats several times.
constexpr auto HOLD = 1500ms;
// How long to watch for presses that should not arrive.
constexpr auto SETTLE = 300ms;

// A second client: presses keys as a user would (XTest) and grabs keys as another program would.
class Keyboard {
  public:
    Keyboard() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        min_keycode_ = setup->min_keycode;
        mapping_.reset(xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(
                connection_, setup->min_keycode,
                static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
    }
    ~Keyboard() { xcb_disconnect(connection_); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The first key giving `keysym` unmodified; 0 when none does.
    xcb_keycode_t keycode(xcb_keysym_t keysym) const {
        if (!mapping_)
            return 0;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping_.get());
        const int keys =
            xcb_get_keyboard_mapping_keysyms_length(mapping_.get()) / mapping_->keysyms_per_keycode;
        for (int i = 0; i < keys; ++i) {
            if (keysyms[i * mapping_->keysyms_per_keycode] == keysym)
                return static_cast<xcb_keycode_t>(min_keycode_ + i);
        }
        return 0;
    }

    // The core bit of the modifier that the key giving `keysym` sets; 0 when none.
    std::uint16_t modifier(xcb_keysym_t keysym) {
        const XcbPtr<xcb_get_modifier_mapping_reply_t> map(xcb_get_modifier_mapping_reply(
            connection_, xcb_get_modifier_mapping(connection_), nullptr));
        const xcb_keycode_t wanted = keycode(keysym);
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(map.get());
        for (int i = 0; i < 8 * map->keycodes_per_modifier; ++i) {
            if (keycodes[i] == wanted)
                return static_cast<std::uint16_t>(1u << (i / map->keycodes_per_modifier));
        }
        return 0;
    }

    // Presses the keys in order, holds them for `hold`, releases them in reverse order.
    void press(std::initializer_list<xcb_keysym_t> keysyms, std::chrono::milliseconds hold = 0ms) {
        for (xcb_keysym_t keysym : keysyms)
            fake(XCB_KEY_PRESS, keycode(keysym));
        round_trip();
        std::this_thread::sleep_for(hold);
        for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym)
            fake(XCB_KEY_RELEASE, keycode(*keysym));
        round_trip();
    }

    // A passive grab on the root window as another program holds one; false when refused.
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode(keysym),
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        return error == nullptr;
    }

  private:
    void fake(std::uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    void round_trip() {
        XcbPtr<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_keycode_t min_keycode_ = 0;
    XcbPtr<xcb_get_keyboard_mapping_reply_t> mapping_;
};

constexpr xcb_keysym_t CTRL = XKB_KEY_Control_L;
constexpr xcb_keysym_t ALT = XKB_KEY_Alt_L;
constexpr xcb_keysym_t SHIFT = XKB_KEY_Shift_L;
constexpr xcb_keysym_t F8 = XKB_KEY_F8;
constexpr xcb_keysym_t F9 = XKB_KEY_F9;

class X11Hotkeys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new TestDesktop(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop_->started(), "no test desktop");
        ASSERT_TRUE(use_keymap_options(""));
    }

    // A listener joins its thread as it goes, which releases its grabs first: the keys are free
    // at once for the next test.
    void TearDown() override {
        if (desktop_->started()) {
            EXPECT_TRUE(shortcuts_freed());
        }
    }

    // Whether another client can grab both keys with and without Shift, right now.
    static bool shortcuts_freed() {
        const std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        const std::uint16_t ctrl_alt_shift = ctrl_alt | XCB_MOD_MASK_SHIFT;
        Keyboard probe;
        return probe.grab(F8, ctrl_alt) && probe.grab(F9, ctrl_alt) &&
               probe.grab(F8, ctrl_alt_shift) && probe.grab(F9, ctrl_alt_shift);
    }

    // Replaces the test desktop's keymap options (setxkbmap -option).
    static bool use_keymap_options(const std::string& options) {
        const std::string command =
            "setxkbmap -display " + desktop_->display() + " -option '' -option '" + options + "'";
        return std::system(command.c_str()) == 0;
    }

    std::unique_ptr<HotkeyListener> start() {
        return start_x11_hotkeys(Waker([wakes = wakes_] { ++*wakes; }));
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

    // Wake calls are counted in a shared counter: the listening thread may outlive the listener.
    std::shared_ptr<std::atomic<int>> wakes_ = std::make_shared<std::atomic<int>>(0);
    Keyboard keyboard_;
    static TestDesktop* desktop_;
};

TestDesktop* X11Hotkeys::desktop_ = nullptr;

TEST_F(X11Hotkeys, WhereCtrlAltSwitchesTerminalsShiftIsAddedAndEachPressArrivesOnceAlsoWhenHeld) {
    auto listener = start();
    ASSERT_TRUE(listener->toggle_registered());
    ASSERT_TRUE(listener->stop_registered());
    EXPECT_EQ(listener->keys(Hotkey::ToggleCorrections), "Ctrl+Alt+Shift+F8");
    EXPECT_EQ(listener->keys(Hotkey::StopEverything), "Ctrl+Alt+Shift+F9");

    keyboard_.press({CTRL, ALT, SHIFT, F9});
    keyboard_.press({CTRL, ALT, SHIFT, F8}, HOLD);
    keyboard_.press({CTRL, ALT, SHIFT, F9});
    EXPECT_EQ(
        await_presses(*listener, 3),
        (std::vector{Hotkey::StopEverything, Hotkey::ToggleCorrections, Hotkey::StopEverything}));
    EXPECT_EQ(wakes_->load(), 3);
}

TEST_F(X11Hotkeys, WithoutTerminalSwitchingCtrlAltIsGrabbedAndWorksWithLockKeysOn) {
    ASSERT_TRUE(use_keymap_options("srvrkeys:none"));
    auto listener = start();
    ASSERT_TRUE(listener->toggle_registered());
    ASSERT_TRUE(listener->stop_registered());
    EXPECT_EQ(listener->keys(Hotkey::ToggleCorrections), "Ctrl+Alt+F8");
    EXPECT_EQ(listener->keys(Hotkey::StopEverything), "Ctrl+Alt+F9");

    keyboard_.press({CTRL, ALT, F9}, HOLD);
    keyboard_.press({XKB_KEY_Num_Lock});
    keyboard_.press({XKB_KEY_Caps_Lock});
    keyboard_.press({CTRL, ALT, F8});
    keyboard_.press({XKB_KEY_Num_Lock});
    keyboard_.press({CTRL, ALT, F9});
    keyboard_.press({XKB_KEY_Caps_Lock});
    EXPECT_EQ(
        await_presses(*listener, 3),
        (std::vector{Hotkey::StopEverything, Hotkey::ToggleCorrections, Hotkey::StopEverything}));
    EXPECT_EQ(wakes_->load(), 3);
}

TEST_F(X11Hotkeys, ShortcutHeldByAnotherClientIsNotRegisteredAndLeavesNoGrabBehind) {
    const std::uint16_t ctrl_alt_shift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
    const std::uint16_t num_lock = keyboard_.modifier(XKB_KEY_Num_Lock);
    ASSERT_NE(num_lock, 0);
    // Held only with Num Lock on: the listener's grabs without it succeed before this one fails.
    ASSERT_TRUE(keyboard_.grab(F9, ctrl_alt_shift | num_lock));

    auto listener = start();
    EXPECT_TRUE(listener->toggle_registered());
    EXPECT_FALSE(listener->stop_registered());
    EXPECT_EQ(listener->keys(Hotkey::StopEverything), "Ctrl+Alt+Shift+F9");

    Keyboard other_program;
    EXPECT_TRUE(other_program.grab(F9, ctrl_alt_shift));
    EXPECT_FALSE(other_program.grab(F8, ctrl_alt_shift));
}

TEST_F(X11Hotkeys, DestroyingTheIdleListenerReturnsAtOnceAndItsThreadReleasesTheKeys) {
    auto listener = start();
    ASSERT_TRUE(listener->stop_registered());
    const auto before = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    // The listener has joined its thread, which released its grabs first.
    auto next = start();
    EXPECT_TRUE(next->toggle_registered() && next->stop_registered());
}

TEST_F(X11Hotkeys, WithoutADisplayNothingIsRegistered) {
    const std::string display = desktop_->display();
    setenv("DISPLAY", ":65000", 1);
    auto listener = start();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(listener->toggle_registered());
    EXPECT_FALSE(listener->stop_registered());
    EXPECT_EQ(listener->keys(Hotkey::ToggleCorrections), "Ctrl+Alt+F8");
    EXPECT_EQ(listener->keys(Hotkey::StopEverything), "Ctrl+Alt+F9");
    EXPECT_TRUE(listener->drain().empty());
}

}  // namespace
}  // namespace lumivane::x11
