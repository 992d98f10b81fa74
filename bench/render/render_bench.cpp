// Mask raster, per-frame output preparation, source upload and output draw. Each figure comes with
// a baseline from the same run: the reference raster, a full first preparation, a tightly packed
// upload, and a plain textured draw of the same source into a target of the same size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <optional>
#include <random>

#include "gl_test_context.h"
#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/spline.h"
#include "render/mask_raster.h"
#include "support/mask_raster_reference.h"
#include "render/renderer.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;

// 24 curved star-shaped polygons of 128 control points: 98,304 edges once flattened.
Output heavily_masked_output(std::uint64_t id) {
    Output output = new_output(id);
    output.mask_interpolation = Interpolation::Curved;
    output.boundaries.clear();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 24; ++k) {
        const Vec2 centre{0.15f + 0.7f * unit(random), 0.15f + 0.7f * unit(random)};
        Polygon polygon;
        for (int i = 0; i < 128; ++i) {
            const float angle = 6.2831853f * static_cast<float>(i) / 128.0f;
            const float radius = 0.05f + 0.1f * unit(random);
            polygon.push_back({std::clamp(centre.x + radius * std::cos(angle), 0.0f, 1.0f),
                               std::clamp(centre.y + radius * std::sin(angle), 0.0f, 1.0f)});
        }
        output.boundaries.push_back(std::move(polygon));
    }
    return output;
}

// A 16 × 16 Curved mesh (256 control points) with a gentle barrel bend.
Mesh curved_mesh_256() {
    Mesh mesh = regular_grid(16, 16);
    for (Vertex& v : mesh.points) {
        const float dx = v.uv.x - 0.5f;
        const float dy = v.uv.y - 0.5f;
        const float bend = 0.05f * (dx * dx + dy * dy);
        v.position = {v.uv.x + bend * dx, v.uv.y + bend * dy};
    }
    mesh.interpolation = Interpolation::Curved;
    return mesh;
}

double reference_raster_seconds = 0.0;

