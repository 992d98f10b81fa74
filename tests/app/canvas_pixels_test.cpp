// The editing canvas in a real window, drawn through the framework's window frame: the projection
// in its letterboxed rectangle compared with the per-pixel oracle, diamond handles, a curved mesh
// edge, a mask outline and the hint box, on the local preview and on the projector. Screenshots
// of every mode are kept for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <imgui.h>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "console/gl_render_port.h"
#include "console/theme.h"
#include "console/window_frame_adapter.h"
#include "editor/canvas.h"
#include "editor/editor.h"
#include "framework/framework.h"
#include "project/mesh.h"
#include "project/spline.h"
#include "render/pixel_math.h"
#include "support/output_oracle.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using Rgb = std::array<int, 3>;

// A window's pixels, rows from the top, 3 bytes per pixel.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

constexpr PointF WINDOW_SIZE{1000.0f, 700.0f};
constexpr PointF DISPLAY_SIZE{1920.0f, 1080.0f};
constexpr std::array<std::uint8_t, 3> SOURCE_COLOUR{200, 160, 120};
constexpr Rgb GEOMETRY_COLOUR{132, 235, 75};
constexpr Rgb BLENDING_COLOUR{242, 82, 70};
constexpr Rgb MASKING_COLOUR{255, 196, 88};
constexpr Rgb UNSELECTED_FILL{195, 195, 195};
constexpr int MESH_EDGE_ALPHA = 166;
constexpr int HINT_BOX_ALPHA = 206;
constexpr std::size_t MOVED_POINT = 5;  // row 1, column 1 of the 4 x 4 grid
constexpr std::size_t RIGHT_NEIGHBOUR = 6;

// A Curved 4 x 4 mesh with one inner point pulled aside, left and top fades with black lift, and
// a mask notched from the top with its bottom-right corner cut off.
Output edited_output() {
    Output output = new_output(1);
    output.name = "Projector 1";
    output.mesh = regular_grid(4, 4);
    EXPECT_TRUE(move_point(output.mesh, MOVED_POINT, {0.42f, 0.27f}));
    output.mesh.interpolation = Interpolation::Curved;
    output.edges = {0.06f, 0.0f, 0.3f, 0.0f};
    output.curve = 1.5f;
    output.black_lift.fill(0.02f);
    output.boundaries = {{{0.0f, 0.0f},
                          {0.3f, 0.32f},
                          {1.0f, 0.0f},
                          {1.0f, 0.55f},
                          {0.82f, 0.8f},
                          {0.6f, 1.0f},
                          {0.0f, 1.0f}}};
    return output;
}

struct Scene {
    EditorPage mode;
    bool on_projector;
    const char* name;
};

const std::array<Scene, 6> SCENES{{
    {EditorPage::Geometry, false, "canvas_preview_geometry"},
    {EditorPage::Blending, false, "canvas_preview_blending"},
    {EditorPage::Masking, false, "canvas_preview_masking"},
    {EditorPage::Geometry, true, "canvas_projector_geometry"},
    {EditorPage::Blending, true, "canvas_projector_blending"},
    {EditorPage::Masking, true, "canvas_projector_masking"},
}};

// What one scene drew and what the screen showed of it.
struct Shown {
    RectF canvas;
    float handle_extent = 0.0f;  // how far a handle is drawn from its centre
    std::vector<Handle> handles;
    PointF hint_size;
    std::optional<Screenshot> shot;
};

Selection selection_for(EditorPage mode) {
    switch (mode) {
        case EditorPage::Geometry:
            return {HandleKind::ControlPoint, MOVED_POINT, 0};
        case EditorPage::Blending:
            return {HandleKind::EdgeFade, 2, 0};
        case EditorPage::Masking:
            return {HandleKind::MaskPoint, 0, 4};
    }
    return {};
}

std::string hint_text(const Output& output, EditorPage mode) {
    return output.name + "  \u00b7  " + std::string(mode_name(mode)) +
           "\nD  Show alignment window     F10  Geometry / blending     Esc  Exit";
}

