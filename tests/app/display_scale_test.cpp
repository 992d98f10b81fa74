// The console on a dense display: with Xft.dpi set, every size in points grows by its scale
// (widgets, text, the window and its minimum size, and those of an extra window of widgets),
// while window units stay desktop pixels.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../framework/x_probe.h"
#include "../platform/test_desktop.h"
#include "console/create_app.h"

namespace lumivane {
namespace {

struct Seen {
    float creation_scale = 0.0f;
    float widget_pixels = 0.0f;  // height of a standard button on the screen
    float text_pixels = 0.0f;    // height of a line of body text on the screen
    float pixels_per_point = 0.0f;
    XProbe::Geometry size, minimum;
    // A window of widgets that follows the display's scale, 300 x 200 points, at least 200 x 100.
    float window_widget_pixels = 0.0f;
    XProbe::Geometry window_size, window_minimum;
};

const char* const WIDGET_WINDOW_TITLE = "Scale probe window";

// Shows the widget window for this frame and measures its button.
void show_widget_window(framework::Context& context, Seen& seen) {
    framework::ViewportOptions options;
    options.title = WIDGET_WINDOW_TITLE;
    options.inner_size = ImVec2(300.0f, 200.0f);
    options.min_inner_size = ImVec2(200.0f, 100.0f);
    options.follow_display_scale = true;
    context.show_viewport(
        framework::viewport_id_from(WIDGET_WINDOW_TITLE), options, [&](framework::Context&) {
            framework::begin_full_window("widgets", IM_COL32(0, 0, 0, 255), ImVec2(8.0f, 8.0f));
            ImGui::Button("Probe");
            seen.window_widget_pixels =
                ImGui::GetItemRectSize().y * ImGui::GetIO().DisplayFramebufferScale.y;
            framework::end_full_window();
        });
}

// Runs the console for one frame on the current X server, measuring what it drew.
Seen run_console_once() {
    Seen seen;
    XProbe probe;
    const framework::RunOptions options = console_options();
    const auto factory = [&](framework::CreationContext& creation)
        -> Result<std::unique_ptr<framework::Application>> {
        seen.creation_scale = creation.display_scale;
        auto application = create_app(creation);
        if (!application)
            return make_error(application.error());
        auto& console = static_cast<ConsoleApplication&>(*application.value());
        console.set_frame_hook([&, frames = 0](App& app, framework::Context& context) mutable {
            show_widget_window(context, seen);
            // The widget window exists from the first frame on; measure in the second.
            if (++frames < 2)
                return context.request_repaint();
            const float framebuffer_scale = ImGui::GetIO().DisplayFramebufferScale.y;
            ImGui::Begin("Scale probe");
            ImGui::Button("Probe");
            seen.widget_pixels = ImGui::GetItemRectSize().y * framebuffer_scale;
            seen.text_pixels = ImGui::GetTextLineHeight() * framebuffer_scale;
            ImGui::End();
            seen.pixels_per_point = context.root().pixels_per_point;
            if (auto window = probe.window_titled(app.window_title())) {
                seen.size = probe.geometry(*window);
                seen.minimum = probe.minimum_size(*window);
            }
            if (auto window = probe.window_titled(WIDGET_WINDOW_TITLE)) {
                seen.window_size = probe.geometry(*window);
                seen.window_minimum = probe.minimum_size(*window);
            }
            context.send_close();
        });
        return std::move(application).value();
    };
    const Status ran = framework::run(options, factory);
    EXPECT_TRUE(ran) << ran.error();
    return seen;
}

TEST(DisplayScale, ConsoleFollowsXftDpi) {
    testing::TestDesktop desktop;
    ASSERT_TRUE(desktop.started());
    struct Case {
        const char* dpi;
        float scale;
        float widget_pixels;
        int width, height, min_width, min_height;
    };
    const Case cases[] = {
        {"96", 1.0f, 24.0f, 1060, 680, 780, 500},
        {"144", 1.5f, 36.0f, 1590, 1020, 1170, 750},
    };
    for (const Case& c : cases) {
        const std::string set_dpi = "echo 'Xft.dpi: " + std::string(c.dpi) + "' | xrdb -display " +
                                    desktop.display() + " -merge";
        ASSERT_EQ(std::system(set_dpi.c_str()), 0);
        const Seen seen = run_console_once();
        EXPECT_EQ(seen.creation_scale, c.scale) << c.dpi;
        EXPECT_EQ(seen.widget_pixels, c.widget_pixels) << c.dpi;
        EXPECT_NEAR(seen.text_pixels, 13.0f * c.scale, 2.0f * c.scale) << c.dpi;
        // Window units stay desktop pixels, so projector windows keep their exact placement.
        EXPECT_EQ(seen.pixels_per_point, 1.0f) << c.dpi;
        EXPECT_EQ(seen.size.width, c.width) << c.dpi;
        EXPECT_EQ(seen.size.height, c.height) << c.dpi;
        EXPECT_EQ(seen.minimum.width, c.min_width) << c.dpi;
        EXPECT_EQ(seen.minimum.height, c.min_height) << c.dpi;
        EXPECT_EQ(seen.window_widget_pixels, c.widget_pixels) << c.dpi;
        EXPECT_EQ(seen.window_size.width, int(300 * c.scale)) << c.dpi;
        EXPECT_EQ(seen.window_size.height, int(200 * c.scale)) << c.dpi;
        EXPECT_EQ(seen.window_minimum.width, int(200 * c.scale)) << c.dpi;
        EXPECT_EQ(seen.window_minimum.height, int(100 * c.scale)) << c.dpi;
    }
}

}  // namespace
}  // namespace lumivane
