// Alignment mode in the whole program on a private three-display desktop, driven by real key and
// pointer events: F3, a drag of the centre control point on the projector compared with the
// per-pixel oracle, N, a click on the other projector, a Ctrl+Right nudge, Esc and F9, and
// screenshots of the floating window on each page for a person to look at. Then the floating
// window as an operator uses it: every page tab and view toggle clicked, the projector chooser
// opened and closed with Esc, the alignment keys pressed on every page, and the order in which Esc
// closes things, each checked in the program and on the screen. Last, P shows each projector's
// number and name on its display.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../platform/test_desktop.h"
#include "console/console.h"
#include "console/create_app.h"
#include "editor/canvas.h"
#include "project/mesh.h"
#include "render/pattern.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

using Rgb = std::array<int, 3>;
using testing_app::run_steps;
using testing_app::Screenshot;
using testing_app::Step;

// The title of an output's window of the given kind, as the steps look it up: e.g. kind
// "Alignment", output id 2 and process 4242 give "Lumivane Alignment 2 (4242)".
std::string window_title(App& app, const char* kind, std::size_t output) {
    return "Lumivane " + std::string(kind) + " " + std::to_string(app.project.outputs[output].id) +
           " (" + std::to_string(app.desktop().process_id()) + ")";
}

// The raw handle of the program's own window with that title; nothing while no such window exists.
std::optional<std::uint64_t> window_id(App& app, const std::string& title) {
    const auto found = app.desktop().find_own_window(title);
    if (!found)
        return std::nullopt;
    return found->value;
}