void BM_MaskRasterReference(benchmark::State& state) {
    const std::vector<Polygon> polygons = flatten_boundaries(heavily_masked_output(1));
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(rasterise_mask_reference(3840, 2160, polygons));
    reference_raster_seconds = std::chrono::duration<double>(Clock::now() - start).count() /
                               static_cast<double>(state.iterations());
    state.counters["edges"] = 98304;
}
BENCHMARK(BM_MaskRasterReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MaskRasterEdgeTable(benchmark::State& state) {
    const std::vector<Polygon> polygons = flatten_boundaries(heavily_masked_output(1));
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(rasterise_mask(3840, 2160, polygons));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() /
                           static_cast<double>(state.iterations());
    if (reference_raster_seconds > 0.0)
        state.counters["speedup_vs_reference"] = reference_raster_seconds / seconds;
}
BENCHMARK(BM_MaskRasterEdgeTable)->Unit(benchmark::kMillisecond);

// The GPU benchmarks share one context, two renderers (one encoding sRGB in its program for an
// RGBA8 target, one for an sRGB target whose framebuffer encodes) and targets of two sizes.
struct Gpu {
    std::optional<ProjectionRenderer> shader_srgb;
    std::optional<ProjectionRenderer> hardware_srgb;
};

Gpu* gpu(benchmark::State& state) {
    static std::optional<Gpu> shared;
    if (!shared) {
        if (const std::string error = testing_gl::ensure_context(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return nullptr;
        }
        shared.emplace();
        const testing_gl::Framebuffer linear_target(1, 1, GL_RGBA8);
        Result<ProjectionRenderer> shader = ProjectionRenderer::create();
        const testing_gl::Framebuffer srgb_target(1, 1, GL_SRGB8_ALPHA8);
        Result<ProjectionRenderer> hardware = ProjectionRenderer::create();
        if (!shader || !hardware) {
            state.SkipWithError(!shader ? shader.error().c_str() : hardware.error().c_str());
            shared.reset();
            return nullptr;
        }
        shared->shader_srgb.emplace(std::move(shader).value());
        shared->hardware_srgb.emplace(std::move(hardware).value());
    }
    return &*shared;
}

Output curved_masked_output(std::uint64_t id) {
    Output output = heavily_masked_output(id);
    output.mesh = curved_mesh_256();
    output.edges = {0.1f, 0.1f, 0.0f, 0.0f};
    output.black_lift.fill(0.02f);
    return output;
}

const DrawParams capture_params{SourceSlot::capture(), true, true, true};

// Building every program variant at start-up, against preparing one output for the first time.
void BM_CreateRenderer(benchmark::State& state) {
    if (gpu(state) == nullptr)
        return;
    const testing_gl::Framebuffer target(1, 1, GL_RGBA8);
    for (auto _ : state) {
        Result<ProjectionRenderer> renderer = ProjectionRenderer::create();
        if (!renderer)
            state.SkipWithError(renderer.error().c_str());
        glFinish();
    }
}
BENCHMARK(BM_CreateRenderer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrepareOutputFirstTime(benchmark::State& state) {
    Gpu* g = gpu(state);
    if (g == nullptr)
        return;
    const Output output = curved_masked_output(100);
    for (auto _ : state) {
        g->shader_srgb->remove_output(100);
        benchmark::DoNotOptimize(
            g->shader_srgb->prepare_output(output, {1920, 1080}, capture_params));
    }
}
BENCHMARK(BM_PrepareOutputFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrepareOutputUnchanged(benchmark::State& state) {
    Gpu* g = gpu(state);
    if (g == nullptr)
        return;
    const Output output = curved_masked_output(101);
    benchmark::DoNotOptimize(g->shader_srgb->prepare_output(output, {1920, 1080}, capture_params));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            g->shader_srgb->prepare_output(output, {1920, 1080}, capture_params));
}
BENCHMARK(BM_PrepareOutputUnchanged)->Unit(benchmark::kMicrosecond);

void upload_frame(benchmark::State& state, std::uint32_t pitch) {
    Gpu* g = gpu(state);
    if (g == nullptr)
        return;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) * 1080, 0x80);
    const SourceFrame frame{1920, 1080, pitch, pixels, PixelOrder::Bgra, false};
    for (auto _ : state) {
        if (!g->shader_srgb->upload_source(SourceSlot::capture(), frame))
            state.SkipWithError("upload refused");
        glFinish();
    }
}

void BM_UploadBgraTight(benchmark::State& state) {
    upload_frame(state, 1920 * 4);
}
BENCHMARK(BM_UploadBgraTight)->Unit(benchmark::kMillisecond);

void BM_UploadBgraPadded(benchmark::State& state) {
    upload_frame(state, 1920 * 4 + 256);
}
BENCHMARK(BM_UploadBgraPadded)->Unit(benchmark::kMillisecond);

// A desktop-like BGRA picture of the target's size: smooth gradients with fine detail.
std::vector<std::uint8_t> capture_pixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * width) *
                                     static_cast<std::size_t>(height));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, 31);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const auto x = static_cast<int>((i / 4) % static_cast<std::size_t>(width));
        const auto y = static_cast<int>((i / 4) / static_cast<std::size_t>(width));
        pixels[i] = static_cast<std::uint8_t>(x * 224 / width + noise(random));
        pixels[i + 1] = static_cast<std::uint8_t>(y * 224 / height + noise(random));
        pixels[i + 2] = static_cast<std::uint8_t>((x + y) * 112 / (width + height) + noise(random));
        pixels[i + 3] = 255;
    }
    return pixels;
}