// What the run leaves behind for the checks (the application ends with the loop).
struct RunRecord {
    std::map<std::string, Shown> shown;
    bool finished = false;
    float pixels_per_point = 0.0f;
};

// The window's framebuffer as it stands when the paint runs, rows from the top. Read inside the
// window's own render pass, so no other window on the same X server can cover it.
Screenshot read_framebuffer(const framework::PaintArea& area) {
    Screenshot shot;
    shot.width = area.framebuffer_width;
    shot.height = area.framebuffer_height;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(shot.width) * shot.height * 3);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, shot.width, shot.height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    const std::size_t row_bytes = static_cast<std::size_t>(shot.width) * 3;
    shot.rgb.reserve(rows.size());
    for (int y = shot.height - 1; y >= 0; --y)
        shot.rgb.insert(shot.rgb.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                        rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
    return shot;
}

// Shows every scene in the root window and reads its pixels back once it has settled.
class CanvasApplication final : public framework::Application {
  public:
    CanvasApplication(std::unique_ptr<GlRenderPort> renderer, Output output, RunRecord& record)
        : renderer_(std::move(renderer)), output_(std::move(output)), record_(record) {}

    void update(framework::Context& context) override {
        context.request_repaint_after(std::chrono::milliseconds(30));
        if (scene_ < SCENES.size() && record_.shown[SCENES[scene_].name].shot) {
            ++scene_;
            frames_in_scene_ = 0;
            record_.finished = scene_ >= SCENES.size();
        }
        if (Clock::now() > deadline_ || scene_ >= SCENES.size())
            return context.send_close();
        const Scene& scene = SCENES[scene_];
        if (frames_in_scene_ == 0) {
            state_ = EditorState{};
            state_.editor_page = scene.mode;
            state_.selection = selection_for(scene.mode);
            state_.show_control_lines = true;
            state_.show_info = true;
        }
        Shown& shown = record_.shown[scene.name];
        framework::begin_full_window("canvas", IM_COL32(0, 0, 0, 255), {0.0f, 0.0f});
        FrameworkWindowFrame frame(context, *renderer_);
        const RectF area{{0.0f, 0.0f}, frame.size()};
        const DrawParams paint{SourceSlot::calibration(), true, true, true};
        show_canvas(frame, area, output_, paint, DISPLAY_SIZE, scene.on_projector, state_, false);
        shown.canvas = canvas_rect(area, DISPLAY_SIZE, scene.on_projector);
        shown.handle_extent = handle_look(DISPLAY_SIZE, scene.on_projector).extent();
        shown.handles = editor_handles(state_, output_, shown.canvas,
                                       handle_inset(DISPLAY_SIZE, scene.on_projector));
        shown.hint_size = frame.measure_text(hint_text(output_, scene.mode), 13.0f);
        record_.pixels_per_point = frame.pixels_per_point();
        frame.finish();
        // After a few frames of the same scene, a paint behind every overlay reads the picture.
        if (++frames_in_scene_ >= 3) {
            const framework::Rect whole{{0.0f, 0.0f}, {area.max.x, area.max.y}};
            context.add_paint(
                ImGui::GetWindowDrawList(), whole,
                [&shot = shown.shot](const framework::PaintArea& painted) {
                    shot = read_framebuffer(painted);
                },
                std::nullopt);
        }
        framework::end_full_window();
    }

  private:
    std::unique_ptr<GlRenderPort> renderer_;
    Output output_;
    EditorState state_;
    std::size_t scene_ = 0;
    int frames_in_scene_ = 0;
    Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(60);
    RunRecord& record_;
};

bool save_png(const Screenshot& shot, const std::string& name) {
    const std::string path = std::string(LUMIVANE_SCREENSHOT_DIR) + "/" + name + ".png";
    return stbi_write_png(path.c_str(), shot.width, shot.height, 3, shot.rgb.data(),
                          shot.width * 3) != 0;
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

bool near(const Rgb& actual, const Rgb& expected, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return false;
    return true;
}

int distance(const Rgb& a, const Rgb& b) {
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(a[c] - b[c]));
    return d;
}