// Real input through the X server's test extension.
// Real key input through the X server's test extension (pointer events go to the window as the X
// server delivers them, see screen_grab.h); bounded, since activating a window waits for
// the window manager.
bool xdotool(const std::string& arguments) {
    // The shell runs xdotool under a five-second timeout with all output discarded; true only on
    // exit status zero, so a timeout counts as failure.
    return std::system(("timeout 5 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// For input that needs frames in between (a double-click, a click with a key held): the program
// keeps running while xdotool works.
void xdotool_while_running(const std::string& arguments) {
    (void)std::system(("(timeout 5 xdotool " + arguments + " >/dev/null 2>&1 &)").c_str());
}

// Activates the titled window and waits for it (--sync) before typing, and --clearmodifiers lifts
// held modifiers during the keys; false when the window is not found or xdotool fails.
bool key_in(App& app, const std::string& title, const std::string& keys) {
    const auto id = window_id(app, title);
    return id && xdotool("windowactivate --sync " + std::to_string(*id) + " key --clearmodifiers " +
                         keys);
}

// What the steps of the first test record while the program runs; the assertions read it only
// after run_steps returns. The selections start at 99, no index of the two outputs, so a step that
// never ran fails its equality check.
struct Observations {
    std::optional<DisplayInfo> first;
    std::optional<DisplayInfo> second;
    bool entered = false;
    Vec2 centre_before;
    Vec2 centre_after;
    std::optional<Mesh> moved_mesh;
    std::optional<Screenshot> dragged_shot;
    std::size_t selected_after_click = 99;
    std::size_t selected_after_n = 99;
    Vec2 point_before_nudge;
    Vec2 point_after_nudge;
    std::vector<std::string> page_shots;
    bool left_with_esc = false;
    bool output_windows_back = false;
    bool stopped_with_f9 = false;
    bool finished = false;
};

TEST(AlignmentEndToEnd, AlignsOnTheProjectorsWithRealKeysAndPointer) {
    // Three displays side by side; the projectors are displays[1] and displays[2], and the drag's
    // expected numbers assume displays[1] is the 1280 x 720 one.
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0", "1024x768+3200+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    Observations seen;
    // Start of the drag relative to the first projector's top-left corner, set once alignment is
    // entered: {640, 360} on 1280 x 720.
    std::array<int, 2> drag_from{};

    const auto floating = [](App&) { return std::string(FLOATING_WINDOW_TITLE); };
    // True only when the program's window of that title exists and its rectangle equals the whole
    // display's, that is, it covers exactly that display.
    const auto placed = [](App& app, const std::string& title, const DisplayInfo& display) {
        const auto id = app.desktop().find_own_window(title);
        if (!id)
            return false;
        const auto rect = app.desktop().window_rect(*id);
        return rect && rect.value() == display.rect();
    };
    // The script, in order: a wait, a condition (null where none is needed) and an action per
    // step.
    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 3; },
         [&](App& app) {
             seen.first = app.displays.displays[1];
             seen.second = app.displays.displays[2];
             // A second output on the third display beside the first; outputs are then opened and
             // F3, typed in the console, enters alignment mode.
             Output second = new_output(2);
             second.display = seen.second->id;
             app.project.outputs.push_back(second);
             app.toggle_outputs();
             xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                     " key F3");
         }},
        {0.0,
         [&](App& app) {
             // The drag starts only once alignment is active, both alignment windows cover their
             // displays and the floating window exists.
             return app.alignment.alignment_active &&
                    placed(app, window_title(app, "Alignment", 0), *seen.first) &&
                    placed(app, window_title(app, "Alignment", 1), *seen.second) &&
                    window_id(app, floating(app)).has_value();
         },
         [&](App& app) {
             seen.entered = true;
             // With a 3 x 3 grid, point 4 is row 1, column 1: the centre.
             seen.centre_before = app.project.outputs[0].mesh.points[4].position;
             // The centre control point sits in the middle of the first projector.
             drag_from = {seen.first->width / 2, seen.first->height / 2};
             // Real pointer events, as the operator's mouse makes them, on a window without focus.
             xdotool("mousemove --sync " + std::to_string(seen.first->left + drag_from[0]) + " " +
                     std::to_string(seen.first->top + drag_from[1]) + " sleep 0.3 mousedown 1");
         }},
        {0.3, nullptr,
         [&](App&) {
             // The pointer moves in two steps with the button held, 20 x 5 then 100 x 20 pixels
             // from the start, so the program sees positions in between; the expected move is the
             // final 100 x 20.
             xdotool("mousemove " + std::to_string(seen.first->left + drag_from[0] + 20) + " " +
                     std::to_string(seen.first->top + drag_from[1] + 5));
         }},
        {0.3, nullptr,
         [&](App&) {
             xdotool("mousemove " + std::to_string(seen.first->left + drag_from[0] + 100) + " " +
                     std::to_string(seen.first->top + drag_from[1] + 20));
         }},
        {0.3, nullptr, [&](App&) { xdotool("mouseup 1"); }},
        {0.8, [](App& app) { return !app.alignment.editor.drag; },
         [&](App& app) {
             // Read once the editor's drag has ended, together with a grab of the whole first
             // projector display for the oracle below.
             seen.centre_after = app.project.outputs[0].mesh.points[4].position;
             seen.moved_mesh = app.project.outputs[0].mesh;
             seen.dragged_shot = testing_app::grab_screen(seen.first->left, seen.first->top,
                                                          seen.first->width, seen.first->height);
             // A real primary click anywhere in the second projector's window selects it.
             xdotool("mousemove --sync " + std::to_string(seen.second->left + 200) + " " +
                     std::to_string(seen.second->top + 600) + " click 1");
         }},
        {0.6, nullptr,
         [&](App& app) {
             // Expected to be 1 after the click on the second projector.
             seen.selected_after_click = app.alignment.selected_output;
             key_in(app, floating(app), "n");
         }},
        {0.6, nullptr,
         [&](App& app) {
             // After N, which wraps to output 0; its first point is recorded before and after the
             // Ctrl+Right nudge.
             seen.selected_after_n = app.alignment.selected_output;
             seen.point_before_nudge =
                 app.project.outputs[seen.selected_after_n].mesh.points[0].position;
             key_in(app, floating(app), "ctrl+Right");
         }},
        {0.6, nullptr,
         [&](App& app) {
             seen.point_after_nudge =
                 app.project.outputs[seen.selected_after_n].mesh.points[0].position;
         }},
    };
    // One screenshot of the floating window per page, the page set straight in the editor state;
    // only saved names are counted, so a failed grab lowers the count checked below.
    for (const EditorPage page :
         {EditorPage::Geometry, EditorPage::Blending, EditorPage::Masking}) {
        steps.push_back(
            {0.1, nullptr, [page](App& app) { set_editor_page(app.alignment.editor, page); }});
        steps.push_back(
            {0.6, nullptr, [&, page](App& app) {
                 const auto id = app.desktop().find_own_window(std::string(FLOATING_WINDOW_TITLE));
                 if (!id)
                     return;
                 const auto shot = testing_app::grab_window(id->value);
                 const std::string name = "floating_" + std::string(mode_name(page));
                 if (shot && testing_app::save_png(*shot, LUMIVANE_SCREENSHOT_DIR, name))
                     seen.page_shots.push_back(name);
             }});
    }
    // Then Esc leaves alignment, the output windows must again cover their displays, F9 in the
    // console stops the outputs, and the script ends.
    steps.push_back({0.1, nullptr, [&](App& app) { key_in(app, floating(app), "Escape"); }});
    steps.push_back({0.0, [](App& app) { return !app.alignment.alignment_active; },
                     [&](App&) { seen.left_with_esc = true; }});
    steps.push_back({0.0,
                     [&](App& app) {
                         return placed(app, window_title(app, "Output", 0), *seen.first) &&
                                placed(app, window_title(app, "Output", 1), *seen.second);
                     },
                     [&](App& app) {
                         seen.output_windows_back = true;
                         xdotool("windowactivate --sync " +
                                 std::to_string(app.console_window().value) +
                                 " key --clearmodifiers F9");
                     }});
    steps.push_back({0.0, [](App& app) { return !app.run.outputs_active; },
                     [&](App&) { seen.stopped_with_f9 = true; }});
    steps.push_back({0.3, nullptr, [&](App&) { seen.finished = true; }});

    // next ends as the index of the step reached, which the failure messages report.
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = run_steps(steps, next, seen.finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    // Without alignment mode nothing below was observed, so the test stops here.
    ASSERT_TRUE(seen.entered) << "the script stopped at step " << next;

    // The drag moved the centre point by the pointer's travel over the 1280 x 720 projector.
    EXPECT_NEAR(seen.centre_after.x - seen.centre_before.x, 100.0f / 1280.0f, 1.5f / 1280.0f);
    // In normalised units 100 / 1280 = 0.078125 and 20 / 720 ≈ 0.0278; both checks allow 1.5
    // pixels either way.
    EXPECT_NEAR(seen.centre_after.y - seen.centre_before.y, 20.0f / 720.0f, 1.5f / 720.0f);

    // The projector shows the alignment pattern through the moved mesh: each sampled pixel is the
    // pattern's texel at the uv the moved mesh maps it to, where the pattern is uniform around it
    // and no handle lies near.
    ASSERT_TRUE(seen.dragged_shot && seen.moved_mesh);
    const Screenshot& shot = *seen.dragged_shot;
    const Image pattern = generate_pattern(0);
    // Reads a pattern pixel with coordinates clamped to the image, so neighbours past the edge
    // repeat the border; each pixel is 4 bytes and the first three are compared.
    const auto texel = [&](int x, int y) {
        const std::size_t i =
            4 *
            (static_cast<std::size_t>(std::clamp(y, 0, int(pattern.height) - 1)) * pattern.width +
             std::clamp(x, 0, int(pattern.width) - 1));
        return Rgb{pattern.pixels[i], pattern.pixels[i + 1], pattern.pixels[i + 2]};
    };
    int compared = 0;
    int differs_from_identity = 0;
    // Samples every 31 pixels from 13: on 1280 x 720 that is 41 columns (13 to 1253) by 23 rows
    // (13 to 695), 943 samples before any is skipped.
    for (int y = 13; y < shot.height; y += 31) {
        for (int x = 13; x < shot.width; x += 31) {
            // The sample's pixel centre in normalised display coordinates, e.g. x = 13 gives 13.5
            // / 1280 ≈ 0.0105.
            const Vec2 p{(x + 0.5f) / shot.width, (y + 0.5f) / shot.height};
            // Handles are drawn this far around their centres, kept that far inside the display.
            const float reach = handle_inset({float(shot.width), float(shot.height)}, true);
            // A handle's drawn position in pixels: its place on the display, held at least reach
            // from each edge.
            const auto drawn = [&](float at, int size) {
                return std::clamp(at * float(size), reach, float(size) - reach);
            };
            // A sample is skipped when it lies within reach + 2 pixels of any drawn handle on both
            // axes.
            bool near_handle = false;
            for (const auto& point : seen.moved_mesh->points)
                near_handle =
                    near_handle ||
                    (std::abs(drawn(point.position.x, shot.width) - float(x)) < reach + 2.0f &&
                     std::abs(drawn(point.position.y, shot.height) - float(y)) < reach + 2.0f);
            // The pattern uv the moved mesh maps the sample to; samples the mesh gives none for
            // are skipped.
            const auto uv = locate(*seen.moved_mesh, p, Space::Position);
            if (near_handle || !uv)
                continue;
            const int tx = static_cast<int>(uv->x * pattern.width);
            const int ty = static_cast<int>(uv->y * pattern.height);
            const Rgb expected = texel(tx, ty);
            // The expected colour must hold over the 9 x 9 texels around the mapped one, so a
            // slight difference in where renderer and oracle sample cannot change it.
            bool uniform = true;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx)
                    uniform = uniform && texel(tx + dx, ty + dy) == expected;
            if (!uniform)
                continue;
            ++compared;
            // The texel the sample would show without any warp, for counting samples where the
            // warp changes the expected colour.
            const Rgb identity = texel(int(p.x * pattern.width), int(p.y * pattern.height));
            if (identity != expected)
                ++differs_from_identity;
            const Rgb actual = shot.at(x, y);
            bool close = true;
            // Each channel may differ by at most 3 from the oracle.
            for (int c = 0; c < 3; ++c)
                close = close && std::abs(actual[c] - expected[c]) <= 3;
            EXPECT_TRUE(close) << "at (" << x << ", " << y << "): (" << actual[0] << ", "
                               << actual[1] << ", " << actual[2] << ") expected (" << expected[0]
                               << ", " << expected[1] << ", " << expected[2] << ")";
        }
    }
    // Of the 943 samples, more than 200 must survive the handle, mesh and uniformity filters.
    EXPECT_GT(compared, 200);
    EXPECT_GT(differs_from_identity, 5);  // the comparison sees the move
    testing_app::save_png(shot, LUMIVANE_SCREENSHOT_DIR, "alignment_projector_dragged");

    EXPECT_EQ(seen.selected_after_click, 1u);
    EXPECT_EQ(seen.selected_after_n, 0u);  // N wraps to the first projector
    // The nudge moves one pixel of the 1280-wide projector, 1 / 1280 ≈ 0.00078, along x only.
    EXPECT_NEAR(seen.point_after_nudge.x - seen.point_before_nudge.x, 1.0f / 1280.0f, 1e-5f);
    EXPECT_EQ(seen.point_after_nudge.y, seen.point_before_nudge.y);
    EXPECT_EQ(seen.page_shots.size(), 3u);
    EXPECT_TRUE(seen.left_with_esc);
    EXPECT_TRUE(seen.output_windows_back);
    EXPECT_TRUE(seen.stopped_with_f9);
    EXPECT_TRUE(seen.finished) << "the script stopped at step " << next;
}

