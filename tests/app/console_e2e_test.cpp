// The whole program on a private two-display desktop: start-up assignment, outputs started and
// stopped with clicks on the console, the alignment pattern on the projector display, an edited
// project loaded from a file compared with the per-pixel oracle, an unplugged projector display,
// and screenshots of the console for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_desktop.h"
#include "screen_grab.h"
#include "scripted_run.h"
#include "console/create_app.h"
#include "console/theme.h"
#include "console/widgets.h"
#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/project_file.h"
#include "render/pattern.h"
#include "render/pixel_math.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using Rgb = std::array<int, 3>;

using testing_app::Screenshot;

std::optional<Screenshot> grab(int left, int top, int width, int height) {
    return testing_app::grab_screen(left, top, width, height);
}

using testing_app::Step;

struct Observations {
    std::optional<std::string> startup_display;
    std::string projector_id;
    bool startup_unsaved = true;
    bool clicked_start = false;
    Clock::time_point start_clicked_at;
    bool clicked_stop = false;
    bool clicked_blackout = false;
    std::string blackout_banner;
    bool blackout_window_kept = false;
    std::optional<Screenshot> blackout_shot;
    std::string startup_label;
    std::optional<DisplayInfo> projector;
    std::optional<Screenshot> pattern_shot;
    std::optional<Screenshot> edited_shot;
    std::optional<std::string> edited_status;
    std::optional<std::string> edited_title;  // as the window manager shows it
    std::string edited_wanted_title;          // as the program names it
    bool window_gone_after_stop = false;
    bool unplugged = false;
    Clock::time_point unplugged_at;
    double unplug_stop_seconds = -1;
    std::optional<std::string> unplug_status;
    bool unplug_status_is_error = false;
    bool window_gone_after_unplug = false;
    std::vector<std::string> console_shots;
    bool clicked_settings_tab = false;
    std::optional<Screenshot> settled_console;
    ConsoleTab settled_tab = ConsoleTab::Displays;
    std::map<std::string, WidgetRect> tab_rects;
    bool finished = false;
};

std::string output_title(App& app) {
    return "Lumivane Output " + std::to_string(app.project.outputs.front().id) + " (" +
           std::to_string(app.desktop().process_id()) + ")";
}

bool output_window_shown(App& app) {
    return app.desktop().find_own_window(output_title(app)).has_value();
}

std::optional<Screenshot> grab_display(const DisplayInfo& d) {
    return grab(d.left, d.top, d.width, d.height);
}

void save_console(App& app, const std::string& name, Observations& seen) {
    const auto shot = testing_app::grab_window(app.console_window().value);
    if (shot && testing_app::save_png(*shot, LUMIVANE_SCREENSHOT_DIR, name))
        seen.console_shots.push_back(name);
}

// Clicks the middle of the console's widget with this label where the last frame drew it.
bool click_widget(App& app, const ConsoleMemory& console, const std::string& label) {
    const auto found = console.widget_rects.find(label);
    if (found == console.widget_rects.end())
        return false;
    const WidgetRect& rect = found->second;
    return testing_app::click_window(app.console_window().value,
                                     static_cast<int>((rect.min.x + rect.max.x) / 2),
                                     static_cast<int>((rect.min.y + rect.max.y) / 2));
}

// The edited output: top-left control point pulled in, a curved left fade and a mask over the left
// 80 %.
Output edited_output(const std::string& display_id) {
    Output output = new_output(1);
    output.display = display_id;
    EXPECT_TRUE(move_point(output.mesh, 0, {0.1f, 0.1f}));
    output.edges = {0.3f, 0.0f, 0.0f, 0.0f};
    output.curve = 2.0f;
    output.boundaries = {{{0.0f, 0.0f}, {0.8f, 0.0f}, {0.8f, 1.0f}, {0.0f, 1.0f}}};
    // A blend map (so the file is version 3): full light at the top falling to half at the bottom,
    // with a black hole of texels around (0.75, 0.72).
    std::vector<std::uint16_t> blend;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool hole = x >= 11 && x <= 12 && y >= 5 && y <= 7;
            blend.push_back(hole ? 0 : static_cast<std::uint16_t>(65535.0f * (1.0f - y / 16.0f)));
        }
    }
    output.blend_map = make_blend_map(16, 9, std::move(blend));
    return output;
}