// `colour` with straight alpha over `background`, as the GUI blends it.
Rgb over(const Rgb& colour, int alpha, const Rgb& background) {
    Rgb out{};
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<int>(
            std::lround(background[c] + (colour[c] - background[c]) * alpha / 255.0));
    return out;
}

int luminance(const Rgb& c) {
    return (c[0] + c[1] + c[2]) / 3;
}

// The oracle's colour of the canvas pixel (x, y): the output point at the pixel's centre, through
// the warp back to its source position, shaded with the fade, black lift and mask.
Rgb oracle(const Output& output, RectF canvas, int x, int y) {
    const Vec2 p{(x + 0.5f - canvas.min.x) / canvas.width(),
                 (y + 0.5f - canvas.min.y) / canvas.height()};
    const std::optional<Vec2> uv = map_point(output.mesh, p, MapDirection::PositionToUv);
    if (!uv)
        return {0, 0, 0};
    const Settings settings = output_oracle_settings(output);
    const LinearRgba sample{srgb_decode_8bit(SOURCE_COLOUR[0]), srgb_decode_8bit(SOURCE_COLOUR[1]),
                            srgb_decode_8bit(SOURCE_COLOUR[2]), 1.0f};
    const float coverage = inside_polygon(output.boundaries.front(), p) ? 1.0f : 0.0f;
    const LinearRgb c = shade(settings, {uv->x, uv->y}, sample, coverage);
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
}

PointF to_canvas(RectF canvas, Vec2 p) {
    return {canvas.min.x + p.x * canvas.width(), canvas.min.y + p.y * canvas.height()};
}

float distance(PointF a, PointF b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

bool near_any_handle(const Shown& shown, PointF p, float reach) {
    return std::any_of(shown.handles.begin(), shown.handles.end(),
                       [&](const Handle& h) { return distance(h.position, p) < reach; });
}

// Where the hint text and its box belong on a canvas.
struct HintPlace {
    PointF text_at;
    RectF box;
};

HintPlace hint_place(const Shown& shown) {
    const PointF at{shown.canvas.min.x + 18.0f, shown.canvas.max.y - 26.0f - shown.hint_size.y};
    return {at,
            {{at.x - 7.0f, at.y - 7.0f},
             {at.x + shown.hint_size.x + 7.0f, at.y + shown.hint_size.y + 7.0f}}};
}

bool inside(RectF r, PointF p, float margin) {
    return p.x >= r.min.x - margin && p.x <= r.max.x + margin && p.y >= r.min.y - margin &&
           p.y <= r.max.y + margin;
}

float distance_to_segment(PointF p, PointF a, PointF b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return distance(p, {a.x + t * dx, a.y + t * dy});
}

// Pixels this close to a mask edge may fall either way in the display-sized mask.
bool near_mask_edge(const Output& output, RectF canvas, PointF p) {
    const Polygon& mask = output.boundaries.front();
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const PointF a = to_canvas(canvas, mask[i]);
        const PointF b = to_canvas(canvas, mask[(i + 1) % mask.size()]);
        if (distance_to_segment(p, a, b) < 2.0f)
            return true;
    }
    return false;
}

// Oracle samples stay clear of handles, the hint box and mask edges.
bool clear_for_oracle(const Output& output, const Shown& shown, PointF p) {
    return !near_any_handle(shown, p, std::max(16.0f, shown.handle_extent + 2.0f)) &&
           !inside(hint_place(shown).box, p, 3.0f) && !near_mask_edge(output, shown.canvas, p);
}