// The baseline every projection draw is measured against: the same source picture in an sRGB
// texture, drawn by a minimal program over the whole target with the same filtering, no encoding.
class PlainTexturedDraw {
  public:
    PlainTexturedDraw(int width, int height, const std::vector<std::uint8_t>& bgra) {
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     bgra.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        program_ = glCreateProgram();
        attach(GL_VERTEX_SHADER, R"(#version 330 core
            out vec2 uv;
            void main() {
                uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);
                gl_Position = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
            })");
        attach(GL_FRAGMENT_SHADER, R"(#version 330 core
            uniform sampler2D source;
            in vec2 uv;
            out vec4 colour;
            void main() { colour = vec4(texture(source, uv).rgb, 1.0); })");
        glLinkProgram(program_);
        glGenVertexArrays(1, &vertex_array_);
    }
    ~PlainTexturedDraw() {
        glDeleteVertexArrays(1, &vertex_array_);
        glDeleteProgram(program_);
        glDeleteTextures(1, &texture_);
    }
    PlainTexturedDraw(const PlainTexturedDraw&) = delete;
    PlainTexturedDraw& operator=(const PlainTexturedDraw&) = delete;

    void draw(int width, int height) const {
        glViewport(0, 0, width, height);
        glUseProgram(program_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glBindVertexArray(vertex_array_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
    }

  private:
    void attach(GLenum stage, const char* text) const {
        const GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program_, shader);
        glDeleteShader(shader);
    }

    GLuint texture_ = 0;
    GLuint program_ = 0;
    GLuint vertex_array_ = 0;
};

