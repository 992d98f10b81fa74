// The end of a Windows session as the system announces it to every top-level window, and the
// state folder and process liveness, under Wine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/session.h"
#include "platform/win32/win32_api.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

// The watch's hidden window, once its thread made it.
HWND session_window() {
    for (int i = 0; i < 200; ++i) {
        if (const HWND window = FindWindowW(L"LumivaneSessionWatch", nullptr))
            return window;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST(Win32Session, TheSessionsEndIsARequestToEndThatWaitsUntilTheProgramFinished) {
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto watch = watch_termination(Waker([wakes] { ++*wakes; }));
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch_termination(Waker()), nullptr) << "one watch at a time";
    const HWND window = session_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(watch->requested());

    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE) << "the session may end";
    EXPECT_TRUE(watch->requested());
    EXPECT_EQ(wakes->load(), 1);

    // The program finishes on its interface thread while the system waits in WM_ENDSESSION.
    std::thread program([&] {
        std::this_thread::sleep_for(200ms);
        watch->finished();
    });
    const auto sent = std::chrono::steady_clock::now();
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    const auto waited = std::chrono::steady_clock::now() - sent;
    program.join();
    EXPECT_GE(waited, 150ms) << "the message returned before the program finished";
    EXPECT_EQ(wakes->load(), 1) << "one request, one wake";
    watch.reset();
    EXPECT_NE(watch_termination(Waker()), nullptr) << "a new watch once the old one ended";
}

TEST(Win32Session, StateFolderIsUnderLocalAppDataAndProcessesAreKnown) {
    const auto folder = user_state_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder.value().filename(), L"Lumivane");
    EXPECT_TRUE(std::filesystem::is_directory(folder.value()));
    EXPECT_TRUE(process_running(current_process_id()));
    EXPECT_FALSE(process_running(0));
}

}  // namespace
}  // namespace lumivane
