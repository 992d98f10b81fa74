// What a technician does with a show, through the whole program on a private desktop, with real
// pointer and keys on the real widgets and the projector displays read back and compared pixel
// for pixel with the output oracle: a show saved with an image reopens projecting it; switching
// the source while the outputs run never blacks the projector out; colour matching, black offset
// and mask style typed into the floating window's sliders; the content canvas typed into the
// Settings tab.

#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_desktop.h"
#include "console/console.h"
#include "project/spline.h"
#include "render/pattern.h"
#include "render/pixel_math.h"
#include "screen_grab.h"
#include "scripted_run.h"
#include "support/mask_raster_reference.h"
#include "support/output_oracle.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Rgb = std::array<int, 3>;
using testing_app::run_steps;
using testing_app::Screenshot;
using testing_app::Step;
namespace fs = std::filesystem;

// Real input through the X server's test extension, bounded: activating a window waits for the
// window manager.
bool xdotool(const std::string& arguments) {
    return std::system(("timeout 5 xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// For input that needs frames in between (a click with a key held): the program keeps running
// while xdotool works.
void xdotool_while_running(const std::string& arguments) {
    (void)std::system(("(timeout 5 xdotool " + arguments + " >/dev/null 2>&1 &)").c_str());
}

std::optional<std::uint64_t> window_id(App& app, const std::string& title) {
    const auto found = app.desktop().find_own_window(title);
    if (!found)
        return std::nullopt;
    return found->value;
}

Screenshot grab(const DisplayInfo& display) {
    return testing_app::grab_screen(display.left, display.top, display.width, display.height)
        .value_or(Screenshot{});
}

void keep(const Screenshot& shot, const std::string& name) {
    testing_app::save_png(shot, LUMIVANE_SCREENSHOT_DIR, name);
}

// A picture of flat squares `cell` pixels across in eight colours, black and near-black among
// them (where a black offset shows); each square differs from its neighbours.
Image squares(std::uint32_t width, std::uint32_t height, std::uint32_t cell) {
    static constexpr std::array<Rgb, 8> palette{{{0, 0, 0},
                                                 {230, 60, 40},
                                                 {40, 200, 90},
                                                 {20, 20, 20},
                                                 {60, 90, 230},
                                                 {240, 240, 240},
                                                 {200, 180, 40},
                                                 {120, 120, 120}}};
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb& c = palette[(x / cell + 3 * (y / cell)) % palette.size()];
            std::uint8_t* p = &image.pixels[4 * (std::size_t(y) * width + x)];
            p[0] = std::uint8_t(c[0]);
            p[1] = std::uint8_t(c[1]);
            p[2] = std::uint8_t(c[2]);
            p[3] = 255;
        }
    return image;
}

bool write_png(const Image& image, const fs::path& path) {
    fs::create_directories(path.parent_path());
    return stbi_write_png(path.c_str(), int(image.width), int(image.height), 4, image.pixels.data(),
                          int(image.width) * 4) != 0;
}

// A folder of the test's own, removed at its end.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("lumivane_show_e2e_" + std::to_string(getpid()));
    Folder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
};

struct Comparison {
    int compared = 0;
    int wrong = 0;
    std::string first_wrong;
};

// Compares the projector's picture with the oracle's shade of `picture` (an identity mesh shows
// the picture under each pixel through the crop and its placement), at pixels whose texel is
// uniform around it; `coverage` gives the mask there.
Comparison compare_with_oracle(const Screenshot& shot, const Settings& settings,
                               const Image& picture,
                               const std::function<float(int, int)>& coverage = {},
                               int tolerance = 4) {
    const auto texel = [&](int x, int y) {
        const std::size_t i =
            4 * (std::size_t(std::clamp(y, 0, int(picture.height) - 1)) * picture.width +
                 std::size_t(std::clamp(x, 0, int(picture.width) - 1)));
        return Rgb{picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]};
    };
    Comparison result;
    for (int y = 7; y < shot.height; y += 17)
        for (int x = 7; x < shot.width; x += 17) {
            const std::array<float, 2> uv{(float(x) + 0.5f) / float(shot.width),
                                          (float(y) + 0.5f) / float(shot.height)};
            LinearRgba sample{0.0f, 0.0f, 0.0f, 1.0f};  // a black bar
            if (const auto at = texture_position(settings, uv)) {
                const int tx = int((*at)[0] * float(picture.width));
                const int ty = int((*at)[1] * float(picture.height));
                const Rgb source = texel(tx, ty);
                bool uniform = true;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        uniform = uniform && texel(tx + dx, ty + dy) == source;
                if (!uniform)
                    continue;
                sample = {srgb_decode_8bit(std::uint8_t(source[0])),
                          srgb_decode_8bit(std::uint8_t(source[1])),
                          srgb_decode_8bit(std::uint8_t(source[2])), 1.0f};
            }
            const LinearRgb want = shade(settings, uv, sample, coverage ? coverage(x, y) : 1.0f);
            const Rgb expected{int(std::lround(want.r * 255.0f)), int(std::lround(want.g * 255.0f)),
                               int(std::lround(want.b * 255.0f))};
            const Rgb actual = shot.at(x, y);
            ++result.compared;
            bool close = true;
            for (int c = 0; c < 3; ++c)
                close = close && std::abs(actual[c] - expected[c]) <= tolerance;
            if (close)
                continue;
            if (result.wrong++ == 0)
                result.first_wrong =
                    "(" + std::to_string(x) + ", " + std::to_string(y) +
                    "): " + std::to_string(actual[0]) + " " + std::to_string(actual[1]) + " " +
                    std::to_string(actual[2]) + ", expected " + std::to_string(expected[0]) + " " +
                    std::to_string(expected[1]) + " " + std::to_string(expected[2]);
        }
    return result;
}

