// Desktop warping in the whole program on a private two-display desktop: a client of ours paints a
// known picture on the projector display; the warped, faded and masked overlay is compared with
// the per-pixel oracle applied to that picture; real clicks reach the client through the overlay;
// the global shortcuts bypass and stop it. And with the stop shortcut held by another program, the
// console's display is refused for outputs. Small changes of the client reach the screen as
// redraws and copies of just the changed parts, which leave the same picture as a whole redraw.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../platform/test_desktop.h"
#include "../platform/x11_client.h"
#include "console/create_app.h"
#include "project/mesh.h"
#include "render/pixel_math.h"
#include "screen_grab.h"
#include "scripted_run.h"
#include "support/output_oracle.h"

namespace lumivane {
namespace {

// The copies of back-buffer parts to the screen that windows made (seen through the link-time
// wrapper of SDL_GL_GetProcAddress below, which hands out a counting stand-in).
struct PartCopies {
    using Copy = void (*)(void*, unsigned long, int, int, int, int);
    Copy real = nullptr;
    std::string window_title;  // the window whose copies count
    long whole = 0;            // copies of the whole window
    long parts = 0;            // copies of less than the whole window
    long pixels_in_parts = 0;
};

PartCopies& part_copies() {
    static PartCopies copies;
    return copies;
}

void counted_copy(void* display, unsigned long drawable, int x, int y, int width, int height) {
    PartCopies& copies = part_copies();
    copies.real(display, drawable, x, y, width, height);
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (copies.window_title != SDL_GetWindowTitle(window))
        return;
    int window_width = 0, window_height = 0;
    SDL_GL_GetDrawableSize(window, &window_width, &window_height);
    if (width >= window_width && height >= window_height) {
        ++copies.whole;
    } else {
        ++copies.parts;
        copies.pixels_in_parts += long{width} * height;
    }
}

}  // namespace
}  // namespace lumivane

extern "C" {
void* __real_SDL_GL_GetProcAddress(const char* name);
void* __wrap_SDL_GL_GetProcAddress(const char* name) {
    void* real = __real_SDL_GL_GetProcAddress(name);
    if (real == nullptr || std::strcmp(name, "glXCopySubBufferMESA") != 0)
        return real;
    lumivane::part_copies().real = reinterpret_cast<lumivane::PartCopies::Copy>(real);
    return reinterpret_cast<void*>(&lumivane::counted_copy);
}
}

