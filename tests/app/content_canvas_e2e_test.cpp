// The content canvas and linked overlaps through the whole program on a private desktop, read back
// from the projector displays: each fit mode places a 16:9 picture on a wider canvas as it says;
// two projectors whose crops overlap, "Link" clicked on the Blending page with a real pointer, sum
// to one across the overlap.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../platform/test_desktop.h"
#include "console/console.h"
#include "render/pixel_math.h"
#include "screen_grab.h"
#include "scripted_run.h"

namespace lumivane {
namespace {

using testing_app::run_steps;
using testing_app::Screenshot;
using testing_app::Step;

constexpr float FIRST_END = 0.6f;     // the first crop ends here on the canvas
constexpr float SECOND_START = 0.4f;  // and the second begins here

bool xdotool(const std::string& arguments) {
    return std::system(("timeout 5 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::optional<std::uint64_t> window_id(App& app, const std::string& title) {
    const auto found = app.desktop().find_own_window(title);
    if (!found)
        return std::nullopt;
    return found->value;
}

void save_png(const Screenshot& shot, const std::string& name) {
    testing_app::save_png(shot, LUMIVANE_SCREENSHOT_DIR, name);
}

// Linear light of the display's red channel at its column `x`, mid-height.
float light(const Screenshot& shot, int x) {
    return srgb_decode_8bit(static_cast<std::uint8_t>(shot.at(x, shot.height / 2)[0]));
}

// The white field (1600 x 900) on a 1600 x 450 canvas, the projector showing its left half.
TEST(ContentCanvasEndToEnd, EachFitModePlacesThePictureOnTheProjector) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(desktop.started());
    std::optional<DisplayInfo> projector;
    struct Seen {
        FitMode fit;
        std::optional<Screenshot> shot;
    };
    std::vector<Seen> seen{
        {FitMode::Stretch, {}}, {FitMode::FitInside, {}}, {FitMode::FillAndCrop, {}}};
    bool finished = false;
    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 2; },
         [&](App& app) {
             projector = app.displays.displays[1];
             app.project.outputs[0].display = projector->id;
             app.project.outputs[0].crop = {0.0f, 0.0f, 0.5f, 1.0f};
             app.show_pattern(1);
             app.set_canvas(ContentCanvas{1600, 450});
             app.toggle_outputs();
         }},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        steps.push_back({0.2, nullptr, [&, i](App& app) { app.set_fit_mode(seen[i].fit); }});
        steps.push_back({1.0, nullptr, [&, i](App&) {
                             seen[i].shot =
                                 testing_app::grab_screen(projector->left, projector->top,
                                                          projector->width, projector->height);
                             finished = i + 1 == seen.size();
                         }});
    }
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "stopped before step " << next;
    // Fit inside: 800 x 450 canvas pixels of picture, centred, so the crop's left half is a bar.
    const std::array<std::array<float, 2>, 3> expected{{{1.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i].shot) << i;
        EXPECT_NEAR(light(*seen[i].shot, 600), expected[i][0], 0.01f) << "fit " << i;
        EXPECT_NEAR(light(*seen[i].shot, 680), expected[i][1], 0.01f) << "fit " << i;
        EXPECT_NEAR(light(*seen[i].shot, 20), expected[i][0], 0.01f) << "fit " << i;
    }
    save_png(*seen[1].shot, "fit_inside_projector");
}