std::string output_title(App& app, const char* kind, std::size_t index) {
    return "Lumivane " + std::string(kind) + " " + std::to_string(app.project.outputs[index].id) +
           " (" + std::to_string(app.desktop().process_id()) + ")";
}

// The output's window covers its display.
bool shown_on(App& app, const char* kind, std::size_t index, const DisplayInfo& display) {
    const auto id = app.desktop().find_own_window(output_title(app, kind, index));
    if (!id)
        return false;
    const auto rect = app.desktop().window_rect(*id);
    return rect && rect.value() == display.rect();
}

// A remembered widget of one of the program's windows, pointed at and acted on with real input.
struct Widgets {
    const ConsoleMemory* memory = nullptr;

    std::optional<WidgetRect> rect(const std::string& name, bool floating) const {
        if (!memory)
            return std::nullopt;
        const auto& rects = floating ? memory->floating_rects : memory->widget_rects;
        const auto found = rects.find(name);
        if (found == rects.end())
            return std::nullopt;
        return found->second;
    }
    // "mousemove" to `share` of the way along the widget, at its middle height.
    std::optional<std::string> point_at(std::uint64_t window, const std::string& name,
                                        bool floating, float share = 0.5f) const {
        const auto r = rect(name, floating);
        if (!r)
            return std::nullopt;
        return "mousemove --window " + std::to_string(window) + " --sync " +
               std::to_string(int(r->min.x + share * (r->max.x - r->min.x))) + " " +
               std::to_string(int((r->min.y + r->max.y) / 2));
    }
    bool click(std::uint64_t window, const std::string& name, bool floating) const {
        const auto at = point_at(window, name, floating);
        return at && xdotool(*at + " sleep 0.1 click 1");
    }
    // Ctrl+click opens a slider or drag field for typing; the typing is a step of its own, as
    // the field opens on the frame after the click.
    bool open_for_typing(std::uint64_t window, const std::string& name, bool floating) const {
        const auto at = point_at(window, name, floating);
        if (!at)
            return false;
        xdotool_while_running(*at +
                              " sleep 0.1 keydown ctrl sleep 0.1 click 1 sleep 0.1 keyup ctrl");
        return true;
    }
};

