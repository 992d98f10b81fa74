#pragma once
// What every back end's list of capture sources must look like, checked against each one that
// captures: X11 on the test desktop and Win32 under Wine (the fake has no capture service; the App
// tests script their capture sessions themselves). A back end's test file gives a
// CaptureSourcesUnderTest and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(X11, CaptureSourcesContract,
//                            ::testing::Values(CaptureSourcesBackend{"X11", start_x11_sources}));

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/capture.h"

namespace lumivane::testing {

class CaptureSourcesUnderTest {
  public:
    virtual ~CaptureSourcesUnderTest() = default;
    // Whether the back end could start (a test desktop that did not come up fails the test).
    virtual bool ready() const = 0;
    virtual CaptureService& capture() = 0;
    // A shown window titled `title`, of another process unless `own`; each new one is placed
    // beside the last.
    virtual NativeWindow show_window(const std::string& title, bool own) = 0;
    // Closes a window `show_window` gave and waits until the system no longer has it.
    virtual void close_window(NativeWindow window) = 0;
};

// A back end's name and how to start its CaptureSourcesUnderTest.
struct CaptureSourcesBackend {
    const char* name;
    std::function<std::unique_ptr<CaptureSourcesUnderTest>()> start;
    friend void PrintTo(const CaptureSourcesBackend& backend, std::ostream* out) {
        *out << backend.name;
    }
};

class CaptureSourcesContract : public ::testing::TestWithParam<CaptureSourcesBackend> {
  protected:
    void SetUp() override {
        under_test = GetParam().start();
        ASSERT_TRUE(under_test && under_test->ready());
    }

    std::unique_ptr<CaptureSourcesUnderTest> under_test;
};

}  // namespace lumivane::testing