// The pixel nearest to `expected` within `radius` of (x, y), and how far its colour is.
struct Best {
    Rgb colour{};
    int off = 1000;
};
template <typename Expected>
Best best_match(const Screenshot& shot, PointF at, int radius, Expected expected) {
    Best best;
    const int cx = static_cast<int>(at.x);
    const int cy = static_cast<int>(at.y);
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
                continue;
            const Rgb want = expected(x, y);
            const int off = distance(shot.at(x, y), want);
            if (off < best.off)
                best = {shot.at(x, y), off};
        }
    }
    return best;
}

// The pixel near `at` where the Geometry colour covers the oracle's picture most: the alpha that
// explains it and how far its colour lies from the blend at that alpha.
struct EdgePixel {
    Rgb colour{};
    double alpha = 0.0;
    int off_line = 1000;
};
EdgePixel strongest_edge_pixel(const Screenshot& shot, const Output& output, RectF canvas,
                               PointF at, int radius) {
    EdgePixel best;
    for (int y = static_cast<int>(at.y) - radius; y <= static_cast<int>(at.y) + radius; ++y) {
        for (int x = static_cast<int>(at.x) - radius; x <= static_cast<int>(at.x) + radius; ++x) {
            const Rgb background = oracle(output, canvas, x, y);
            const Rgb pixel = shot.at(x, y);
            double along = 0.0;
            double length = 0.0;
            for (int c = 0; c < 3; ++c) {
                along += double(pixel[c] - background[c]) * (GEOMETRY_COLOUR[c] - background[c]);
                length += double(GEOMETRY_COLOUR[c] - background[c]) *
                          (GEOMETRY_COLOUR[c] - background[c]);
            }
            const double alpha = 255.0 * along / length;
            if (alpha <= best.alpha)
                continue;
            best = {pixel, alpha,
                    distance(pixel, over(GEOMETRY_COLOUR, static_cast<int>(std::lround(alpha)),
                                         background))};
        }
    }
    return best;
}

// The output the scenes show and what the window showed of them.
struct CanvasRun {
    Output output = edited_output();
    RunRecord record;
    const Shown& shown(const char* name) const { return record.shown.at(name); }
};

// Runs a window through every scene with a uniform source in the calibration slot.
Status show_scenes(CanvasRun& run) {
    framework::RunOptions options;
    options.app_name = "Canvas pixels " + std::to_string(::getpid());
    options.inner_size = ImVec2(WINDOW_SIZE.x, WINDOW_SIZE.y);
    return framework::run(
        options,
        [&](framework::CreationContext& creation)
            -> Result<std::unique_ptr<framework::Application>> {
            if (!creation.gpu)
                return make_error("no GPU");
            install_fonts_and_theme(creation.context, creation.display_scale);
            creation.context.make_resource_context_current();
            auto renderer = GlRenderPort::create();
            if (!renderer)
                return make_error(renderer.error());
            std::vector<std::uint8_t> pixels;
            for (int i = 0; i < 16; ++i)
                pixels.insert(pixels.end(),
                              {SOURCE_COLOUR[0], SOURCE_COLOUR[1], SOURCE_COLOUR[2], 255});
            const SourceFrame frame{4, 4, 16, pixels, PixelOrder::Rgba, false};
            const Status uploaded =
                renderer.value()->upload_source(SourceSlot::calibration(), frame);
            if (!uploaded)
                return make_error(uploaded.error());
            return std::unique_ptr<framework::Application>(std::make_unique<CanvasApplication>(
                std::move(renderer).value(), run.output, run.record));
        });
}