void type_value(std::uint64_t window, const std::string& value) {
    xdotool("windowactivate --sync " + std::to_string(window) + " key --clearmodifiers ctrl+a");
    xdotool("type --delay 30 '" + value + "'");
    xdotool("key Return");
}

// Runs the script and a last step that ends it, and says how long it took; a failure text,
// empty when the script ran through.
std::string run_to_end(std::vector<Step>& steps, const ConsoleMemory** memory, const char* what) {
    bool finished = false;
    steps.push_back({0.0, nullptr, [&](App&) { finished = true; }});
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const auto started = Clock::now();
    const Status ran = run_steps(steps, next, finished, frames, memory, 120s);
    std::fprintf(stderr, "%s in %.1f s\n", what,
                 std::chrono::duration<double>(Clock::now() - started).count());
    if (!ran)
        return ran.error();
    return finished ? "" : "the script stopped at step " + std::to_string(next);
}

// ---------------------------------------------------------------------------------------------
// A show reopens as saved

enum class Reopen { CommandLine, OpenWhileRunning };

TEST(ShowEndToEnd, AShowSavedWithAnImageReopensProjectingIt) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(desktop.started());
    Folder folder;
    const fs::path image_path = folder.path / "pictures" / "stage.png";
    const Image picture = squares(640, 360, 40);
    ASSERT_TRUE(write_png(picture, image_path));
    const fs::path show = folder.path / "show.lumivane";

    // Saved once with the image as its source, then closed.
    {
        bool finished = false;
        std::vector<Step> steps{
            {0.5, [](App& app) { return app.displays.displays.size() == 2; },
             [&](App& app) {
                 app.project.outputs[0].display = app.displays.displays[1].id;
                 app.load_calibration_image(image_path);
                 app.save_project_file(show);
                 finished = true;
             }},
        };
        std::size_t next = 0;
        std::uint64_t frames = 0;
        const Status ran = run_steps(steps, next, finished, frames);
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_TRUE(finished);
    }
    std::ifstream stored(show);
    const std::string text{std::istreambuf_iterator<char>(stored), {}};
    EXPECT_NE(text.find("\"pictures/stage.png\""), std::string::npos) << text;

    for (const Reopen how : {Reopen::CommandLine, Reopen::OpenWhileRunning}) {
        SCOPED_TRACE(how == Reopen::CommandLine ? "by command line" : "by Open while running");
        const auto started = Clock::now();
        const ConsoleMemory* memory = nullptr;
        std::optional<DisplayInfo> projector;
        std::optional<fs::path> image;
        std::string status;
        bool running_throughout = true;
        std::optional<Screenshot> shot;
        std::optional<Output> shown;
        bool finished = false;
        std::vector<Step> steps{
            {0.5, [&](App& app) { return app.displays.displays.size() == 2 && memory; },
             [&](App& app) {
                 projector = app.displays.displays[1];
                 status = app.console.status.value_or("");
                 if (how == Reopen::OpenWhileRunning) {
                     app.project.outputs[0].display = projector->id;
                     app.show_pattern(1);
                     app.toggle_outputs();
                 }
             }},
            {0.0,
             [&](App& app) {
                 return how == Reopen::CommandLine
                            ? Widgets{memory}.rect("Start outputs", false).has_value()
                            : shown_on(app, "Output", 0, *projector);
             },
             [&](App& app) {
                 if (how == Reopen::OpenWhileRunning) {
                     // What the Open dialog hands over once a file is chosen; the set-up
                     // above counts as saved, so nothing is asked first.
                     testing_app::take_as_saved(app);
                     app.open_project_file(show);
                     status = app.console.status.value_or("");
                     running_throughout = app.run.outputs_active;
                     return;
                 }
                 // The operator starts the outputs with the console's button.
                 Widgets{memory}.click(app.console_window().value, "Start outputs", false);
             }},
            {1.0,
             [&](App& app) {
                 return app.run.outputs_active && shown_on(app, "Output", 0, *projector);
             },
             [&](App& app) {
                 xdotool("mousemove 100 100");
                 image = app.sources.calibration_image;
                 shown = app.project.outputs[0];
                 shot = grab(*projector);
                 finished = true;
             }},
        };
        std::size_t next = 0;
        std::uint64_t frames = 0;
        const Status ran =
            run_steps(steps, next, finished, frames, &memory, 60s,
                      how == Reopen::CommandLine ? std::optional(show) : std::nullopt);
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_TRUE(finished) << "the script stopped at step " << next;
        std::fprintf(stderr, "reopened and projected in %.1f s\n",
                     std::chrono::duration<double>(Clock::now() - started).count());
        EXPECT_EQ(image, image_path);
        EXPECT_EQ(status, "Project opened");
        EXPECT_TRUE(running_throughout);
        keep(*shot,
             how == Reopen::CommandLine ? "show_reopened_command_line" : "show_reopened_open");
        const Comparison c = compare_with_oracle(*shot, output_oracle_settings(*shown), picture);
        EXPECT_GT(c.compared, 2000);
        EXPECT_EQ(c.wrong, 0) << "first at " << c.first_wrong;
    }
}