// ---------------------------------------------------------------------------------------------
// The floating window, row by row

// One operator action in the floating window and what it must do: `check` on the program, and,
// when `widget` is named, a visible change of that widget on the screen.
struct Row {
    // Names the row in failure messages.
    std::string what;
    std::function<void(App&)> act;
    std::function<bool(App&)> check;
    // Key of the widget in the console's remembered floating_rects; empty when only `check` is
    // run.
    std::string widget;
};

// A pixel is amber when each channel lies within 39 of (255, 184, 70).
constexpr int AMBER_TOLERANCE = 40;

// Scans every pixel and stops at the first amber one; an empty shot has none.
bool amber_in(const Screenshot& shot) {
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const Rgb c = shot.at(x, y);
            if (std::abs(c[0] - 255) < AMBER_TOLERANCE && std::abs(c[1] - 184) < AMBER_TOLERANCE &&
                std::abs(c[2] - 70) < AMBER_TOLERANCE)
                return true;
        }
    return false;
}

// Shots of different sizes count as wholly different: every pixel of `a`, e.g. 40 for a 10 x 4
// shot against a 10 x 5 one.
int differing_pixels(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height)
        return a.width * a.height;
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            count += a.at(x, y) != b.at(x, y) ? 1 : 0;
    return count;
}