void check_preview_letterbox_and_oracle(const CanvasRun& run) {
    const Shown& preview = run.shown("canvas_preview_blending");
    ASSERT_TRUE(preview.shot);
    const Screenshot& shot = *preview.shot;
    // 16:9 in 1000 x 700: the full width, 562.5 high, centred.
    EXPECT_FLOAT_EQ(preview.canvas.min.x, 0.0f);
    EXPECT_FLOAT_EQ(preview.canvas.min.y, 68.75f);
    EXPECT_FLOAT_EQ(preview.canvas.max.x, 1000.0f);
    EXPECT_FLOAT_EQ(preview.canvas.max.y, 631.25f);
    for (int x = 5; x < shot.width; x += 61) {
        for (const int y : {2, 40, 67, 632, 660, 697})
            EXPECT_EQ(shot.at(x, y), (Rgb{0, 0, 0})) << "black bar at (" << x << ", " << y << ")";
    }
    // The last whole row of the canvas is lit (left of the bottom fade handle).
    EXPECT_TRUE(near(shot.at(440, 630), oracle(run.output, preview.canvas, 440, 630), 2))
        << text(shot.at(440, 630));
    EXPECT_GT(luminance(shot.at(440, 630)), 100);

    int compared = 0;
    for (int y = 75; y < 628; y += 23) {
        for (int x = 7; x < 1000; x += 37) {
            if (!clear_for_oracle(run.output, preview, {x + 0.5f, y + 0.5f}))
                continue;
            const Rgb expected = oracle(run.output, preview.canvas, x, y);
            ++compared;
            EXPECT_TRUE(near(shot.at(x, y), expected, 2))
                << "at (" << x << ", " << y << "): " << text(shot.at(x, y)) << " expected "
                << text(expected);
        }
    }
    EXPECT_GT(compared, 300);
}

void check_projector_fill_and_oracle(const CanvasRun& run) {
    const Shown& projector = run.shown("canvas_projector_blending");
    ASSERT_TRUE(projector.shot);
    const Screenshot& shot = *projector.shot;
    EXPECT_FLOAT_EQ(projector.canvas.min.y, 0.0f);
    EXPECT_FLOAT_EQ(projector.canvas.max.y, 700.0f);
    int compared = 0;
    int lit = 0;
    for (int y = 1; y < 700; y += 29) {
        for (int x = 3; x < 1000; x += 41) {
            if (!clear_for_oracle(run.output, projector, {x + 0.5f, y + 0.5f}))
                continue;
            const Rgb expected = oracle(run.output, projector.canvas, x, y);
            ++compared;
            lit += luminance(expected) > 50;
            EXPECT_TRUE(near(shot.at(x, y), expected, 2))
                << "at (" << x << ", " << y << "): " << text(shot.at(x, y)) << " expected "
                << text(expected);
        }
    }
    EXPECT_GT(compared, 400);
    EXPECT_GT(lit, 200);
    // The picture reaches the window's bottom row where the preview has its bar.
    EXPECT_GT(luminance(shot.at(440, 698)), 100);
}

// Scans left and right from a handle's centre: the darkest pixel within `reach` on each side (the
// dark outline) and the first light pixel just beyond it (the light outline; 0: none before the
// screen's edge).
struct DiamondScan {
    Rgb centre;
    int dark_left = 0, dark_right = 0;
    int light_left = 0, light_right = 0;
};

DiamondScan scan_diamond(const Screenshot& shot, PointF centre, int reach) {
    const int cx = static_cast<int>(centre.x);
    const int cy = static_cast<int>(centre.y);
    DiamondScan scan{shot.at(cx, cy)};
    const auto inside = [&](int x) { return x >= 0 && x < shot.width; };
    const auto along = [&](int step, int& dark, int& light) {
        int darkest = 1000;
        for (int d = 1; d <= reach && inside(cx + step * d); ++d) {
            if (const int l = luminance(shot.at(cx + step * d, cy)); l < darkest) {
                darkest = l;
                dark = d;
            }
        }
        for (int d = dark + 1; d <= dark + 4 && inside(cx + step * d); ++d) {
            if (luminance(shot.at(cx + step * d, cy)) > 200) {
                light = d;
                return;
            }
        }
    };
    along(-1, scan.dark_left, scan.light_left);
    along(1, scan.dark_right, scan.light_right);
    return scan;
}