// ---------------------------------------------------------------------------------------------
// No black frame while the source changes

// The mean of a strip across the projector, sampled on a thread of its own as fast as the X
// server hands it over.
class StripSampler {
  public:
    explicit StripSampler(DisplayInfo display) : display_(display) {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto strip = testing_app::grab_screen(
                    display_.left, display_.top + display_.height / 2 - 2, display_.width, 4);
                if (!strip)
                    continue;
                long sum = 0;
                for (const std::uint8_t v : strip->rgb)
                    sum += v;
                std::lock_guard lock(mutex_);
                samples_.push_back({Clock::now(), double(sum) / double(strip->rgb.size())});
            }
        });
    }
    struct Sample {
        Clock::time_point at;
        double mean = 0.0;
    };
    std::vector<Sample> stop() {
        thread_ = {};
        return samples_;
    }

  private:
    DisplayInfo display_;
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::jthread thread_;
};

TEST(ShowEndToEnd, SwitchingTheSourceWhileOutputsRunShowsNoBlackFrame) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(desktop.started());
    Folder folder;
    const fs::path image_path = folder.path / "slide.png";
    ASSERT_TRUE(write_png(squares(1280, 720, 64), image_path));
    struct Switch {
        std::string to;
        std::function<void(App&)> act;
    };
    const std::vector<Switch> switches{
        {"the image", [&](App& app) { app.load_calibration_image(image_path); }},
        {"colour bars", [](App& app) { app.show_pattern(3); }},
        {"the white field", [](App& app) { app.show_pattern(1); }},
        {"the image again", [&](App& app) { app.load_calibration_image(image_path); }},
    };
    std::optional<DisplayInfo> projector;
    std::unique_ptr<StripSampler> sampler;
    std::vector<Clock::time_point> switched;
    bool finished = false;
    std::vector<Step> steps{
        {0.5, [](App& app) { return app.displays.displays.size() == 2; },
         [&](App& app) {
             projector = app.displays.displays[1];
             app.project.outputs[0].display = projector->id;
             app.show_pattern(1);
             app.toggle_outputs();
         }},
        {1.0, [&](App& app) { return shown_on(app, "Output", 0, *projector); },
         [&](App&) {
             xdotool("mousemove 100 100");
             sampler = std::make_unique<StripSampler>(*projector);
         }},
    };
    for (const Switch& s : switches)
        steps.push_back({1.5, nullptr, [&](App& app) {
                             switched.push_back(Clock::now());
                             s.act(app);
                         }});
    Clock::time_point ended;
    steps.push_back({1.5, nullptr, [&](App&) {
                         ended = Clock::now();
                         finished = true;
                     }});
    std::size_t next = 0;
    std::uint64_t frames = 0;
    const Status ran = run_steps(steps, next, finished, frames);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(finished) << "the script stopped at step " << next;
    ASSERT_TRUE(sampler);
    const std::vector<StripSampler::Sample> samples = sampler->stop();
    ASSERT_EQ(switched.size(), switches.size());

    // Each picture's settled strip: the last sample before the next switch.
    const auto settled_before = [&](Clock::time_point t) {
        double mean = -1.0;
        for (const auto& s : samples)
            if (s.at < t)
                mean = s.mean;
        return mean;
    };
    for (std::size_t i = 0; i < switches.size(); ++i) {
        SCOPED_TRACE("to " + switches[i].to);
        const Clock::time_point end = i + 1 < switched.size() ? switched[i + 1] : ended;
        const double before = settled_before(switched[i]);
        const double after = settled_before(end);
        // Every picture lights the strip.
        ASSERT_GT(before, 20.0);
        ASSERT_GT(after, 20.0);
        // Darker than either picture by half: a black (or blank) frame between them.
        const double floor = 0.5 * std::min(before, after);
        int during = 0;
        double darkest = 255.0;
        for (const auto& s : samples)
            if (s.at >= switched[i] && s.at < end) {
                ++during;
                darkest = std::min(darkest, s.mean);
            }
        std::fprintf(stderr, "to %s: %d samples, strip mean %.0f -> %.0f, darkest %.0f\n",
                     switches[i].to.c_str(), during, before, after, darkest);
        EXPECT_GT(during, 20);
        EXPECT_GE(darkest, floor);
    }
    // The switches did change the picture: white, the squares and the bars differ.
    EXPECT_GT(std::abs(settled_before(switched[1]) - settled_before(switched[0])), 20.0);
}

