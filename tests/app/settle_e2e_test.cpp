// The whole program on a private two-display desktop, woken only by real input: a click on each
// combo box of the console and of the floating alignment window, with the pointer left where it
// clicked, shows the box's list. The toolkit keeps a new list hidden for its first frame, so the
// frame after the click can look like the one before; the program must keep drawing until the
// list is there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../platform/test_desktop.h"
#include "console/create_app.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

// Widgets are laid out in the client area, inside the window manager's frame.
std::optional<PixelRect> client_rect(NativeWindow window) {
    const auto area = testing_app::client_area(window.value);
    if (!area)
        return std::nullopt;
    return PixelRect{area->left, area->top, area->width, area->height};
}

using namespace std::chrono_literals;
using testing_app::Screenshot;

constexpr int BAND = 24;  // pixels: about one entry of a list

bool xdotool(const std::string& arguments) {
    return std::system(("timeout 10 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// What the program's frames show the driving thread, and what it asks them to do.
struct Shared {
    std::mutex mutex;
    std::map<std::string, WidgetRect> console_rects;
    std::map<std::string, WidgetRect> floating_rects;
    std::optional<PixelRect> console_window;
    std::optional<PixelRect> floating_window;
    std::deque<std::function<void(App&)>> actions;
    bool finished = false;
    framework::Repainter repainter;
};

// One combo box to click: the window it is in and its label.
struct Combo {
    bool floating = false;
    std::string label;
};

// The bands just above and just below a box, before and after its click (a list opens below
// its box, or above it near the bottom of the window).
struct Seen {
    std::string name;
    std::optional<Screenshot> above_before, above_after, below_before, below_after;
};

// The share of pixels that changed by more than a faint difference (a list over a panel of
// nearly its colour changes its text and border only).
double changed_share(const Screenshot& a, const Screenshot& b) {
    int changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const auto p = a.at(x, y);
            const auto q = b.at(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30)
                ++changed;
        }
    return double(changed) / double(a.width * a.height);
}

TEST(SettleEndToEnd, AClickOnEachComboBoxShowsItsListWithoutMovingThePointer) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    Shared shared;
    std::vector<Seen> seen;

    // Runs `action` in the program's next frame and waits `settle` for what follows it.
    const auto in_program = [&](std::function<void(App&)> action,
                                std::chrono::milliseconds settle) {
        {
            std::lock_guard lock(shared.mutex);
            shared.actions.push_back(std::move(action));
            shared.repainter.request_repaint();
        }
        std::this_thread::sleep_for(settle);
    };
    const auto click_and_look = [&](const Combo& combo) {
        std::optional<WidgetRect> rect;
        std::optional<PixelRect> window;
        {
            std::lock_guard lock(shared.mutex);
            const auto& rects = combo.floating ? shared.floating_rects : shared.console_rects;
            if (const auto found = rects.find(combo.label); found != rects.end())
                rect = found->second;
            window = combo.floating ? shared.floating_window : shared.console_window;
        }
        Seen look{(combo.floating ? "floating " : "console ") + combo.label, {}, {}, {}, {}};
        if (!rect || !window)
            return seen.push_back(std::move(look));
        const int x = window->left + static_cast<int>((rect->min.x + rect->max.x) / 2);
        const int y = window->top + static_cast<int>((rect->min.y + rect->max.y) / 2);
        const int left = window->left + static_cast<int>(rect->min.x);
        const int above = window->top + static_cast<int>(rect->min.y) - 3 - BAND;
        const int below = window->top + static_cast<int>(rect->max.y) + 3;
        const int width = static_cast<int>(rect->max.x - rect->min.x);
        xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
        std::this_thread::sleep_for(800ms);  // hovering has settled
        look.above_before = testing_app::grab_screen(left, above, width, BAND);
        look.below_before = testing_app::grab_screen(left, below, width, BAND);
        xdotool("click 1");
        std::this_thread::sleep_for(1000ms);
        look.above_after = testing_app::grab_screen(left, above, width, BAND);
        look.below_after = testing_app::grab_screen(left, below, width, BAND);
        if (const auto whole = testing_app::grab_screen(window->left, window->top, window->width,
                                                        window->height)) {
            std::string name = look.name;
            for (char& c : name)
                c = c == ' ' ? '_' : c;
            testing_app::save_png(*whole, LUMIVANE_SCREENSHOT_DIR, "combo_" + name);
        }
        xdotool(
            "click 1");  // on the box again: the list closes (items behind a list take no hover)
        std::this_thread::sleep_for(600ms);
        seen.push_back(std::move(look));
    };

    std::thread driver;
    const auto drive = [&] {
        std::this_thread::sleep_for(2s);  // the console settles after start-up
        in_program([](App& app) { app.show_console_tab(ConsoleTab::Settings); }, 1000ms);
        for (const char* label : {"settings source", "calibration image"})
            click_and_look({false, label});
        in_program([](App& app) { app.set_source_kind(SourceKind::DesktopCapture); }, 1000ms);
        for (const char* label : {"source display", "fps", "output source"})
            click_and_look({false, label});
        in_program([](App& app) { app.set_source_kind(SourceKind::WindowCapture); }, 1000ms);
        click_and_look({false, "source window"});
        in_program(
            [](App& app) {
                app.set_source_kind(SourceKind::CalibrationImage);
                app.enter_alignment();
            },
            3000ms);
        for (const char* label : {"calibration image", "calibration projector"})
            click_and_look({true, label});
        // The Move row lies below the editor panel's fold: the operator scrolls to it.
        std::optional<PixelRect> floating;
        {
            std::lock_guard lock(shared.mutex);
            floating = shared.floating_window;
        }
        if (floating) {
            xdotool("mousemove --sync " + std::to_string(floating->left + floating->width / 2) +
                    " " + std::to_string(floating->top + floating->height - 120) +
                    " click --repeat 8 5");
            std::this_thread::sleep_for(1000ms);
        }
        for (const char* label : {"movement", "axis"})
            click_and_look({true, label});
        std::lock_guard lock(shared.mutex);
        shared.finished = true;
        shared.repainter.request_repaint();
    };

    const auto factory = [&](framework::CreationContext& creation)
        -> Result<std::unique_ptr<framework::Application>> {
        auto application = create_app(creation);
        if (!application)
            return make_error(application.error());
        auto& console_application = static_cast<ConsoleApplication&>(*application.value());
        shared.repainter = creation.context.repainter();
        // No repaint is asked for here: frames run only on input, as the operator's do.
        console_application.set_frame_hook([&](App& app, framework::Context& context) {
            std::lock_guard lock(shared.mutex);
            shared.console_rects = console_application.console_memory().widget_rects;
            shared.floating_rects = console_application.console_memory().floating_rects;
            shared.console_window = client_rect(app.console_window());
            shared.floating_window.reset();
            if (const auto floating =
                    app.desktop().find_own_window(std::string(FLOATING_WINDOW_TITLE)))
                shared.floating_window = client_rect(*floating);
            if (!shared.actions.empty())
                context.request_repaint();  // the change shows in the next frame
            while (!shared.actions.empty()) {
                shared.actions.front()(app);
                shared.actions.pop_front();
            }
            if (shared.finished) {
                testing_app::take_as_saved(app);
                context.send_close();
            }
            if (!driver.joinable())
                driver = std::thread(drive);
        });
        return std::move(application).value();
    };
    const Status ran = framework::run(console_options(), factory);
    if (driver.joinable())
        driver.join();
    ASSERT_TRUE(ran) << ran.error();

    ASSERT_EQ(seen.size(), 10u);
    for (const Seen& look : seen) {
        ASSERT_TRUE(look.above_before && look.above_after && look.below_before && look.below_after)
            << look.name << ": not found on screen";
        const double changed = std::max(changed_share(*look.above_before, *look.above_after),
                                        changed_share(*look.below_before, *look.below_after));
        EXPECT_GT(changed, 0.05) << look.name << ": its list did not appear";
    }
}

}  // namespace
}  // namespace lumivane