Rgb rgb(ImU32 c) {
    return Rgb{int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

// Real pointer input through the X server's test extension; bounded in time.
bool xdotool(const std::string& arguments) {
    return std::system(("timeout 5 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

bool near(const Rgb& actual, const Rgb& expected, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return false;
    return true;
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

TEST(ConsoleEndToEnd, ProjectsThePatternAndALoadedProjectOnTheProjectorDisplay) {
    testing::TestDesktop desktop;  // 1920 x 1080 primary, 1280 x 720 projector to its right
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    const auto project_path =
        std::filesystem::temp_directory_path() / "lumivane_e2e_edited.lumivane";

    Observations seen;
    const ConsoleMemory* console = nullptr;        // the console's memory, once the program runs
    std::optional<Clock::time_point> quiet_until;  // while set, the script asks for no frames
    std::jthread wake_later;
    const auto click_outputs_button = [&](App& app) {
        return click_widget(app, *console,
                            app.run.outputs_active ? "Stop outputs" : "Start outputs");
    };
    const auto click_blackout_button = [&](App& app) {
        return click_widget(app, *console, "Blackout");
    };
    std::vector<Step> steps{
        {0.3, nullptr,
         [&](App& app, framework::Context&) {
             seen.startup_display = app.project.outputs.front().display;
             seen.startup_unsaved = app.unsaved();
             seen.startup_label = app.project_name();
             if (app.displays.displays.size() >= 2) {
                 seen.projector = app.displays.displays[1];
                 seen.projector_id = app.displays.displays[1].id;
             }
             seen.clicked_start = click_outputs_button(app);
             seen.start_clicked_at = Clock::now();
         }},
        // On a busy machine the first click can reach the console before its layout settles;
        // it is repeated until the outputs run.
        {0.0,
         [&](App& app) {
             if (app.run.outputs_active)
                 return true;
             if (Clock::now() - seen.start_clicked_at > std::chrono::seconds(2)) {
                 seen.clicked_start = click_outputs_button(app);
                 seen.start_clicked_at = Clock::now();
             }
             return false;
         },
         [](App&, framework::Context&) {}},
        {1.5, output_window_shown,
         [&](App& app, framework::Context&) {
             if (seen.projector)
                 seen.pattern_shot = grab_display(*seen.projector);
             save_console(app, "console_outputs_active", seen);
             seen.clicked_blackout = click_blackout_button(app);
         }},
        {0.6, [](App& app) { return app.run.blackout; },
         [&](App& app, framework::Context&) {
             seen.blackout_banner = std::string(banner_text(app.output_state()));
             seen.blackout_window_kept = output_window_shown(app);
             if (seen.projector)
                 seen.blackout_shot = grab_display(*seen.projector);
             Project edited = new_project();
             edited.outputs = {edited_output(seen.projector_id)};
             std::ofstream(project_path, std::ios::binary) << format_project(edited);
             // The outputs go on with its outputs, still blacked out until that is lifted.
             app.open_project_file(project_path);
             seen.edited_status = app.console.status;
             app.show_pattern(1);  // white field
             app.toggle_blackout();
         }},
        {1.5, output_window_shown,
         [&](App& app, framework::Context&) {
             if (seen.projector)
                 seen.edited_shot = grab_display(*seen.projector);
             seen.edited_title = testing_app::shown_title(app.console_window().value);
             seen.edited_wanted_title = app.window_title();
             seen.clicked_stop = click_outputs_button(app);  // now "Stop outputs"
             app.show_console_tab(ConsoleTab::Displays);
         }},
        {0.0, [](App& app) { return !app.run.outputs_active; }, [](App&, framework::Context&) {}},
        {0.6, nullptr,
         [&](App& app, framework::Context&) {
             seen.window_gone_after_stop = !output_window_shown(app);
             app.toggle_outputs();
         }},
        {0.5, output_window_shown,
         [&](App&, framework::Context&) {
             seen.unplugged = desktop.configure({"1920x1080+0+0*"});
             seen.unplugged_at = Clock::now();
         }},
        {0.0, [](App& app) { return !app.run.outputs_active; },
         [&](App& app, framework::Context&) {
             seen.unplug_stop_seconds =
                 std::chrono::duration<double>(Clock::now() - seen.unplugged_at).count();
             seen.unplug_status = app.console.status;
             seen.unplug_status_is_error = app.console.status_is_error;
         }},
        {0.6, nullptr,
         [&](App& app, framework::Context& context) {
             seen.window_gone_after_unplug = !output_window_shown(app);
             save_console(app, "console_displays", seen);
             // One click on the Settings tab and then no event at all: the program alone must
             // bring the picture up to date before it sleeps. A thread wakes the script later.
             seen.clicked_settings_tab = click_widget(app, *console, "Settings");
             quiet_until = Clock::now() + std::chrono::seconds(1);
             wake_later = std::jthread([waker = context.waker()] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                 waker.wake();
             });
         }},
        {0.0, [&](App&) { return !quiet_until; },
         [&](App& app, framework::Context&) {
             // What the screen shows now is the last picture presented before the quiet second.
             seen.settled_console = testing_app::grab_window(app.console_window().value);
             seen.settled_tab = app.console.console_tab;
             seen.tab_rects = console->widget_rects;
         }},
        {0.4, nullptr,
         [&](App& app, framework::Context&) {
             save_console(app, "console_settings", seen);
             app.show_console_tab(ConsoleTab::Info);
         }},
        {0.4, nullptr,
         [&](App& app, framework::Context&) {
             save_console(app, "console_info", seen);
             app.set_help_open(true);
         }},
        {0.4, nullptr,
         [&](App& app, framework::Context& context) {
             save_console(app, "console_help", seen);
             seen.finished = true;
             // The white field changed the show's source: back to the alignment pattern, the
             // project is as saved and closing asks nothing.
             app.show_pattern(0);
             context.send_close();
         }},
    };

    std::size_t next = 0;
    std::uint64_t frames = 0;
    const auto quiet = [&] {
        if (quiet_until && Clock::now() < *quiet_until)
            return true;
        quiet_until.reset();
        return false;
    };
    const Status ran = testing_app::run_steps(steps, next, seen.finished, frames, &console,
                                              std::chrono::seconds(40), std::nullopt, quiet);
    ASSERT_TRUE(ran) << ran.error();
    std::filesystem::remove(project_path);
    ASSERT_TRUE(seen.finished) << "the script stopped at step " << next;

    // Start-up: the first output on the non-primary display, nothing unsaved.
    ASSERT_TRUE(seen.projector);
    EXPECT_FALSE(seen.projector->primary);
    EXPECT_EQ(seen.startup_display, seen.projector_id);
    EXPECT_FALSE(seen.startup_unsaved);
    EXPECT_EQ(seen.startup_label, "Untitled");
    EXPECT_EQ(seen.edited_status, "Project opened");
    // The title bar names the opened project, the dash and all (not ASCII).
    EXPECT_EQ(seen.edited_title, seen.edited_wanted_title);
    EXPECT_TRUE(seen.edited_wanted_title.starts_with("lumivane_e2e_edited.lumivane") &&
                seen.edited_wanted_title.ends_with(" \u2014 Lumivane"))
        << seen.edited_wanted_title;
    EXPECT_TRUE(seen.clicked_start);
    EXPECT_TRUE(seen.clicked_stop);

    // The alignment pattern through the identity mesh is the pattern scaled to the display. Points
    // are taken where the pattern is uniform around the sampled texel, so filtering cannot matter.
    ASSERT_TRUE(seen.pattern_shot);
    const Image pattern = generate_pattern(0);
    const auto texel = [&](int x, int y) {
        const std::size_t i = 4 * (static_cast<std::size_t>(y) * pattern.width + x);
        return Rgb{pattern.pixels[i], pattern.pixels[i + 1], pattern.pixels[i + 2]};
    };
    int compared = 0;
    const Screenshot& shot = *seen.pattern_shot;
    for (int y = 20; y < shot.height; y += 45) {
        for (int x = 20; x < shot.width; x += 45) {
            const int tx = static_cast<int>((x + 0.5) * pattern.width / shot.width);
            const int ty = static_cast<int>((y + 0.5) * pattern.height / shot.height);
            const Rgb expected = texel(tx, ty);
            bool uniform = true;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx)
                    uniform = uniform && texel(std::clamp(tx + dx, 0, 1599),
                                               std::clamp(ty + dy, 0, 899)) == expected;
            if (!uniform)
                continue;
            ++compared;
            EXPECT_TRUE(near(shot.at(x, y), expected, 2))
                << "at (" << x << ", " << y << "): " << text(shot.at(x, y)) << " expected "
                << text(expected);
        }
    }
    EXPECT_GT(compared, 200);

    // Blackout keeps the window and paints it black.
    EXPECT_TRUE(seen.clicked_blackout);
    EXPECT_EQ(seen.blackout_banner, "BLACKOUT");
    EXPECT_TRUE(seen.blackout_window_kept);
    ASSERT_TRUE(seen.blackout_shot);
    for (int y = 10; y < seen.blackout_shot->height; y += 97)
        for (int x = 10; x < seen.blackout_shot->width; x += 97)
            EXPECT_EQ(seen.blackout_shot->at(x, y), (Rgb{0, 0, 0}))
                << "at (" << x << ", " << y << ")";

    // The loaded project: warped corner, curved fade and mask against the per-pixel oracle.
    ASSERT_TRUE(seen.edited_shot);
    const Screenshot& edited = *seen.edited_shot;
    const Output output = edited_output(seen.projector_id);
    Settings settings;
    settings.crop = output.crop;
    settings.edges = output.edges;
    settings.curve = output.curve;
    settings.encode_srgb = 1.0f;
    const auto oracle = [&](float u, float v, float coverage) {
        const float blend = blend_map_value(*output.blend_map, {u, v});
        const LinearRgb c =
            shade(settings, {u, v}, LinearRgba{1.0f, 1.0f, 1.0f, 1.0f}, coverage, blend);
        return Rgb{static_cast<int>(std::lround(c.r * 255)),
                   static_cast<int>(std::lround(c.g * 255)),
                   static_cast<int>(std::lround(c.b * 255))};
    };
    struct Point {
        const char* what;
        float u, v;
        float coverage;
        bool inside_mesh;
    };
    const std::vector<Point> points{
        {"outside the pulled-in corner", 0.03f, 0.03f, 1.0f, false},
        {"inside the left fade", 0.12f, 0.75f, 1.0f, true},
        {"fade edge", 0.27f, 0.8f, 1.0f, true},
        {"full light", 0.5f, 0.75f, 1.0f, true},
        {"masked", 0.9f, 0.75f, 0.0f, true},
        {"in the blend map's hole", 0.75f, 0.72f, 1.0f, true},
        {"on the blend map's ramp", 0.6f, 0.3f, 1.0f, true},
        {"at the edge of the blend map's hole", 0.66f, 0.6f, 1.0f, true},
    };
    for (const Point& p : points) {
        const int x = static_cast<int>(p.u * edited.width);
        const int y = static_cast<int>(p.v * edited.height);
        const float u = (x + 0.5f) / edited.width;
        const float v = (y + 0.5f) / edited.height;
        const Rgb expected = p.inside_mesh ? oracle(u, v, p.coverage) : Rgb{0, 0, 0};
        EXPECT_TRUE(near(edited.at(x, y), expected, 3))
            << p.what << ": " << text(edited.at(x, y)) << " expected " << text(expected);
    }

    // Stopping the outputs closes the window.
    EXPECT_TRUE(seen.window_gone_after_stop);

    // Unplugging the projector's display stops the outputs within about a second of display ticks.
    EXPECT_TRUE(seen.unplugged);
    EXPECT_GE(seen.unplug_stop_seconds, 0.0);
    EXPECT_LT(seen.unplug_stop_seconds, 2.5);
    EXPECT_EQ(seen.unplug_status, "Outputs stopped. Assign an available display to Projector 1.");
    EXPECT_TRUE(seen.unplug_status_is_error);
    EXPECT_TRUE(seen.window_gone_after_unplug);

    // A click on a tab alone shows the new tab highlighted: the picture settled without more
    // events.
    EXPECT_TRUE(seen.clicked_settings_tab);
    EXPECT_EQ(seen.settled_tab, ConsoleTab::Settings);
    ASSERT_TRUE(seen.settled_console);
    const auto tab_fill = [&](const char* label) {
        const WidgetRect& tab = seen.tab_rects.at(label);
        return seen.settled_console->at(static_cast<int>(tab.min.x) + 4,
                                        static_cast<int>((tab.min.y + tab.max.y) / 2));
    };
    EXPECT_EQ(tab_fill("Settings"), rgb(FAINT_BACKGROUND));
    EXPECT_EQ(tab_fill("Displays"), rgb(RAISED_FILL));
    testing_app::save_png(*seen.settled_console, LUMIVANE_SCREENSHOT_DIR,
                          "console_settings_tab_clicked");

    // The console screenshots are kept for a person to look at.
    EXPECT_EQ(seen.console_shots.size(), 5u);
    testing_app::save_png(shot, LUMIVANE_SCREENSHOT_DIR, "projector_pattern");
    testing_app::save_png(edited, LUMIVANE_SCREENSHOT_DIR, "projector_edited");
}

// Rows of text (any bright pixel) in the columns [left, right) between top and bottom, as
// [first row, last row] pairs from the top.
std::vector<std::pair<int, int>> text_rows(const Screenshot& shot, int left, int right, int top,
                                           int bottom) {
    std::vector<std::pair<int, int>> rows;
    bool inside = false;
    for (int y = top; y < bottom; ++y) {
        bool bright = false;
        for (int x = left; x < right && !bright; ++x) {
            const Rgb c = shot.at(x, y);
            bright = std::max({c[0], c[1], c[2]}) >= 140;
        }
        if (bright && !inside)
            rows.push_back({y, y});
        if (bright)
            rows.back().second = y;
        inside = bright;
    }
    return rows;
}

// Rows between top and bottom drawn almost wholly (90 %) in `colour` across [left, right).
std::vector<int> rule_rows(const Screenshot& shot, int left, int right, int top, int bottom,
                           const Rgb& colour) {
    std::vector<int> rows;
    for (int y = top; y < bottom; ++y) {
        int matching = 0;
        for (int x = left; x < right; ++x)
            matching += shot.at(x, y) == colour ? 1 : 0;
        if (matching * 10 >= (right - left) * 9)
            rows.push_back(y);
    }
    return rows;
}

// The layout of a menu's first four entries (Open, Save, Save as, and the first after the
// separator) in a screenshot: the tops of the entries' text relative to the first, and the rows of
// the separator relative to the first top.
struct MenuLayout {
    std::vector<int> entry_tops;
    std::vector<int> separator_rows;
    bool operator==(const MenuLayout&) const = default;
};

MenuLayout menu_layout(const Screenshot& shot, int left, int top) {
    const int text_left = left + 8;
    const int text_right = left + 90;
    // Only the first letters (O, S, S, I: capitals without ascenders above them) mark the tops.
    auto rows = text_rows(shot, left + 2, left + 16, top, top + 160);
    MenuLayout layout;
    if (rows.size() < 4)
        return layout;
    rows.resize(4);
    for (const auto& row : rows)
        layout.entry_tops.push_back(row.first - rows[0].first);
    for (const int y : rule_rows(shot, text_left, text_right, rows[2].second + 1, rows[3].first,
                                 rgb(STATUS_RULE)))
        layout.separator_rows.push_back(y - rows[0].first);
    return layout;
}

// Looks the console's widgets over in the real program: the outline of a button in each state, the
// File menu and the Load/Save popup entry by entry, and the rate combo box with its whole text.
TEST(ConsoleEndToEnd, OutlinesMenusAndComboBoxesLookAsTheThemeAsks) {
    testing::TestDesktop desktop;
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);

    const ConsoleMemory* console = nullptr;
    std::map<std::string, WidgetRect> rects;
    std::map<std::string, Screenshot> shots;
    std::string accent;
    bool finished = false;
    const auto shoot = [&](App& app, const std::string& name) {
        if (auto shot = testing_app::grab_window(app.console_window().value)) {
            testing_app::save_png(*shot, LUMIVANE_SCREENSHOT_DIR, "widgets_" + name);
            shots.emplace(name, std::move(*shot));
        }
    };
    const auto pointer_to = [&](App& app, float x, float y) {
        return xdotool("mousemove --window " + std::to_string(app.console_window().value) + " " +
                       std::to_string(static_cast<int>(x)) + " " +
                       std::to_string(static_cast<int>(y)));
    };
    const auto centre = [](const WidgetRect& r) {
        return ImVec2{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    };
    const ImVec2 away{600.0f, 140.0f};  // the empty top of the display map
    std::vector<Step> steps{
        {0.5, nullptr, [&](App& app, framework::Context&) { pointer_to(app, away.x, away.y); }},
        {0.5, nullptr,
         [&](App& app, framework::Context&) {
             rects = console->widget_rects;
             accent =
                 app.alignment.alignment_active ? "Esc  Exit alignment" : "Configure alignment";
             shoot(app, "idle");
             const ImVec2 c = centre(rects.at(accent));
             pointer_to(app, c.x, c.y);
         }},
        {0.5, nullptr,
         [&](App& app, framework::Context&) {
             shoot(app, "hovered");
             xdotool("mousedown 1");
         }},
        {0.5, nullptr,
         [&](App& app, framework::Context&) {
             shoot(app, "pressed");
             // Released away from the button: nothing is clicked.
             pointer_to(app, away.x, away.y);
             xdotool("mouseup 1");
         }},
        {0.4, nullptr,
         [&](App& app, framework::Context&) {
             const ImVec2 c = centre(rects.at("File"));
             testing_app::click_window(app.console_window().value, static_cast<int>(c.x),
                                       static_cast<int>(c.y));
         }},
        {0.6, nullptr,
         [&](App& app, framework::Context&) {
             shoot(app, "file_menu");
             testing_app::click_window(app.console_window().value, static_cast<int>(away.x),
                                       static_cast<int>(away.y));
         }},
        {0.4, nullptr,
         [&](App& app, framework::Context&) {
             const ImVec2 c = centre(rects.at("Load/Save"));
             testing_app::click_window(app.console_window().value, static_cast<int>(c.x),
                                       static_cast<int>(c.y));
         }},
        {0.6, nullptr,
         [&](App& app, framework::Context&) {
             shoot(app, "load_save_popup");
             testing_app::click_window(app.console_window().value, static_cast<int>(away.x),
                                       static_cast<int>(away.y));
             app.set_source_kind(SourceKind::DesktopCapture);
             app.show_console_tab(ConsoleTab::Settings);
         }},
        {0.6, [&](App&) { return console->widget_rects.contains("fps"); },
         [&](App& app, framework::Context& context) {
             rects = console->widget_rects;
             shoot(app, "settings");
             finished = true;
             // Back to the source the project was saved with, so closing asks nothing.
             app.set_source_kind(SourceKind::CalibrationImage);
             app.show_pattern(0);
             context.send_close();
         }},
    };

    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran =
        testing_app::run_steps(steps, next, finished, frames, &console, std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "the script stopped at step " << next;

    // The accent button's left edge (a whole point from the panel's margin) in each state.
    const WidgetRect& button = rects.at(accent);
    const int edge_x = static_cast<int>(button.min.x);
    const int edge_y = static_cast<int>(centre(button).y);
    const std::vector<std::pair<std::string, ImU32>> outlines{{"idle", widget::OUTLINE_INACTIVE},
                                                              {"hovered", widget::OUTLINE_HOVERED},
                                                              {"pressed", widget::OUTLINE_ACTIVE}};
    for (const auto& [state, expected] : outlines) {
        const Rgb seen = shots.at(state).at(edge_x, edge_y);
        EXPECT_TRUE(near(seen, rgb(expected), 3))
            << state << ": " << text(seen) << " expected " << text(rgb(expected));
    }

    // The Load/Save popup lays its entries out exactly as the File menu: a row pitch of the
    // console's spacing, and a one-pixel separator that adds its band and no more.
    const WidgetRect& file = rects.at("File");
    const WidgetRect& load_save = rects.at("Load/Save");
    const MenuLayout file_menu = menu_layout(shots.at("file_menu"), static_cast<int>(file.min.x),
                                             static_cast<int>(MENU_BAR_HEIGHT) + 1);
    const MenuLayout popup =
        menu_layout(shots.at("load_save_popup"), static_cast<int>(load_save.min.x),
                    static_cast<int>(load_save.max.y) + 1);
    const int pitch = static_cast<int>(BODY_TEXT_SIZE + CONSOLE_ITEM_SPACING.y);
    const int band = static_cast<int>(SEPARATOR_BAND);
    const std::vector<int> expected_tops{0, pitch, 2 * pitch, 3 * pitch + band};
    ASSERT_EQ(file_menu.entry_tops.size(), expected_tops.size());
    for (std::size_t i = 0; i < expected_tops.size();
         ++i)  // rounded capitals may overshoot a pixel
        EXPECT_NEAR(file_menu.entry_tops[i], expected_tops[i], 1) << "entry " << i;
    EXPECT_EQ(file_menu.separator_rows.size(), 1u) << "a one-pixel rule";
    EXPECT_EQ(popup.entry_tops, file_menu.entry_tops);
    EXPECT_EQ(popup.separator_rows, file_menu.separator_rows);

    // The rate combo box shows its whole text: the text ends clear of the arrow button.
    const WidgetRect& fps = rects.at("fps");
    const Screenshot& settings = shots.at("settings");
    const int arrow_left = static_cast<int>(fps.max.x - (fps.max.y - fps.min.y));
    int last_text_column = -1;
    for (int x = static_cast<int>(fps.min.x); x < arrow_left; ++x)
        for (int y = static_cast<int>(fps.min.y) + 3; y < static_cast<int>(fps.max.y) - 3; ++y)
            if (std::max({settings.at(x, y)[0], settings.at(x, y)[1], settings.at(x, y)[2]}) >= 140)
                last_text_column = x;
    EXPECT_GT(last_text_column, static_cast<int>(fps.min.x));
    EXPECT_LE(last_text_column, arrow_left - 4) << "the text runs into the arrow button: clipped";
}

}  // namespace
}  // namespace lumivane