// ---------------------------------------------------------------------------------------------
// The floating window's sliders

// One value typed into a slider of the floating window (or, with nothing to type, a click on a
// switch) and where it lands in the output.
struct TypedSlider {
    std::string slider;
    std::string typed;
    std::function<float(const Output&)> value;
    float expected;
};

struct SliderPage {
    EditorPage page;
    std::function<void(Output&)> prepare;  // the output before the operator starts
    std::vector<TypedSlider> rows;
    std::string picture;  // the screenshots' prefix
};

// Enters alignment mode, clicks the page's tab and the "Control points" toggle off (the handles
// would cover the picture), then types each row into its slider and reads the projector back
// after each: the oracle's shade of the squares with the output as it is then.
void type_into_sliders(const SliderPage& page) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0"});
    ASSERT_TRUE(desktop.started());
    Folder folder;
    const Image picture = squares(1280, 720, 64);
    const fs::path image_path = folder.path / "squares.png";
    ASSERT_TRUE(write_png(picture, image_path));
    const ConsoleMemory* memory = nullptr;
    Widgets widgets;
    std::optional<DisplayInfo> projector;
    const std::string floating(FLOATING_WINDOW_TITLE);
    const std::string tab = "page " + std::string(mode_name(page.page));
    struct Seen {
        std::optional<Output> output;
        std::optional<Screenshot> shot;
    };
    std::vector<Seen> seen(page.rows.size());
    Clock::time_point clicked_at;
    std::optional<EditorPage> page_after_click;
    const auto floating_id = [&](App& app) { return window_id(app, floating).value_or(0); };
    // The widget is wholly inside the editor panel's visible part (else the panel is scrolled
    // towards it with the wheel, as an operator would) and stays where it is for three frames
    // (the panel takes the height its page needs a frame late), so that a click lands on it.
    std::optional<WidgetRect> last_rect;
    int still_frames = 0;
    const auto in_view = [&](App& app, const std::string& name) {
        const auto r = widgets.rect(name, true);
        const auto panel = widgets.rect("editor panel", true);
        if (!r || !panel)
            return false;
        const bool same = last_rect && last_rect->min.x == r->min.x && last_rect->min.y == r->min.y;
        still_frames = same ? still_frames + 1 : 0;
        last_rect = r;
        if (r->min.y >= panel->min.y && r->max.y <= panel->max.y)
            return still_frames >= 3;
        const auto over_panel = widgets.point_at(floating_id(app), "editor panel", true);
        if (over_panel)
            xdotool(*over_panel + " click " + (r->max.y > panel->max.y ? "5" : "4"));
        return false;
    };

    std::vector<Step> steps{
        {0.5, [&](App& app) { return app.displays.displays.size() == 2 && memory; },
         [&](App& app) {
             widgets.memory = memory;
             projector = app.displays.displays[1];
             app.project.outputs[0].display = projector->id;
             page.prepare(app.project.outputs[0]);
             app.load_calibration_image(image_path);
             app.toggle_outputs();
             xdotool("windowactivate --sync " + std::to_string(app.console_window().value) +
                     " key F3");
         }},
        {0.5,
         [&](App& app) {
             return app.alignment.alignment_active && floating_id(app) &&
                    shown_on(app, "Alignment", 0, *projector) && widgets.rect(tab, true);
         },
         [&](App& app) {
             widgets.click(floating_id(app), tab, true);
             clicked_at = Clock::now();
         }},
        // The click acts two frames later (press, then release), and a frame of three full
        // windows on the software renderer takes a good part of a second: one click, waited for.
        {0.0,
         [&](App& app) {
             return app.alignment.editor.editor_page == page.page || Clock::now() - clicked_at > 5s;
         },
         [&](App& app) {
             page_after_click = app.alignment.editor.editor_page;
             widgets.click(floating_id(app), "toggle Control points", true);
         }},
        {0.3, [](App& app) { return !app.alignment.editor.show_control_points; }, [](App&) {}},
    };
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const TypedSlider& row = page.rows[i];
        steps.push_back({0.2, [&](App& app) { return in_view(app, row.slider); },
                         [&](App& app) {
                             if (row.typed.empty())
                                 widgets.click(floating_id(app), row.slider, true);
                             else
                                 widgets.open_for_typing(floating_id(app), row.slider, true);
                         }});
        if (!row.typed.empty())
            steps.push_back(
                {0.6, nullptr, [&](App& app) { type_value(floating_id(app), row.typed); }});
        steps.push_back(
            {0.2,
             [&](App& app) {
                 return std::abs(row.value(app.project.outputs[0]) - row.expected) < 1e-3f;
             },
             [&](App& app) {
                 // The pointer rests on the top bar, off the projector.
                 xdotool("mousemove --window " + std::to_string(floating_id(app)) + " 300 8");
             }});
        steps.push_back({0.7, nullptr, [&, i](App& app) {
                             seen[i] = {app.project.outputs[0], grab(*projector)};
                         }});
    }
    ASSERT_EQ(run_to_end(steps, &memory, "sliders typed and checked"), "");
    EXPECT_EQ(page_after_click, page.page) << "one click on the page tab";

    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        SCOPED_TRACE(page.rows[i].slider + " " + page.rows[i].typed);
        ASSERT_TRUE(seen[i].output && seen[i].shot);
        const Output& output = *seen[i].output;
        keep(*seen[i].shot, page.picture + "_" + std::to_string(i));
        const Settings settings = output_oracle_settings(output);
        std::function<float(int, int)> coverage;
        std::vector<std::uint8_t> mask;
        if (output.mask_enabled) {
            const Screenshot& shot = *seen[i].shot;
            mask = rasterise_mask_reference(std::uint32_t(shot.width), std::uint32_t(shot.height),
                                            flatten_boundaries(output), output.boundary_styles);
            coverage = [&](int x, int y) {
                return float(mask[std::size_t(y) * shot.width + x]) / 255.0f;
            };
        }
        const Comparison c = compare_with_oracle(*seen[i].shot, settings, picture, coverage);
        EXPECT_GT(c.compared, 2000);
        EXPECT_EQ(c.wrong, 0) << "first at " << c.first_wrong;
    }
}