void check_diamond_handles(const CanvasRun& run) {
    struct Case {
        const char* scene;
        HandleKind kind;
        std::size_t selected_index, selected_sub, other_index, other_sub;
        Rgb selected_fill;
        int selected_across, other_across;  // the fill's width through the centre, in pixels
        bool light_outline;
    };
    // On the 1920 x 1080 projector a handle is 1080 / 40 = 27 px across, 1.4 times that selected.
    const std::vector<Case> cases{
        {"canvas_preview_geometry", HandleKind::ControlPoint, MOVED_POINT, 0, RIGHT_NEIGHBOUR, 0,
         GEOMETRY_COLOUR, 14, 10, false},
        {"canvas_projector_geometry", HandleKind::ControlPoint, MOVED_POINT, 0, RIGHT_NEIGHBOUR, 0,
         GEOMETRY_COLOUR, 38, 27, true},
        {"canvas_preview_blending", HandleKind::EdgeFade, 2, 0, 0, 0, BLENDING_COLOUR, 14, 10,
         false},
        {"canvas_projector_masking", HandleKind::MaskPoint, 0, 4, 0, 1, MASKING_COLOUR, 38, 27,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const Shown& scene = run.shown(c.scene);
        ASSERT_TRUE(scene.shot);
        const auto find = [&](std::size_t index, std::size_t sub) -> const Handle* {
            for (const Handle& h : scene.handles)
                if (h.kind == c.kind && h.index == index && h.sub_index == sub)
                    return &h;
            return nullptr;
        };
        const auto check = [&](const Handle& handle, Rgb fill, int across) {
            const DiamondScan scan = scan_diamond(*scene.shot, handle.position, across / 2 + 3);
            EXPECT_TRUE(near(scan.centre, fill, 2)) << text(scan.centre);
            // Left and right distances add up to the diagonal, whatever the sub-pixel offset.
            EXPECT_NEAR(scan.dark_left + scan.dark_right, across, 2);
            if (c.light_outline) {
                EXPECT_NEAR(scan.light_left - scan.dark_left, 2, 1);
                EXPECT_NEAR(scan.light_right - scan.dark_right, 2, 1);
            }
        };
        const Handle* selected = find(c.selected_index, c.selected_sub);
        const Handle* other = find(c.other_index, c.other_sub);
        ASSERT_NE(selected, nullptr);
        ASSERT_NE(other, nullptr);
        check(*selected, c.selected_fill, c.selected_across);
        check(*other, UNSELECTED_FILL, c.other_across);
    }

    // The top-left corner point is drawn wholly on the projector: both outlines left of it.
    const Shown& projector = run.shown("canvas_projector_geometry");
    const Handle& corner = projector.handles.front();
    ASSERT_EQ(corner.index, 0u);
    EXPECT_GT(corner.position.x - projector.handle_extent, -0.5f);
    EXPECT_GT(corner.position.y - projector.handle_extent, -0.5f);
    const DiamondScan scan = scan_diamond(*projector.shot, corner.position, 27 / 2 + 3);
    EXPECT_NEAR(scan.dark_left + scan.dark_right, 27, 2);
    EXPECT_GT(scan.light_left, scan.dark_left);
    EXPECT_GT(scan.light_right, scan.dark_right);
}

void check_curved_mesh_edge(const CanvasRun& run) {
    const std::optional<WarpSpline> spline = solve_warp_spline(run.output.mesh);
    ASSERT_TRUE(spline);
    // Of the moved point's edges to its grid neighbours, the one that bends most.
    Vec2 on_curve;
    Vec2 on_chord;
    float bend = -1.0f;
    const Vertex a = run.output.mesh.points[MOVED_POINT];
    for (const std::size_t neighbour :
         {MOVED_POINT - 4, MOVED_POINT - 1, MOVED_POINT + 1, MOVED_POINT + 4}) {
        const Vertex b = run.output.mesh.points[neighbour];
        const Vec2 curve = evaluate(*spline, {(a.uv.x + b.uv.x) / 2.0f, (a.uv.y + b.uv.y) / 2.0f});
        const Vec2 chord{(a.position.x + b.position.x) / 2.0f,
                         (a.position.y + b.position.y) / 2.0f};
        const float apart = std::hypot(curve.x - chord.x, curve.y - chord.y);
        if (apart > bend) {
            bend = apart;
            on_curve = curve;
            on_chord = chord;
        }
    }
    for (const char* name : {"canvas_preview_geometry", "canvas_projector_geometry"}) {
        SCOPED_TRACE(name);
        const Shown& scene = run.shown(name);
        ASSERT_TRUE(scene.shot);
        const PointF curve_point = to_canvas(scene.canvas, on_curve);
        const PointF chord_point = to_canvas(scene.canvas, on_chord);
        ASSERT_GT(distance(curve_point, chord_point), 8.0f)
            << "the edge must bend where it is checked";
        // The edge over the projection: the Geometry colour at alpha 166 over the oracle's picture.
        // The smoothed one-pixel line reaches that alpha only on pixels it passes through the
        // centre of, so the strongest pixel along the line beside the curve point is taken.
        const EdgePixel strongest =
            strongest_edge_pixel(*scene.shot, run.output, scene.canvas, curve_point, 3);
        EXPECT_NEAR(strongest.alpha, MESH_EDGE_ALPHA, 14) << text(strongest.colour);
        EXPECT_LE(strongest.off_line, 3)
            << "not the Geometry colour over the picture: " << text(strongest.colour);
        // Around the chord's middle only the picture shows.
        const auto picture = [&](int x, int y) { return oracle(run.output, scene.canvas, x, y); };
        const EdgePixel at_chord =
            strongest_edge_pixel(*scene.shot, run.output, scene.canvas, chord_point, 1);
        EXPECT_LT(at_chord.alpha, 20.0) << "an edge pixel at the chord: " << text(at_chord.colour);
        const Best plain = best_match(*scene.shot, chord_point, 0, picture);
        EXPECT_LE(plain.off, 2) << text(plain.colour);
    }
}

void check_mask_outline(const CanvasRun& run) {
    const Polygon& mask = run.output.boundaries.front();
    const Vec2 middle{(mask[3].x + mask[4].x) / 2.0f, (mask[3].y + mask[4].y) / 2.0f};
    const auto masking = [](int, int) { return MASKING_COLOUR; };
    for (const char* name : {"canvas_preview_masking", "canvas_projector_masking"}) {
        SCOPED_TRACE(name);
        const Shown& scene = run.shown(name);
        ASSERT_TRUE(scene.shot);
        const Best outline = best_match(*scene.shot, to_canvas(scene.canvas, middle), 2, masking);
        EXPECT_LE(outline.off, 4) << text(outline.colour);
    }
    const Shown& geometry = run.shown("canvas_preview_geometry");
    const Best none = best_match(*geometry.shot, to_canvas(geometry.canvas, middle), 2, masking);
    EXPECT_GT(none.off, 40) << "a mask outline in Geometry mode: " << text(none.colour);
}

void check_hint_box(const CanvasRun& run) {
    for (const Scene& scene : SCENES) {
        SCOPED_TRACE(scene.name);
        const Shown& shown_scene = run.shown(scene.name);
        ASSERT_TRUE(shown_scene.shot);
        const Screenshot& shot = *shown_scene.shot;
        const RectF canvas = shown_scene.canvas;
        const auto [text_at, box] = hint_place(shown_scene);
        ASSERT_GT(shown_scene.hint_size.y, 20.0f) << "two lines of text";
        const auto boxed = [&](int x, int y) {
            return over({0, 0, 0}, HINT_BOX_ALPHA, oracle(run.output, canvas, x, y));
        };
        const auto picture = [&](int x, int y) { return oracle(run.output, canvas, x, y); };
        const auto pixel_is = [&](int x, int y, const auto& expected) {
            return near(shot.at(x, y), expected(x, y), 3);
        };
        // Each edge of the box, a few pixels away from its rounded corners: the first pixel
        // wholly inside is boxed, the first wholly outside shows the picture (the edge is smoothed
        // over the pixel it crosses).
        const int left = static_cast<int>(std::ceil(box.min.x));
        const int top = static_cast<int>(std::ceil(box.min.y));
        const int right = static_cast<int>(std::floor(box.max.x)) - 1;
        const int bottom = static_cast<int>(std::floor(box.max.y)) - 1;
        const int left_out = static_cast<int>(std::floor(box.min.x)) - 1;
        const int top_out = static_cast<int>(std::floor(box.min.y)) - 1;
        const int right_out = static_cast<int>(std::ceil(box.max.x));
        const int bottom_out = static_cast<int>(std::ceil(box.max.y));
        EXPECT_LE(right_out - left_out, static_cast<int>(box.width()) + 3);
        EXPECT_TRUE(pixel_is(left_out, top + 4, picture)) << text(shot.at(left_out, top + 4));
        EXPECT_TRUE(pixel_is(left, top + 4, boxed)) << text(shot.at(left, top + 4));
        EXPECT_TRUE(pixel_is(left + 4, top_out, picture)) << text(shot.at(left + 4, top_out));
        EXPECT_TRUE(pixel_is(left + 4, top, boxed)) << text(shot.at(left + 4, top));
        EXPECT_TRUE(pixel_is(right, bottom - 4, boxed)) << text(shot.at(right, bottom - 4));
        EXPECT_TRUE(pixel_is(right_out, bottom - 4, picture))
            << text(shot.at(right_out, bottom - 4));
        EXPECT_TRUE(pixel_is(right - 4, bottom, boxed)) << text(shot.at(right - 4, bottom));
        EXPECT_TRUE(pixel_is(right - 4, bottom_out, picture))
            << text(shot.at(right - 4, bottom_out));

        // White text inside the text's rectangle, and nothing white around it.
        int white_inside = 0;
        int white_outside = 0;
        for (int y = top - 10; y < bottom + 10; ++y) {
            for (int x = std::max(left - 10, 0); x < right + 10; ++x) {
                const bool white = luminance(shot.at(x, y)) >= 240;
                const bool in_text =
                    x >= text_at.x - 1 && x <= text_at.x + shown_scene.hint_size.x + 1 &&
                    y >= text_at.y - 1 && y <= text_at.y + shown_scene.hint_size.y + 1;
                if (!in_text && near_any_handle(shown_scene, {x + 0.5f, y + 0.5f},
                                                shown_scene.handle_extent + 1.0f))
                    continue;  // a handle's light outline
                (in_text ? white_inside : white_outside) += white;
            }
        }
        EXPECT_GT(white_inside, 25);
        EXPECT_EQ(white_outside, 0);
    }
}

TEST(CanvasPixels, PreviewAndProjectorCanvasesInARealWindow) {
    std::filesystem::create_directories(LUMIVANE_SCREENSHOT_DIR);
    CanvasRun run;
    const Status ran = show_scenes(run);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(run.record.finished) << "the window did not show every scene";
    ASSERT_EQ(run.record.pixels_per_point, 1.0f) << "the checks count one pixel per point";
    for (const auto& [name, shown] : run.record.shown) {
        ASSERT_TRUE(shown.shot) << name;
        EXPECT_TRUE(save_png(*shown.shot, name)) << name;
    }
    // One window run serves every check.
    {
        SCOPED_TRACE("preview: letterbox and oracle");
        check_preview_letterbox_and_oracle(run);
    }
    {
        SCOPED_TRACE("projector: whole window and oracle");
        check_projector_fill_and_oracle(run);
    }
    {
        SCOPED_TRACE("diamond handles");
        check_diamond_handles(run);
    }
    {
        SCOPED_TRACE("curved mesh edge");
        check_curved_mesh_edge(run);
    }
    {
        SCOPED_TRACE("mask outline");
        check_mask_outline(run);
    }
    {
        SCOPED_TRACE("hint box");
        check_hint_box(run);
    }
}

}  // namespace
}  // namespace lumivane