double seconds_of(const std::function<void()>& draw) {
    const auto start = Clock::now();
    draw();
    glFinish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Encoding { Shader, Hardware };
// Outputs are prepared every frame: an unchanged output is drawn through its correction map, one
// that is being edited through its mesh.
enum class Corrections { Unchanged, Edited };

// Times the output's draw and, in every iteration right before it, the baseline draw of the same
// source into a target of the same size, so that load from other processes falls on both alike.
// Reports the draw's time and its ratio to the baseline ("vs_plain").
void draw_output(benchmark::State& state, const Output& output, Encoding encoding,
                 Corrections corrections = Corrections::Unchanged) {
    Gpu* g = gpu(state);
    if (g == nullptr)
        return;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    ProjectionRenderer& renderer =
        encoding == Encoding::Shader ? *g->shader_srgb : *g->hardware_srgb;
    const std::vector<std::uint8_t> pixels = capture_pixels(width, height);
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (!renderer.upload_source(SourceSlot::capture(),
                                {w, h, 4 * w, pixels, PixelOrder::Bgra, false})) {
        state.SkipWithError("upload refused");
        return;
    }
    if (corrections == Corrections::Unchanged)
        renderer.prepare_output(output, {w, h}, capture_params);
    const ProjectionPaint paint = renderer.prepare_output(output, {w, h}, capture_params);
    const PlainTexturedDraw baseline(width, height, pixels);
    const testing_gl::Framebuffer baseline_target(width, height, GL_RGBA8);
    const testing_gl::Framebuffer target(width, height,
                                         encoding == Encoding::Shader ? GL_RGBA8 : GL_SRGB8_ALPHA8);
    // The first draw of a program variant compiles it for the rasteriser; that is not per-frame
    // cost.
    baseline_target.bind();
    seconds_of([&] { baseline.draw(width, height); });
    target.bind();
    seconds_of([&] { lumivane::paint(paint, {0, 0, width, height}); });
    double baseline_total = 0.0;
    double draw_total = 0.0;
    for (auto _ : state) {
        baseline_target.bind();
        baseline_total += seconds_of([&] { baseline.draw(width, height); });
        target.bind();
        const double seconds = seconds_of([&] { lumivane::paint(paint, {0, 0, width, height}); });
        draw_total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["vs_plain"] = draw_total / baseline_total;
    renderer.remove_output(output.id);
}

void BM_DrawPlainTexture(benchmark::State& state) {
    if (gpu(state) == nullptr)
        return;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const PlainTexturedDraw baseline(width, height, capture_pixels(width, height));
    const testing_gl::Framebuffer target(width, height, GL_RGBA8);
    seconds_of([&] { baseline.draw(width, height); });
    for (auto _ : state)
        state.SetIterationTime(seconds_of([&] { baseline.draw(width, height); }));
}

// An identity mesh without fades, lift or mask.
void BM_DrawPlainOutput(benchmark::State& state) {
    draw_output(state, new_output(102), Encoding::Shader);
}
void BM_DrawPlainOutputSrgbTarget(benchmark::State& state) {
    draw_output(state, new_output(102), Encoding::Hardware);
}

// A Curved 16 × 16 mesh, fades on two sides, black lift and 24 curved mask polygons.
void BM_DrawCurvedMaskedOutput(benchmark::State& state) {
    draw_output(state, curved_masked_output(103), Encoding::Shader);
}
void BM_DrawCurvedMaskedOutputSrgbTarget(benchmark::State& state) {
    draw_output(state, curved_masked_output(103), Encoding::Hardware);
}

void BM_DrawCurvedMaskedOutputSrgbTargetEdited(benchmark::State& state) {
    draw_output(state, curved_masked_output(103), Encoding::Hardware, Corrections::Edited);
}

// The same output with its control mesh drawn straight: what the curved mesh's triangle count
// costs.
void BM_DrawLinearMaskedOutputSrgbTarget(benchmark::State& state) {
    Output output = curved_masked_output(104);
    output.mesh.interpolation = Interpolation::Linear;
    draw_output(state, output, Encoding::Hardware);
}

// One step each on the identity mesh: what fades, black lift and a mask cost on their own.
void BM_DrawFadedOutputSrgbTarget(benchmark::State& state) {
    Output output = new_output(105);
    output.edges = {0.1f, 0.1f, 0.0f, 0.0f};
    draw_output(state, output, Encoding::Hardware);
}
void BM_DrawLiftedOutputSrgbTarget(benchmark::State& state) {
    Output output = new_output(106);
    output.black_lift.fill(0.02f);
    draw_output(state, output, Encoding::Hardware);
}
void BM_DrawMaskedOutputSrgbTarget(benchmark::State& state) {
    draw_output(state, heavily_masked_output(107), Encoding::Hardware);
}

// A blend map at the projector's resolution (a ramp across a 25 % overlap band) on the identity
// mesh: alone it is sampled in the draw through the mesh; with fades the output is drawn through
// its correction map once unchanged, and through its mesh while edited.
Output blend_mapped_output(std::uint64_t id, const benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint16_t> values(std::size_t{width} * height);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float t =
            std::clamp((static_cast<float>(i % width) / width - 0.75f) * 4.0f, 0.0f, 1.0f);
        values[i] = static_cast<std::uint16_t>((1.0f - t) * BLEND_MAP_FULL);
    }
    Output output = new_output(id);
    output.blend_map = make_blend_map(width, height, std::move(values));
    return output;
}
void BM_DrawBlendMappedOutputSrgbTarget(benchmark::State& state) {
    draw_output(state, blend_mapped_output(108, state), Encoding::Hardware);
}
void BM_DrawBlendMappedFadedOutputSrgbTarget(benchmark::State& state) {
    Output output = blend_mapped_output(109, state);
    output.edges = {0.1f, 0.1f, 0.0f, 0.0f};
    draw_output(state, output, Encoding::Hardware);
}
void BM_DrawBlendMappedFadedOutputSrgbTargetEdited(benchmark::State& state) {
    Output output = blend_mapped_output(110, state);
    output.edges = {0.1f, 0.1f, 0.0f, 0.0f};
    draw_output(state, output, Encoding::Hardware, Corrections::Edited);
}

void draw_sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({1920, 1080})
        ->Args({3840, 2160})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DrawPlainTexture)->Apply(draw_sizes);
BENCHMARK(BM_DrawPlainOutput)->Apply(draw_sizes);
BENCHMARK(BM_DrawPlainOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawCurvedMaskedOutput)->Apply(draw_sizes);
BENCHMARK(BM_DrawCurvedMaskedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawCurvedMaskedOutputSrgbTargetEdited)->Apply(draw_sizes);
BENCHMARK(BM_DrawLinearMaskedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawFadedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawLiftedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawMaskedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawBlendMappedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawBlendMappedFadedOutputSrgbTarget)->Apply(draw_sizes);
BENCHMARK(BM_DrawBlendMappedFadedOutputSrgbTargetEdited)->Apply(draw_sizes);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