TEST(ShowEndToEnd, ColourMatchingTypedIntoTheBlendingSlidersMatchesTheOracle) {
    SliderPage page{
        EditorPage::Blending,
        [](Output& output) {
            output.edges = {0.25f, 0.0f, 0.0f, 0.0f};
        },
        {
            {"Brightness", "0.8", [](const Output& o) { return o.gain; }, 0.8f},
            {"Gamma", "1.4", [](const Output& o) { return o.gamma; }, 1.4f},
            {"Green gain", "0.6", [](const Output& o) { return o.channel_gain[1]; }, 0.6f},
            {"Blue black", "6", [](const Output& o) { return o.channel_black[2]; }, 0.06f},
            {"Red offset", "9", [](const Output& o) { return o.black_lift[0]; }, 0.09f},
            {"Offset softness", "12", [](const Output& o) { return o.black_lift_softness; }, 0.12f},
        },
        "colour_matching"};
    type_into_sliders(page);
}

TEST(ShowEndToEnd, MaskFeatherAndInvertSetInTheFloatingWindowMatchTheOracle) {
    SliderPage page{
        EditorPage::Masking,
        [](Output& output) {
            output.mask_enabled = true;
            output.boundaries = {{{0.2f, 0.2f}, {0.75f, 0.15f}, {0.8f, 0.8f}, {0.25f, 0.7f}}};
        },
        {
            {"Feather", "48", [](const Output& o) { return boundary_style(o, 0).feather; }, 48.0f},
            {"Invert", "", [](const Output& o) { return float(boundary_style(o, 0).invert); },
             1.0f},
            {"Feather", "0", [](const Output& o) { return boundary_style(o, 0).feather; }, 0.0f},
        },
        "mask_feather"};
    type_into_sliders(page);
}