namespace lumivane {
namespace {

using Rgb = std::array<int, 3>;
using testing_app::run_steps;
using testing_app::Screenshot;
using testing_app::Step;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int BLOCK_WIDTH = 160;
constexpr int BLOCK_HEIGHT = 180;

// The client's picture: blocks of distinct colours, uniform enough to sample without filtering.
Rgb block_colour(int x, int y) {
    const int column = x / BLOCK_WIDTH;
    const int row = y / BLOCK_HEIGHT;
    return {(37 * column + 60 + 90 * row) % 256, (91 * row + 40 + 23 * column) % 256,
            (53 * (column + row) + 80) % 256};
}

void paint_known_picture(testing::X11Client& client, xcb_window_t window) {
    for (int y = 0; y < HEIGHT; y += BLOCK_HEIGHT)
        for (int x = 0; x < WIDTH; x += BLOCK_WIDTH) {
            const Rgb c = block_colour(x, y);
            client.fill(window, {x, y, BLOCK_WIDTH, BLOCK_HEIGHT},
                        std::uint32_t(c[0] << 16 | c[1] << 8 | c[2]));
        }
}

bool xdotool(const std::string& arguments) {
    return std::system(("timeout 5 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// "Ctrl+Alt+Shift+F9" as xdotool spells it.
std::string xdotool_keys(std::string keys) {
    for (const auto& [from, to] :
         {std::pair{"Ctrl", "ctrl"}, std::pair{"Alt", "alt"}, std::pair{"Shift", "shift"}})
        if (const auto at = keys.find(from); at != std::string::npos)
            keys.replace(at, std::string(from).size(), to);
    return keys;
}

// The projector's output: the centre point moved, the left edge faded, the top-right corner masked.
Output warped_output(const std::string& display) {
    Output output = new_output(1);
    output.display = display;
    output.mesh.points[4].position = {0.56f, 0.43f};
    output.edges = {0.25f, 0.0f, 0.0f, 0.0f};
    output.curve = 1.5f;
    output.boundaries = {
        Polygon{{0.0f, 0.0f}, {0.7f, 0.0f}, {1.0f, 0.35f}, {1.0f, 1.0f}, {0.0f, 1.0f}}};
    return output;
}

// The oracle's colour of projector pixel (x, y) over the known picture, or nothing where a block
// edge, the mask edge or the mesh's edge is too near to tell.
std::optional<Rgb> oracle(const Output& output, int x, int y) {
    const Vec2 p{(x + 0.5f) / WIDTH, (y + 0.5f) / HEIGHT};
    const std::optional<Vec2> uv = map_point(output.mesh, p, MapDirection::PositionToUv);
    if (!uv)
        return std::nullopt;
    const int sx = static_cast<int>(uv->x * WIDTH);
    const int sy = static_cast<int>(uv->y * HEIGHT);
    const Rgb colour = block_colour(sx, sy);
    for (const int d : {-4, 4})
        if (block_colour(std::clamp(sx + d, 0, WIDTH - 1), sy) != colour ||
            block_colour(sx, std::clamp(sy + d, 0, HEIGHT - 1)) != colour)
            return std::nullopt;
    const Polygon& mask = output.boundaries.front();
    const bool covered = inside_polygon(mask, p);
    for (const int d : {-3, 3})
        if (inside_polygon(mask, {p.x + d / float(WIDTH), p.y}) != covered ||
            inside_polygon(mask, {p.x, p.y + d / float(HEIGHT)}) != covered)
            return std::nullopt;
    const Settings settings = output_oracle_settings(output);
    const LinearRgba sample{srgb_decode_8bit(std::uint8_t(colour[0])),
                            srgb_decode_8bit(std::uint8_t(colour[1])),
                            srgb_decode_8bit(std::uint8_t(colour[2])), 1.0f};
    const LinearRgb c = shade(settings, {uv->x, uv->y}, sample, covered ? 1.0f : 0.0f);
    return Rgb{static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
               static_cast<int>(std::lround(c.b * 255))};
}

std::string overlay_title(App& app) {
    return "Lumivane Desktop Warp 1 (" + std::to_string(app.desktop().process_id()) + ")";
}

bool overlay_shown(App& app, testing::X11Client& client) {
    const auto overlay = app.desktop().find_own_window(overlay_title(app));
    return overlay && client.viewable(static_cast<xcb_window_t>(overlay->value));
}

struct Observations {
    std::optional<DisplayInfo> projector;
    std::optional<Screenshot> plain;
    std::optional<Screenshot> warped;
    std::optional<Screenshot> bypassed;
    std::optional<std::array<int, 2>> click;
    xcb_window_t focus_after_click = XCB_WINDOW_NONE;
    std::uint64_t overlay = 0;
    bool bypassed_state = false;
    bool back_after_bypass = false;
    std::uint64_t stop_sent_frame = 0;
    std::uint64_t stopped_frame = 0;
    std::string bypass_keys;
    std::string stop_keys;
};

TEST(DesktopWarpingEndToEnd, WarpsTheLiveDesktopUnderAClickThroughOverlay) {
    testing::TestDesktop desktop({"1280x720+0+0*", "1280x720+1280+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    testing::X11Client client;
    ASSERT_TRUE(client.connected());
    xcb_window_t picture = XCB_WINDOW_NONE;
    Observations seen;
    bool finished = false;
    std::uint64_t frames = 0;
    const Output output = warped_output("");

    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 2; },
         [&](App& app) {
             seen.projector = app.displays.displays[1];
             picture = client.create_window("Known picture", 1, seen.projector->rect());
             client.watch_buttons(picture);
             Output projected = output;
             projected.display = seen.projector->id;
             app.project.outputs = {projected};
             seen.bypass_keys = app.shortcuts.bypass_keys;
             seen.stop_keys = app.shortcuts.stop_keys;
         }},
        {0.0,
         [&](App&) {
             return client.viewable(picture) && client.rect(picture) == seen.projector->rect();
         },
         [&](App&) {
             paint_known_picture(client, picture);
             xdotool("windowactivate --sync " + std::to_string(picture));
         }},
        {0.5, nullptr,
         [&](App& app) {
             seen.plain =
                 testing_app::grab_screen(seen.projector->left, seen.projector->top, WIDTH, HEIGHT);
             app.toggle_desktop_warping();
         }},
        {0.0,
         [&](App& app) {
             return app.run.desktop_warping && app.run.desktop_warping->all_have_frames() &&
                    overlay_shown(app, client);
         },
         [&](App& app) {
             seen.overlay = app.desktop().find_own_window(overlay_title(app))->value;
         }},
        {1.0, nullptr,
         [&](App&) {
             seen.warped =
                 testing_app::grab_screen(seen.projector->left, seen.projector->top, WIDTH, HEIGHT);
             // A real click where the overlay shows the warped desktop.
             xdotool("mousemove --sync " + std::to_string(seen.projector->left + 300) + " " +
                     std::to_string(seen.projector->top + 200) + " click 1");
         }},
        {0.5, nullptr,
         [&](App&) {
             if (const auto press = client.next_press(); press && press->window == picture)
                 seen.click = std::array<int, 2>{press->x, press->y};
             seen.focus_after_click = client.input_focus();
             xdotool("key " + xdotool_keys(seen.bypass_keys));
         }},
        {0.0,
         [&](App& app) {
             return app.output_state() == OutputState::DesktopWarpingBypassed &&
                    !overlay_shown(app, client);
         },
         [&](App&) { seen.bypassed_state = true; }},
        {0.5, nullptr,
         [&](App&) {
             seen.bypassed =
                 testing_app::grab_screen(seen.projector->left, seen.projector->top, WIDTH, HEIGHT);
             xdotool("key " + xdotool_keys(seen.bypass_keys));
         }},
        {0.0,
         [&](App& app) {
             return app.output_state() == OutputState::DesktopWarpingActive &&
                    overlay_shown(app, client);
         },
         [&](App&) {
             seen.back_after_bypass = true;
             xdotool("windowactivate --sync " + std::to_string(picture));
             seen.stop_sent_frame = frames;
             xdotool("key " + xdotool_keys(seen.stop_keys));
         }},
        {0.0, [](App& app) { return !app.run.desktop_warping; },
         [&](App&) {
             seen.stopped_frame = frames;
             finished = true;
         }},
    };
    std::size_t next = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(seen.warped && seen.plain) << "the script stopped at step " << next;
    testing_app::save_png(*seen.plain, LUMIVANE_SCREENSHOT_DIR, "desktop_warping_plain");
    testing_app::save_png(*seen.warped, LUMIVANE_SCREENSHOT_DIR, "desktop_warping_overlay");

    // The plain display shows the client's picture.
    for (int y = 40; y < HEIGHT; y += 97)
        for (int x = 40; x < WIDTH; x += 101)
            ASSERT_EQ(seen.plain->at(x, y), block_colour(x, y)) << x << ", " << y;

    // The overlay shows that picture warped, faded and masked: the oracle applied to the picture
    // (a capture that saw its own overlay would warp twice and fail here).
    int compared = 0;
    int differs_from_plain = 0;
    for (int y = 7; y < HEIGHT; y += 23) {
        for (int x = 7; x < WIDTH; x += 23) {
            const auto expected = oracle(output, x, y);
            if (!expected)
                continue;
            ++compared;
            const Rgb actual = seen.warped->at(x, y);
            if (actual != seen.plain->at(x, y))
                ++differs_from_plain;
            bool close = true;
            for (int c = 0; c < 3; ++c)
                close = close && std::abs(actual[c] - (*expected)[c]) <= 3;
            EXPECT_TRUE(close) << "at (" << x << ", " << y << "): (" << actual[0] << ", "
                               << actual[1] << ", " << actual[2] << ") expected (" << (*expected)[0]
                               << ", " << (*expected)[1] << ", " << (*expected)[2] << ")";
        }
    }
    EXPECT_GT(compared, 800);
    EXPECT_GT(differs_from_plain, 200);

    // The click went through the overlay to the client, at the client's own position, and the
    // keyboard focus stayed with the client.
    EXPECT_EQ(seen.click, (std::array<int, 2>{300, 200}));
    EXPECT_NE(seen.focus_after_click, static_cast<xcb_window_t>(seen.overlay));
    EXPECT_EQ(seen.focus_after_click, picture);

    // Bypass shows the plain desktop, a second press brings the overlay back.
    EXPECT_TRUE(seen.bypassed_state);
    ASSERT_TRUE(seen.bypassed);
    testing_app::save_png(*seen.bypassed, LUMIVANE_SCREENSHOT_DIR, "desktop_warping_bypassed");
    for (int y = 40; y < HEIGHT; y += 97)
        for (int x = 40; x < WIDTH; x += 101)
            EXPECT_EQ(seen.bypassed->at(x, y), block_colour(x, y)) << x << ", " << y;
    EXPECT_TRUE(seen.back_after_bypass);

    // The stop shortcut, pressed while the client has the focus, ends warping within a frame or two
    // of the key arriving.
    ASSERT_TRUE(finished) << "the script stopped at step " << next;
    EXPECT_LE(seen.stopped_frame - seen.stop_sent_frame, 3u);
}

TEST(DesktopWarpingEndToEnd, WithTheStopShortcutTakenTheConsoleDisplayIsRefused) {
    testing::TestDesktop desktop({"1280x720+0+0*", "1280x720+1280+0"});
    ASSERT_TRUE(desktop.started());
    testing::X11Client other_program;
    ASSERT_TRUE(other_program.connected());
    constexpr std::uint32_t F9 = 0xffc6;
    constexpr std::uint16_t CONTROL = 4, ALT = 8, SHIFT = 1;
    ASSERT_TRUE(other_program.grab_key(F9, CONTROL | ALT));
    ASSERT_TRUE(other_program.grab_key(F9, CONTROL | ALT | SHIFT));

    bool finished = false;
    std::uint64_t frames = 0;
    std::string stop_label;
    std::string refusal;
    std::vector<Step> steps{
        {0.3, [](App& app) { return app.displays.displays.size() == 2; },
         [&](App& app) {
             stop_label = shortcut_labels(app.shortcuts).second;
             app.project.outputs.front().display =
                 app.displays.displays[0].id;  // where the console is
             app.toggle_outputs();
             refusal = app.console.status.value_or("");
             finished = true;
         }},
    };
    std::size_t next = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(stop_label, "F9 in console");
    EXPECT_EQ(refusal,
              "The global stop shortcut is in use. Assign a display away from this editor.");
}

// The number of pixels where two pictures of the same size differ, and the first of them.
std::string picture_differences(const Screenshot& shown, const Screenshot& expected) {
    long count = 0;
    std::string first;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (shown.at(x, y) != expected.at(x, y) && count++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

TEST(DesktopWarpingEndToEnd, SmallChangesRedrawOnlyTheirPartsAndEqualAWholeRedraw) {
    testing::TestDesktop desktop({"1280x720+0+0*", "1280x720+1280+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    testing::X11Client client;
    ASSERT_TRUE(client.connected());
    xcb_window_t picture = XCB_WINDOW_NONE;
    std::optional<DisplayInfo> projector;
    std::string bypass_keys;
    bool finished = false;
    std::uint64_t frames = 0;
    PartCopies& copies = part_copies();
    long idle_copies = -1;
    struct Round {
        std::optional<Screenshot> partial;  // after a few changed rectangles, redrawn in parts
        std::optional<Screenshot> whole;    // the same picture after the overlay came back whole
        long parts = 0;
    };
    constexpr int ROUNDS = 4;
    std::vector<Round> rounds(ROUNDS);
    std::mt19937 random(7);

    const auto grab = [&] {
        return testing_app::grab_screen(projector->left, projector->top, WIDTH, HEIGHT);
    };
    // A few rectangles of the client change colour, one after another, as small redraws do.
    const auto change_some_rectangles = [&] {
        std::uniform_int_distribution<int> x(-40, WIDTH - 20), y(-40, HEIGHT - 20), side(4, 160);
        std::uniform_int_distribution<std::uint32_t> colour(0, 0xffffff);
        for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
            client.fill(picture, {x(random), y(random), side(random), side(random)},
                        colour(random));
            client.round_trip();
        }
    };

    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 2; },
         [&](App& app) {
             projector = app.displays.displays[1];
             picture = client.create_window("Known picture", 1, projector->rect());
             Output projected = warped_output(projector->id);
             app.project.outputs = {projected};
             bypass_keys = app.shortcuts.bypass_keys;
         }},
        {0.0,
         [&](App&) {
             return client.viewable(picture) && client.rect(picture) == projector->rect();
         },
         [&](App& app) {
             paint_known_picture(client, picture);
             xdotool("windowactivate --sync " + std::to_string(picture));
             copies.window_title = overlay_title(app);
             app.toggle_desktop_warping();
         }},
        {0.0,
         [&](App& app) {
             return app.run.desktop_warping && app.run.desktop_warping->all_have_frames() &&
                    overlay_shown(app, client);
         },
         [](App&) {}},
        // Once the overlay settled, nothing is shown again while nothing changes.
        {1.0, nullptr, [&](App&) { idle_copies = copies.whole + copies.parts; }},
        {1.5, nullptr,
         [&](App&) {
             idle_copies = copies.whole + copies.parts - idle_copies;
             change_some_rectangles();
         }},
    };
    for (Round& round : rounds) {
        steps.push_back({0.6, nullptr, [&](App&) {
                             round.partial = grab();
                             round.parts = copies.parts;
                             xdotool("key " + xdotool_keys(bypass_keys));
                         }});
        steps.push_back({0.0,
                         [&](App& app) {
                             return app.output_state() == OutputState::DesktopWarpingBypassed &&
                                    !overlay_shown(app, client);
                         },
                         [&](App&) { xdotool("key " + xdotool_keys(bypass_keys)); }});
        steps.push_back({0.0,
                         [&](App& app) {
                             return app.output_state() == OutputState::DesktopWarpingActive &&
                                    overlay_shown(app, client);
                         },
                         [](App&) {}});
        steps.push_back({0.8, nullptr, [&](App&) {
                             round.whole = grab();
                             change_some_rectangles();
                         }});
    }
    steps.push_back({0.0, nullptr, [&](App& app) {
                         app.toggle_desktop_warping();
                         finished = true;
                     }});
    std::size_t next = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "the script stopped at step " << next;

    EXPECT_EQ(idle_copies, 0);
    long parts_before = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        ASSERT_TRUE(rounds[i].partial && rounds[i].whole);
        const std::string name = "desktop_warping_parts_" + std::to_string(i);
        testing_app::save_png(*rounds[i].partial, LUMIVANE_SCREENSHOT_DIR, name);
        testing_app::save_png(*rounds[i].whole, LUMIVANE_SCREENSHOT_DIR, name + "_whole");
        EXPECT_EQ(picture_differences(*rounds[i].partial, *rounds[i].whole), "") << "round " << i;
        // The round's changes reached the screen as copies of parts.
        EXPECT_GT(rounds[i].parts, parts_before) << "round " << i;
        parts_before = rounds[i].parts;
    }
    EXPECT_LT(copies.pixels_in_parts, copies.parts * WIDTH * HEIGHT / 4);
}

}  // namespace
}  // namespace lumivane