TEST(FloatingWindowEndToEnd, EveryTabToggleAndKeyActsWithRealInput) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0", "1024x768+3200+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    // Set by run_steps through &memory below; null until then, which the second step's condition
    // waits out.
    const ConsoleMemory* memory = nullptr;
    const std::string floating(FLOATING_WINDOW_TITLE);

    const auto floating_id = [&](App& app) { return window_id(app, floating); };
    // A widget's rectangle as the console last remembered it, relative to the floating window's
    // client area as click and shot_of use it; nothing for a name not present.
    const auto rect_of = [&](const std::string& name) -> std::optional<WidgetRect> {
        const auto found = memory->floating_rects.find(name);
        if (found == memory->floating_rects.end())
            return std::nullopt;
        return found->second;
    };
    // Real pointer input at the middle of a remembered widget; the pointer then rests on the top
    // bar, so what the widget shows afterwards is its state, not its hover.
    const auto click = [&](App& app, const std::string& name, const std::string& how = "click 1",
                           bool while_running = false) {
        const auto id = floating_id(app);
        const auto rect = rect_of(name);
        if (!id || !rect)
            return;
        const std::string window = " --window " + std::to_string(*id) + " ";
        // mousemove --window takes coordinates inside that window; the centre is truncated to
        // whole pixels.
        const std::string input = "mousemove" + window + "--sync " +
                                  std::to_string(int((rect->min.x + rect->max.x) / 2)) + " " +
                                  std::to_string(int((rect->min.y + rect->max.y) / 2)) +
                                  (while_running ? " " : " sleep 0.1 ") + how;
        if (while_running)
            xdotool_while_running(input);
        else
            xdotool(input);
    };
    // Moves the pointer to (300, 8) of the floating window after each action.
    const auto rest_pointer = [&](App& app) {
        if (const auto id = floating_id(app))
            xdotool("mousemove --window " + std::to_string(*id) + " 300 8");
    };
    // Nothing when the window, its client area or the widget is unknown, or when the widget
    // reaches outside the client area.
    const auto shot_of = [&](App& app, const std::string& name) -> std::optional<Screenshot> {
        const auto id = floating_id(app);
        const auto rect = rect_of(name);
        if (!id || !rect)
            return std::nullopt;
        const auto area = testing_app::client_area(*id);
        // Only what lies inside the window can be seen (and grabbed).
        if (!area || rect->min.x < 0.0f || rect->min.y < 0.0f || rect->max.x > float(area->width) ||
            rect->max.y > float(area->height))
            return std::nullopt;
        // The grab is in screen pixels: the client area's origin plus the widget's offset,
        // truncated.
        return testing_app::grab_screen(area->left + int(rect->min.x), area->top + int(rect->min.y),
                                        int(rect->max.x - rect->min.x),
                                        int(rect->max.y - rect->min.y));
    };
    const auto keys = [&](App& app, const std::string& pressed) { key_in(app, floating, pressed); };
    // A plain function pointer, so page_is and the nudge rows can copy it into lambdas kept in
    // rows long after this line.
    EditorState& (*editor)(App&) = [](App& app) -> EditorState& { return app.alignment.editor; };
    // Makes the check that the editor is on the given page.
    const auto page_is = [editor](EditorPage mode) {
        return [editor, mode](App& app) { return editor(app).editor_page == mode; };
    };
    // Shared by every select_next row: its act stores the selection, its check only asks that it
    // changed, whichever output comes next.
    std::size_t selected_before = 0;
    const auto select_next = [&](const std::string& key, const std::string& page) {
        return Row{key + " on the " + page + " page",
                   [&, key](App& app) {
                       selected_before = app.alignment.selected_output;
                       keys(app, key);
                   },
                   [&](App& app) { return app.alignment.selected_output != selected_before; }, ""};
    };

    // Run in this order, each row starting from the state the previous one left (the page, the
    // axis, the selected output).
    std::vector<Row> rows;
    // Page tabs; the current one is drawn amber.
    for (const char* page : {"Blending", "Masking", "Geometry"})
        rows.push_back(
            {std::string("the ") + page + " tab",
             [&, page](App& app) { click(app, std::string("page ") + page); },
             [page](App& app) { return mode_name(app.alignment.editor.editor_page) == page; },
             std::string("page ") + page});
    // Help is checked in the program only; the row after closes it directly rather than through
    // input.
    rows.push_back({"the Help tab", [&](App& app) { click(app, "page Help"); },
                    [](App& app) { return app.console.help_open; }, ""});
    rows.push_back({"closing help", [](App& app) { app.set_help_open(false); },
                    [](App& app) { return !app.console.help_open; }, ""});
    // Each view toggle off and on again.
    const std::vector<std::pair<std::string, std::function<bool(App&)>>> toggles{
        {"Warping", [](App& app) { return app.alignment.editor.show_warping; }},
        {"Output",
         [](App& app) { return app.project.outputs[app.alignment.selected_output].enabled; }},
        {"Blending", [](App& app) { return app.alignment.editor.show_blending; }},
        {"Control points", [](App& app) { return app.alignment.editor.show_control_points; }},
        {"Control lines", [](App& app) { return app.alignment.editor.show_control_lines; }},
        {"Identify projectors", [](App& app) { return app.alignment.editor.identify_projectors; }},
    };
    // Each toggle twice: the first row expects it flipped, the second flips it back.
    for (const auto& [label, value] : toggles) {
        for (const bool again : {false, true}) {
            // Shared between one row's act and check, which are copied into steps separately; act
            // stores the value the click must produce.
            auto flipped = std::make_shared<bool>(false);
            rows.push_back({"the " + label + " toggle" + (again ? " again" : ""),
                            [&, label, value, flipped](App& app) {
                                *flipped = !value(app);
                                click(app, "toggle " + label);
                            },
                            [value, flipped](App& app) { return value(app) == *flipped; },
                            "toggle " + label});
        }
    }
    // Every combo box opens, Esc closes only its list, and the very next click acts.
    for (const char* combo : {"calibration projector"}) {
        rows.push_back({std::string("opening ") + combo,
                        [&, combo](App& app) { click(app, combo); },
                        [](App& app) { return app.alignment.alignment_active; }, combo});
        // Esc here must go to the open list; had it reached alignment mode, alignment_active would
        // be false.
        rows.push_back({std::string("Esc on the open ") + combo + " list",
                        [&](App& app) { keys(app, "Escape"); },
                        [](App& app) { return app.alignment.alignment_active; }, ""});
        rows.push_back({std::string("the Blending tab right after closing ") + combo,
                        [&](App& app) { click(app, "page Blending"); },
                        page_is(EditorPage::Blending), ""});
        rows.push_back({"back to Geometry", [&](App& app) { click(app, "page Geometry"); },
                        page_is(EditorPage::Geometry), ""});
    }
    // The alignment keys on every page, the page switched by its keys.
    for (const auto& [switch_key, page] :
         std::vector<std::pair<std::string, EditorPage>>{{"", EditorPage::Geometry},
                                                         {"F10", EditorPage::Blending},
                                                         {"m", EditorPage::Masking}}) {
        // Geometry has no switch key since the rows before end on it; after it, F10 goes to
        // Blending and m to Masking.
        const std::string name(mode_name(page));
        if (!switch_key.empty())
            rows.push_back({switch_key + " to " + name,
                            [&, switch_key](App& app) { keys(app, switch_key); }, page_is(page),
                            "page " + name});
        // Both n and F12 must change the selected output.
        rows.push_back(select_next("n", name));
        rows.push_back(select_next("F12", name));
        rows.push_back({"i on the " + name + " page", [&](App& app) { keys(app, "i"); },
                        [](App& app) { return app.alignment.editor.show_info; }, ""});
        rows.push_back({"i again on the " + name + " page", [&](App& app) { keys(app, "i"); },
                        [](App& app) { return !app.alignment.editor.show_info; }, ""});
        // d hides the floating window; the next row presses d in the console and expects it
        // visible and found again.
        rows.push_back({"d on the " + name + " page", [&](App& app) { keys(app, "d"); },
                        [](App& app) { return !app.alignment.editor.alignment_window_visible; },
                        ""});
        rows.push_back(
            {"d in the console brings it back",
             [&](App& app) {
                 xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                         " key --clearmodifiers d");
             },
             [&](App& app) {
                 return app.alignment.editor.alignment_window_visible && floating_id(app);
             },
             ""});
    }
    // The loop leaves the editor on Masking.
    rows.push_back({"F10 from Masking to Blending", [&](App& app) { keys(app, "F10"); },
                    page_is(EditorPage::Blending), ""});
    rows.push_back({"F10 back to Geometry", [&](App& app) { keys(app, "F10"); },
                    page_is(EditorPage::Geometry), ""});
    // F5 must set the selected mesh to 5 columns and F6 back to 3.
    rows.push_back({"F5", [&](App& app) { keys(app, "F5"); },
                    [](App& app) {
                        return app.project.outputs[app.alignment.selected_output].mesh.grid[0] == 5;
                    },
                    ""});
    rows.push_back({"F6", [&](App& app) { keys(app, "F6"); },
                    [](App& app) {
                        return app.project.outputs[app.alignment.selected_output].mesh.grid[0] == 3;
                    },
                    ""});
    // Nudges of the centre point with each way of moving and each axis (set as their combo
    // boxes would): which points move, and along which axis.
    const auto selected_mesh = [](App& app) -> Mesh& {
        return app.project.outputs[app.alignment.selected_output].mesh;
    };
    // The mesh before the key, shared by each nudge row's act and check.
    auto mesh_before = std::make_shared<Mesh>();
    struct Nudge {
        Movement movement;
        Axis axis;
        const char* key;
        int dx, dy;  // the expected direction of the moved points
        // Whether the point at (column, row) should move, given the centre's column and row.
        bool (*moves)(std::size_t column, std::size_t row, std::size_t centre_column,
                      std::size_t centre_row);
    };
    const auto only_centre = [](std::size_t c, std::size_t r, std::size_t cc, std::size_t cr) {
        return c == cc && r == cr;
    };
    const auto its_row = [](std::size_t, std::size_t r, std::size_t, std::size_t cr) {
        return r == cr;
    };
    const auto its_column = [](std::size_t c, std::size_t, std::size_t cc, std::size_t) {
        return c == cc;
    };
    const auto every = [](std::size_t, std::size_t, std::size_t, std::size_t) { return true; };
    const auto none = [](std::size_t, std::size_t, std::size_t, std::size_t) { return false; };
    // The last case sets a row movement with the axis locked to Y and presses Ctrl+Right: no point
    // may move.
    for (const Nudge& n : std::vector<Nudge>{
             {Movement::Single, Axis::MoveXY, "ctrl+Right", 1, 0, only_centre},
             {Movement::HorizontalRow, Axis::MoveX, "ctrl+Right", 1, 0, its_row},
             {Movement::VerticalColumn, Axis::MoveY, "ctrl+Down", 0, 1, its_column},
             {Movement::AllPoints, Axis::MoveXY, "ctrl+shift+Left", -1, 0, every},
             {Movement::HorizontalRow, Axis::MoveY, "ctrl+Right", 0, 0, none},  // axis forbids
         }) {
        rows.push_back(
            {std::string(n.key) + " moving " + std::to_string(int(n.movement)) + " on axis " +
                 std::to_string(int(n.axis)),
             [&, n, mesh_before](App& app) {
                 EditorState& state = editor(app);
                 const Mesh& mesh = selected_mesh(app);
                 state.movement = n.movement;
                 state.axis = n.axis;
                 // The centre point in row-major order: with a 3 x 3 grid, (3 / 2) * 3 + 3 / 2 =
                 // 4.
                 state.selection = {HandleKind::ControlPoint,
                                    (mesh.grid[1] / 2) * mesh.grid[0] + mesh.grid[0] / 2, 0};
                 *mesh_before = mesh;
                 keys(app, n.key);
             },
             [&, n, mesh_before](App& app) {
                 const Mesh& mesh = selected_mesh(app);
                 const std::size_t columns = mesh.grid[0];
                 const std::size_t rows_count = mesh.grid[1];
                 // A changed point count fails at once, since points are compared by index.
                 if (mesh.points.size() != columns * rows_count ||
                     mesh_before->points.size() != mesh.points.size())
                     return false;
                 for (std::size_t i = 0; i < mesh.points.size(); ++i) {
                     const Vec2 d{mesh.points[i].position.x - mesh_before->points[i].position.x,
                                  mesh.points[i].position.y - mesh_before->points[i].position.y};
                     // Index i is column i % columns and row i / columns, the same row-major order
                     // as the selection.
                     const bool moved =
                         n.moves(i % columns, i / columns, columns / 2, rows_count / 2);
                     // Changes within 1e-6 count as no movement.
                     const auto sign = [](float v) { return (v > 1e-6f) - (v < -1e-6f); };
                     // A moved point must go the expected way on each axis, any other must stay:
                     // e.g. with AllPoints and Ctrl+Shift+Left every x falls and no y changes.
                     if (sign(d.x) != (moved ? n.dx : 0) || sign(d.y) != (moved ? n.dy : 0))
                         return false;
                 }
                 return true;
             },
             ""});
    }
    // A typed value: a crop field reads the percent it shows.
    // Opening a field and typing are steps of their own: the field opens on the frame after the
    // click.
    rows.push_back({"a double-click on the crop Width",
                    [&](App& app) { click(app, "crop Width", "click 1 sleep 0.08 click 1", true); },
                    [](App&) { return true; }, ""});
    // The field shows percent: 55.6 typed must be stored as 0.556 in crop[2].
    rows.push_back({"55.6 typed into the crop Width",
                    [&](App& app) { keys(app, "ctrl+a 5 5 period 6 Return"); },
                    [](App& app) {
                        return std::abs(app.project.outputs[app.alignment.selected_output].crop[2] -
                                        0.556f) < 1e-4f;
                    },
                    ""});
    // Typed point values, with the axis left locked to Y by the nudges above: one in range lands
    // as typed, one out of range is limited and said so.
    const auto point_at = [&](App& app, bool corner) -> std::size_t {
        const Mesh& mesh = selected_mesh(app);
        return corner ? mesh.grid[0] * mesh.grid[1] - 1
                      : (mesh.grid[1] / 2) * mesh.grid[0] + mesh.grid[0] / 2;
    };
    struct TypedPoint {
        std::string typed;
        std::string keys;
        bool corner;  // the bottom-right corner, else the centre point
        float x;
        bool said;
    };
    // 0.45 into the centre lands as typed with no message; 999 into the corner is held at 2.0 with
    // a status beginning "Positions stay within".
    for (const TypedPoint& t : std::vector<TypedPoint>{
             {"0.45", "0 period 4 5", false, 0.45f, false}, {"999", "9 9 9", true, 2.0f, true}}) {
        // The point's fields are drawn from the frame after it is selected.
        rows.push_back(
            {"a point selected for " + t.typed,
             [&, t](App& app) {
                 // Selection set straight in the editor state; the check waits for point X to be
                 // remembered.
                 editor(app).movement = Movement::Single;
                 editor(app).selection = {HandleKind::ControlPoint, point_at(app, t.corner), 0};
             },
             [&](App&) { return rect_of("point X").has_value(); }, ""});
        rows.push_back(
            {"a double-click on point X for " + t.typed,
             [&](App& app) { click(app, "point X", "click 1 sleep 0.08 click 1", true); },
             [](App&) { return true; }, ""});
        rows.push_back({t.typed + " typed into point X",
                        [&, t](App& app) { keys(app, "ctrl+a " + t.keys + " Return"); },
                        [&, t](App& app) {
                            const float x =
                                selected_mesh(app).points[point_at(app, t.corner)].position.x;
                            // The message must appear exactly when expected, so an in-range value
                            // must not produce it.
                            const bool said = app.console.status.value_or("").starts_with(
                                "Positions stay within");
                            return std::abs(x - t.x) < 1e-4f && said == t.said;
                        },
                        ""});
    }
    // "Add point", then a click on the projector: one point more, and no longer armed.
    auto points_before = std::make_shared<std::size_t>(0);
    rows.push_back({"Add point",
                    [&, points_before](App& app) {
                        *points_before = selected_mesh(app).points.size();
                        click(app, "Add point");
                    },
                    [&](App& app) { return editor(app).adding; }, ""});
    rows.push_back(
        {"a click on the projector adds the point",
         [&](App& app) {
             const Output& output = app.project.outputs[app.alignment.selected_output];
             const auto display =
                 std::find_if(app.displays.displays.begin(), app.displays.displays.end(),
                              [&](const DisplayInfo& d) { return d.id == output.display; });
             // The click goes 3/10 across and 7/10 down the output's display, e.g. (384, 504) from
             // the corner of a 1280 x 720 one; with no matching display nothing is clicked and the
             // check fails.
             if (display == app.displays.displays.end())
                 return;
             // Between the grid's lines, a little off the centre.
             xdotool("mousemove --sync " + std::to_string(display->left + display->width * 3 / 10) +
                     " " + std::to_string(display->top + display->height * 7 / 10) +
                     " sleep 0.1 click 1");
         },
         [&, points_before](App& app) {
             return selected_mesh(app).points.size() == *points_before + 1 && !editor(app).adding;
         },
         ""});
    // C centres the window, its title bar included, on the projector's display, and the page's
    // controls fit in its client area there.
    rows.push_back(
        {"c centres the window on the projector", [&](App& app) { keys(app, "c"); },
         [&](App& app) {
             const Output& output = app.project.outputs[app.alignment.selected_output];
             const auto display =
                 std::find_if(app.displays.displays.begin(), app.displays.displays.end(),
                              [&](const DisplayInfo& d) { return d.id == output.display; });
             const auto id = floating_id(app);
             if (display == app.displays.displays.end() || !id)
                 return false;
             const auto rect = app.desktop().window_rect(NativeWindow{*id});
             const auto area = testing_app::client_area(*id);
             const auto panel = rect_of("editor panel");
             // The content height the console remembered for the current page, indexed by the
             // page's value; its absence fails the check.
             const auto& content = memory->editor_panel_content_heights[static_cast<std::size_t>(
                 editor(app).editor_page)];
             if (!rect || !area || !panel || !content)
                 return false;
             const PixelRect r = rect.value();
             const auto within = [&](int left, int top, int width, int height) {
                 return left >= display->left && left + width <= display->left + display->width &&
                        top >= display->top && top + height <= display->top + display->height;
             };
             // The frame's horizontal centre may be at most 2 pixels from the display's; frame and
             // client area must lie inside the display, the page's content fit the panel (with
             // half a point of slack) and the panel end inside the client area.
             const int centre = r.left + r.width / 2;
             return std::abs(centre - (display->left + display->width / 2)) <= 2 &&
                    within(r.left, r.top, r.width, r.height) &&
                    within(area->left, area->top, area->width, area->height) &&
                    *content <= panel->max.y - panel->min.y + 0.5f &&
                    panel->max.y <= float(area->height);
         },
         ""});
    // A named snapshot, an edit, then the snapshot chosen from the list; it stays listed.
    auto snapshot_curve = std::make_shared<float>(0.0f);
    // The selected output's curve, by reference so a row can edit it.
    const auto curve = [](App& app) -> float& {
        return app.project.outputs[app.alignment.selected_output].curve;
    };
    rows.push_back(
        {"a name for the snapshot",
         [&](App& app) {
             click(app, "history name");
             // Typed into the focused name field at 30 ms per character.
             xdotool("type --delay 30 'Before curve'");
         },
         [&](App&) { return std::string(memory->history_name.data()) == "Before curve"; }, ""});
    rows.push_back({"Add to history",
                    [&, snapshot_curve](App& app) {
                        *snapshot_curve = curve(app);
                        click(app, "Add to history");
                    },
                    [&](App& app) {
                        const auto& history = app.alignment.alignment_history;
                        // Adding keeps the name in the single entry and empties the field (its
                        // first byte NUL).
                        return history.size() == 1 && history[0].name == "Before curve" &&
                               memory->history_name[0] == '\0';
                    },
                    ""});
    rows.push_back({"an edit after the snapshot", [&](App& app) { curve(app) = 2.0f; },
                    [&, snapshot_curve](App& app) { return curve(app) != *snapshot_curve; }, ""});
    // The button's label carries the entry count, here 1.
    rows.push_back({"Restore history opens the list",
                    [&](App& app) { click(app, "Restore history (1)"); },
                    [&](App&) { return rect_of("history 0").has_value(); }, ""});
    rows.push_back({"choosing the snapshot", [&](App& app) { click(app, "history 0"); },
                    [&, snapshot_curve](App& app) {
                        // Restoring brings the curve back and keeps the snapshot listed.
                        return curve(app) == *snapshot_curve &&
                               app.alignment.alignment_history.size() == 1;
                    },
                    ""});
    // Esc closes what is open first: the armed "Add point" (armed here as its button would).
    rows.push_back(
        {"Esc disarms Add point",
         [&](App& app) {
             // adding is armed in state directly; the first Esc must only disarm it, the second
             // leave alignment.
             app.alignment.editor.adding = true;
             keys(app, "Escape");
         },
         [](App& app) { return !app.alignment.editor.adding && app.alignment.alignment_active; },
         ""});
    rows.push_back({"Esc with nothing open leaves", [&](App& app) { keys(app, "Escape"); },
                    [](App& app) { return !app.alignment.alignment_active; }, ""});

    // Row failures are collected rather than asserted, so every row still runs and the final check
    // lists them all.
    std::vector<std::string> failures;
    // The widget's screenshot from a row's act step, compared in its check step.
    std::optional<Screenshot> before;
    bool finished = false;
    std::optional<DisplayInfo> first;
    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 3; },
         [&](App& app) {
             first = app.displays.displays[1];
             Output second = new_output(2);
             second.display = app.displays.displays[2].id;
             app.project.outputs.push_back(second);
             app.toggle_outputs();
             xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                     " key F3");
         }},
        {0.5,
         [&](App& app) {
             // memory is tested first: rect_of reads through it.
             return app.alignment.alignment_active && floating_id(app) && memory &&
                    rect_of("page Help") && rect_of("crop Width");
         },
         [](App&) {}},
    };
    // Each row becomes three steps: grab its widget and act, rest the pointer, then check the
    // program and compare the widget.
    for (const Row& row : rows) {
        steps.push_back({0.2, nullptr, [&, row](App& app) {
                             before = row.widget.empty() ? std::nullopt : shot_of(app, row.widget);
                             row.act(app);
                         }});
        steps.push_back({0.3, nullptr, [&](App& app) { rest_pointer(app); }});
        steps.push_back(
            {0.5, nullptr, [&, row](App& app) {
                 // The console's status goes into the message to show what the program said.
                 if (!row.check(app))
                     failures.push_back(row.what + ": the program did not follow (status: " +
                                        app.console.status.value_or("") + ")");
                 if (row.widget.empty())
                     return;
                 // Fewer than 4 changed pixels count as no visible change; a tab must also show
                 // amber afterwards.
                 const auto after = shot_of(app, row.widget);
                 if (!before || !after)
                     failures.push_back(row.what + ": no screenshot of " + row.widget);
                 else if (differing_pixels(*before, *after) < 4)
                     failures.push_back(row.what + ": " + row.widget + " looks the same");
                 else if (row.widget.starts_with("page ") && !amber_in(*after))
                     failures.push_back(row.what + ": the current tab is not amber");
             }});
    }
    steps.push_back({0.2, nullptr, [&](App& app) {
                         if (const auto id = floating_id(app))
                             if (const auto shot = testing_app::grab_window(*id))
                                 testing_app::save_png(*shot, LUMIVANE_SCREENSHOT_DIR,
                                                       "floating_window_rows_done");
                         finished = true;
                     }});

    std::size_t next = 0;
    std::uint64_t frames = 0;
    // &memory lets run_steps hand out the console's memory for the steps above.
    const Status ran = run_steps(steps, next, finished, frames, &memory, std::chrono::seconds(240));
    ASSERT_TRUE(ran) << ran.error();
    // EXPECT rather than ASSERT, so the row failures below are still reported.
    EXPECT_TRUE(finished) << "the script stopped at step " << next << " of " << steps.size();
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Projector identification