// ---------------------------------------------------------------------------------------------
// The content canvas typed into the Settings tab

// Two 1280 x 720 projectors overlapping by 256 pixels of a 2304 x 720 canvas: the fit chosen in
// its combo box and the canvas's sides typed into their fields, both projectors read back after
// each and compared with the oracle's placement of the source on the canvas.
TEST(ShowEndToEnd, ContentCanvasTypedInTheSettingsTabPlacesTheSourceOnBothProjectors) {
    testing::TestDesktop desktop({"1920x1080+0+0*", "1280x720+1920+0", "1280x720+3200+0"});
    ASSERT_TRUE(desktop.started());
    Folder folder;
    const Image wide = squares(2304, 720, 144);
    const Image sixteen_nine = squares(1280, 720, 80);
    const fs::path wide_path = folder.path / "wide.png";
    const fs::path sixteen_nine_path = folder.path / "sixteen_nine.png";
    ASSERT_TRUE(write_png(wide, wide_path) && write_png(sixteen_nine, sixteen_nine_path));
    constexpr float SHARE = 1280.0f / 2304.0f;  // of the canvas, per projector

    const ConsoleMemory* memory = nullptr;
    Widgets widgets;
    std::array<std::optional<DisplayInfo>, 2> projectors;
    struct Row {
        std::string what;
        std::function<void(App&)> act;
        std::function<bool(App&)> done;
        const Image* source = nullptr;  // read the projectors back when set
    };
    const auto console = [](App& app) { return app.console_window().value; };
    const auto canvas_is = [](std::uint32_t w, std::uint32_t h) {
        return [w, h](App& app) { return app.project.layout.canvas == ContentCanvas{w, h}; };
    };
    const auto choose_fit = [&](const char* label, FitMode fit) {
        return std::vector<Row>{
            {std::string("opening the fit list for ") + label,
             [&](App& app) { widgets.click(console(app), "fit mode", false); },
             [&, label](App&) {
                 return widgets.rect(std::string("fit ") + label, false).has_value();
             }},
            {std::string("choosing ") + label,
             [&, label](App& app) {
                 widgets.click(console(app), std::string("fit ") + label, false);
             },
             [fit](App& app) { return app.project.layout.fit == fit; }},
        };
    };
    const auto type_side = [&](const char* field, const char* value, std::function<bool(App&)> done,
                               const Image* look) {
        return std::vector<Row>{
            {std::string("opening ") + field,
             [&, field](App& app) { widgets.open_for_typing(console(app), field, false); },
             [](App&) { return true; }},
            {std::string(value) + " typed into " + field,
             [&, value](App& app) { type_value(console(app), value); }, std::move(done), look},
        };
    };
    std::vector<Row> rows;
    const auto add = [&](std::vector<Row> more) {
        rows.insert(rows.end(), more.begin(), more.end());
    };
    add({{"the Settings tab", [&](App& app) { widgets.click(console(app), "Settings", false); },
          [](App& app) { return app.console.console_tab == ConsoleTab::Settings; }}});
    // Fit inside takes the 16:9 source's size; 2304 wide, it sits in the middle with bars.
    add(choose_fit("Fit inside", FitMode::FitInside));
    add(type_side("canvas width", "2304", canvas_is(2304, 720), &sixteen_nine));
    // Fill and crop takes the source's size again; 2304 x 900 is covered, top and bottom cut.
    add(choose_fit("Fill and crop", FitMode::FillAndCrop));
    add(type_side("canvas width", "2304", canvas_is(2304, 720), nullptr));
    add(type_side("canvas height", "900", canvas_is(2304, 900), &sixteen_nine));
    // The 2304 x 720 picture, loaded as "Load image…" does, on a 2304 x 720 canvas: at its true
    // aspect whatever the fit.
    add({{"the wide picture", [&](App& app) { app.load_calibration_image(wide_path); },
          [&](App& app) { return app.sources.calibration_image == wide_path; }}});
    add(type_side("canvas height", "720", canvas_is(2304, 720), &wide));

    struct Seen {
        std::string what;
        const Image* source = nullptr;
        std::optional<ContentCanvas> canvas;
        FitMode fit = FitMode::Stretch;
        std::array<Output, 2> outputs;
        std::array<Screenshot, 2> shots;
    };
    std::vector<Seen> seen;
    std::vector<std::string> failures;
    std::vector<Step> steps{
        {0.5, [&](App& app) { return app.displays.displays.size() == 3 && memory; },
         [&](App& app) {
             widgets.memory = memory;
             projectors = {app.displays.displays[1], app.displays.displays[2]};
             app.project.outputs[0].display = projectors[0]->id;
             app.project.outputs[0].crop = {0.0f, 0.0f, SHARE, 1.0f};
             Output second = new_output(2);
             second.display = projectors[1]->id;
             second.crop = {1.0f - SHARE, 0.0f, SHARE, 1.0f};
             app.project.outputs.push_back(second);
             app.load_calibration_image(sixteen_nine_path);
             app.toggle_outputs();
         }},
        {1.0,
         [&](App& app) {
             return shown_on(app, "Output", 0, *projectors[0]) &&
                    shown_on(app, "Output", 1, *projectors[1]) && widgets.rect("Settings", false);
         },
         [](App&) {}},
    };
    for (const Row& row : rows) {
        steps.push_back({0.3, nullptr, [&](App& app) { row.act(app); }});
        steps.push_back({0.5, nullptr, [&](App& app) {
                             if (!row.done(app))
                                 failures.push_back(row.what + ": the program did not follow");
                             xdotool("mousemove 100 100");
                         }});
        if (row.source)
            steps.push_back({0.6, nullptr, [&](App& app) {
                                 seen.push_back({row.what,
                                                 row.source,
                                                 app.project.layout.canvas,
                                                 app.project.layout.fit,
                                                 {app.project.outputs[0], app.project.outputs[1]},
                                                 {grab(*projectors[0]), grab(*projectors[1])}});
                             }});
    }
    ASSERT_EQ(run_to_end(steps, &memory, "canvas rows done"), "");
    EXPECT_EQ(failures, std::vector<std::string>{});
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].what);
        for (std::size_t p = 0; p < 2; ++p) {
            keep(seen[i].shots[p],
                 "canvas_" + std::to_string(i) + "_projector_" + std::to_string(p + 1));
            Settings settings = output_oracle_settings(seen[i].outputs[p]);
            settings.placement = source_placement(seen[i].canvas, seen[i].fit,
                                                  seen[i].source->width, seen[i].source->height);
            const Comparison c = compare_with_oracle(seen[i].shots[p], settings, *seen[i].source);
            EXPECT_GT(c.compared, 2000) << "projector " << p + 1;
            EXPECT_EQ(c.wrong, 0) << "projector " << p + 1 << ", first at " << c.first_wrong;
        }
    }
}

}  // namespace
}  // namespace lumivane
