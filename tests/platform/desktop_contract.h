#pragma once
// What every Desktop back end must do alike, checked against each one: the fake the App tests run
// on, X11 on the test desktop and Win32 under Wine. A back end's test file gives a
// DesktopUnderTest and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(X11, DesktopContract,
//                            ::testing::Values(DesktopBackend{"X11", start_x11_desktop}));

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/desktop.h"

namespace lumivane::testing {

class DesktopUnderTest {
  public:
    virtual ~DesktopUnderTest() = default;
    // Whether the back end could start (a test desktop that did not come up fails the test).
    virtual bool ready() const = 0;
    virtual Desktop& desktop() = 0;
    // A shown, undecorated window titled `title` at `rect`, of this process when `own`, else of
    // another process.
    virtual NativeWindow create_window(const std::string& title, const PixelRect& rect,
                                       bool own) = 0;
    virtual void destroy_window(NativeWindow window) = 0;
    // Lets the system catch up with what was asked (an X server answers later; the fake advances
    // a frame).
    virtual void settle() = 0;
    // A handle that names no window and one that names no monitor.
    virtual NativeWindow missing_window() const = 0;
    virtual MonitorHandle missing_monitor() const = 0;
};

// A back end's name and how to start its DesktopUnderTest.
struct DesktopBackend {
    const char* name;
    std::function<std::unique_ptr<DesktopUnderTest>()> start;
    friend void PrintTo(const DesktopBackend& backend, std::ostream* out) { *out << backend.name; }
};

class DesktopContract : public ::testing::TestWithParam<DesktopBackend> {
  protected:
    void SetUp() override {
        under_test = GetParam().start();
        ASSERT_TRUE(under_test && under_test->ready());
    }

    Desktop& desktop() { return under_test->desktop(); }
    // Settles until `done` holds, for at most five seconds.
    bool eventually(const std::function<bool()>& done);

    std::unique_ptr<DesktopUnderTest> under_test;
};

}  // namespace lumivane::testing