// P, pressed for real in a projector's alignment window, puts each projector's number and name in
// the top-left corner of its display: a dark box with bright text, the pattern elsewhere as it was.
TEST(IdentificationEndToEnd, PShowsTheNumberInTheCornerOfEveryProjector) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0", "1024x768+3200+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    // displays[1] and displays[2]: 1280 x 720 and 1024 x 768.
    std::array<std::optional<DisplayInfo>, 2> projectors;
    std::array<std::optional<Screenshot>, 2> before;
    std::array<std::optional<Screenshot>, 2> after;
    bool finished = false;
    const auto grab = [&](std::size_t i) {
        const DisplayInfo& d = *projectors[i];
        return testing_app::grab_screen(d.left, d.top, d.width, d.height);
    };
    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 3; },
         [&](App& app) {
             projectors = {app.displays.displays[1], app.displays.displays[2]};
             Output second = new_output(2);
             second.name = "Left wall";
             second.display = projectors[1]->id;
             app.project.outputs.push_back(second);
             app.toggle_outputs();
             xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                     " key F3");
         }},
        {1.0,
         [&](App& app) {
             return app.alignment.alignment_active &&
                    window_id(app, window_title(app, "Alignment", 0)) &&
                    window_id(app, window_title(app, "Alignment", 1));
         },
         [&](App& app) {
             // Both projectors are grabbed before P, as references for the changed and the
             // unchanged areas.
             before = {grab(0), grab(1)};
             // In the projector that is not being edited, as an operator walking the room would.
             key_in(app, window_title(app, "Alignment", 1), "p");
         }},
        {1.0, [](App& app) { return app.alignment.editor.identify_projectors; },
         [&](App&) {
             after = {grab(0), grab(1)};
         }},
        {0.1, nullptr, [&](App&) { finished = true; }},
    };
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "the script stopped at step " << next;

    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(before[i] && after[i]) << i;
        const Screenshot& shot = *after[i];
        testing_app::save_png(shot, LUMIVANE_SCREENSHOT_DIR,
                              "identification_projector_" + std::to_string(i + 1));
        // Inside the box (its margin is a quarter of the text height, the text an eighth of the
        // display's height): the box darkens the pattern and the number stands out bright.
        const int text = shot.height / 9;
        int dark = 0;
        int bright = 0;
        int inside = 0;
        for (int y = text / 3; y < 3 * text / 2; ++y)
            for (int x = text / 3; x < 2 * text; ++x) {
                const Rgb c = shot.at(x, y);
                ++inside;
                dark += c[0] < 60 && c[1] < 60 && c[2] < 60 ? 1 : 0;
                bright += c[0] > 200 && c[1] > 200 && c[2] > 200 ? 1 : 0;
            }
        // More than a third of the region dark, more than a sixtieth bright (over 209 of 12,596),
        // and more than a quarter changed from before.
        EXPECT_GT(dark, inside / 3) << i;
        EXPECT_GT(bright, inside / 60) << i;
        EXPECT_GT(differing_pixels(*before[i], shot), inside / 4) << i;
    }
    // The picture of the projector nobody edits stays as it was outside the corner.
    const Screenshot& was = *before[1];
    const Screenshot& now = *after[1];
    int changed_elsewhere = 0;
    // Only the bottom half is compared, rows 384 to 767 of the 1024 x 768 display, well below the
    // box; every pixel must match.
    for (int y = now.height / 2; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x)
            changed_elsewhere += was.at(x, y) != now.at(x, y) ? 1 : 0;
    EXPECT_EQ(changed_elsewhere, 0);
}

}  // namespace
}  // namespace lumivane