TEST(LinkedOverlapEndToEnd, LinkClickedOnTheBlendingPageMakesTheProjectorsSumToOne) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0", "1280x720+3200+0"});
    ASSERT_TRUE(desktop.started());
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    const ConsoleMemory* memory = nullptr;
    std::optional<DisplayInfo> first;
    std::optional<DisplayInfo> second;
    std::optional<Screenshot> first_shot;
    std::optional<Screenshot> second_shot;
    std::vector<OverlapLink> links;
    std::array<float, 4> first_edges{};
    std::array<float, 4> second_edges{};
    bool finished = false;
    bool stray_edits = false;  // a click that landed on another control
    const std::string floating(FLOATING_WINDOW_TITLE);
    const auto placed = [](App& app, std::size_t index, const DisplayInfo& display) {
        const std::string title = "Lumivane Output " +
                                  std::to_string(app.project.outputs[index].id) + " (" +
                                  std::to_string(app.desktop().process_id()) + ")";
        const auto id = app.desktop().find_own_window(title);
        if (!id)
            return false;
        const auto rect = app.desktop().window_rect(*id);
        return rect && rect.value() == display.rect();
    };

    std::chrono::steady_clock::time_point clicked;
    int clicks = 0;
    const auto click_link = [&](App& app) {
        const WidgetRect rect = memory->floating_rects.at("Link");
        xdotool("mousemove --window " + std::to_string(*window_id(app, floating)) + " --sync " +
                std::to_string(int((rect.min.x + rect.max.x) / 2)) + " " +
                std::to_string(int((rect.min.y + rect.max.y) / 2)) + " sleep 0.1 click 1");
        clicked = std::chrono::steady_clock::now();
        ++clicks;
    };

    // The button and its window stay where they are for a while: the window is placed and its
    // page laid out, so a click lands on it and nowhere else.
    std::optional<std::pair<WidgetRect, PixelRect>> last_seen;
    int frames_unchanged = 0;
    const auto link_settled = [&](App& app) {
        const auto id = app.desktop().find_own_window(floating);
        if (!memory || !id || !memory->floating_rects.contains("Link"))
            return false;
        const auto window = app.desktop().window_rect(*id);
        if (!window)
            return false;
        const std::pair seen{memory->floating_rects.at("Link"), window.value()};
        const bool same = last_seen && last_seen->first.min.x == seen.first.min.x &&
                          last_seen->first.min.y == seen.first.min.y &&
                          last_seen->second == seen.second;
        frames_unchanged = same ? frames_unchanged + 1 : 0;
        last_seen = seen;
        return frames_unchanged >= 10;
    };

    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 3; },
         [&](App& app) {
             first = app.displays.displays[1];
             second = app.displays.displays[2];
             app.project.outputs[0].display = first->id;
             app.project.outputs[0].crop = {0.0f, 0.0f, FIRST_END, 1.0f};
             Output next = new_output(2);
             next.display = second->id;
             next.crop = {SECOND_START, 0.0f, 1.0f - SECOND_START, 1.0f};
             app.project.outputs.push_back(next);
             app.show_pattern(1);  // the white field
             app.toggle_outputs();
             xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                     " key F3");
         }},
        {0.5,
         [&](App& app) {
             return app.alignment.alignment_active && window_id(app, floating).has_value();
         },
         [](App& app) { set_editor_page(app.alignment.editor, EditorPage::Blending); }},
        // The operator clicks "Link" beside the pair, and again if the click came while the
        // window was still being placed.
        {0.8, [&](App& app) { return link_settled(app); }, [&](App& app) { click_link(app); }},
        {0.3,
         [&](App& app) {
             if (!app.project.layout.links.empty())
                 return true;
             if (std::chrono::steady_clock::now() - clicked > std::chrono::seconds(2) &&
                 clicks < 3 && link_settled(app))
                 click_link(app);
             return false;
         },
         [&](App& app) {
             // For a person to look at: the page with the linked pair.
             if (const auto id = app.desktop().find_own_window(floating))
                 if (const auto rect = app.desktop().window_rect(*id)) {
                     const PixelRect r = rect.value();
                     if (const auto shot =
                             testing_app::grab_screen(r.left, r.top, r.width, r.height))
                         save_png(*shot, "linked_overlap_blending_page");
                 }
             xdotool("windowactivate --sync " + std::to_string(*window_id(app, floating)) +
                     " key Escape");
             // The pointer leaves the projectors, so that it is not in their pictures.
             xdotool("mousemove 100 100");
         }},
        {1.0,
         [&](App& app) {
             return !app.alignment.alignment_active && placed(app, 0, *first) &&
                    placed(app, 1, *second);
         },
         [&](App& app) {
             links = app.project.layout.links;
             first_edges = app.project.outputs[0].edges;
             stray_edits = app.project.outputs[0].channel_gain != std::array{1.0f, 1.0f, 1.0f} ||
                           app.project.outputs[0].gain != 1.0f;
             second_edges = app.project.outputs[1].edges;
             first_shot =
                 testing_app::grab_screen(first->left, first->top, first->width, first->height);
             second_shot =
                 testing_app::grab_screen(second->left, second->top, second->width, second->height);
             finished = true;
         }},
    };
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = run_steps(steps, next, finished, frames, &memory);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "stopped before step " << next;
    EXPECT_FALSE(stray_edits);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], (OverlapLink{1, 2, false}));
    // Each facing fade spans the overlap: a third of each crop.
    EXPECT_NEAR(first_edges[1], (FIRST_END - SECOND_START) / FIRST_END, 1e-5f);
    EXPECT_NEAR(second_edges[0], (FIRST_END - SECOND_START) / (1.0f - SECOND_START), 1e-5f);

    ASSERT_TRUE(first_shot && second_shot);
    save_png(*first_shot, "linked_overlap_first");
    save_png(*second_shot, "linked_overlap_second");
    // Canvas column by column across the overlap: where each projector shows it, summed.
    int checked = 0;
    for (int step = 1; step < 40; ++step) {
        const float at = SECOND_START + (FIRST_END - SECOND_START) * float(step) / 40.0f;
        const int x1 = int(at / FIRST_END * float(first_shot->width));
        const int x2 = int((at - SECOND_START) / (1.0f - SECOND_START) * float(second_shot->width));
        const float sum = light(*first_shot, x1) + light(*second_shot, x2);
        EXPECT_NEAR(sum, 1.0f, 0.03f) << "canvas " << at << ": columns " << x1 << " and " << x2;
        ++checked;
    }
    EXPECT_EQ(checked, 39);
    // Outside the overlap each projector shows full white on its own.
    EXPECT_NEAR(light(*first_shot, 100), 1.0f, 0.01f);
    EXPECT_NEAR(light(*second_shot, second_shot->width - 100), 1.0f, 0.01f);
}

}  // namespace
}  // namespace lumivane
