// Mask raster, per-frame output preparation, source upload and output draw. Each figure comes with
// a baseline from the same run: the reference raster, a full first preparation, a tightly packed
// upload, and a plain unmasked draw.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>

#include "gl_test_context.h"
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
    for (auto _ : state) benchmark::DoNotOptimize(rasterise_mask_reference(3840, 2160, polygons));
    reference_raster_seconds =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["edges"] = 98304;
}
BENCHMARK(BM_MaskRasterReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MaskRasterEdgeTable(benchmark::State& state) {
    const std::vector<Polygon> polygons = flatten_boundaries(heavily_masked_output(1));
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(rasterise_mask(3840, 2160, polygons));
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    if (reference_raster_seconds > 0.0) state.counters["speedup_vs_reference"] = reference_raster_seconds / seconds;
}
BENCHMARK(BM_MaskRasterEdgeTable)->Unit(benchmark::kMillisecond);

// The GPU benchmarks share one context, one renderer and one 1920 × 1080 target.
struct Gpu {
    std::optional<testing_gl::Framebuffer> target;
    std::optional<ProjectionRenderer> renderer;
};

Gpu* gpu(benchmark::State& state) {
    static std::optional<Gpu> shared;
    if (!shared) {
        if (const std::string error = testing_gl::ensure_context(); !error.empty()) {
            state.SkipWithError(error.c_str());
            return nullptr;
        }
        shared.emplace();
        shared->target.emplace(1920, 1080, GL_RGBA8);
        Result<ProjectionRenderer> renderer = ProjectionRenderer::create();
        if (!renderer) {
            state.SkipWithError(renderer.error().c_str());
            return nullptr;
        }
        shared->renderer.emplace(std::move(renderer).value());
    }
    return &*shared;
}

Output curved_masked_output(std::uint64_t id) {
    Output output = heavily_masked_output(id);
    output.mesh = curved_mesh_256();
    output.edges = {0.1f, 0.1f, 0.0f, 0.0f};
    output.black_offset = 0.02f;
    return output;
}

const DrawParams capture_params{SourceSlot::capture(), true, true, true};

void BM_PrepareOutputFirstTime(benchmark::State& state) {
    Gpu* g = gpu(state);
    if (g == nullptr) return;
    const Output output = curved_masked_output(100);
    for (auto _ : state) {
        g->renderer->remove_output(100);
        benchmark::DoNotOptimize(g->renderer->prepare_output(output, {1920, 1080}, capture_params));
    }
}
BENCHMARK(BM_PrepareOutputFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrepareOutputUnchanged(benchmark::State& state) {
    Gpu* g = gpu(state);
    if (g == nullptr) return;
    const Output output = curved_masked_output(101);
    benchmark::DoNotOptimize(g->renderer->prepare_output(output, {1920, 1080}, capture_params));
    for (auto _ : state) benchmark::DoNotOptimize(g->renderer->prepare_output(output, {1920, 1080}, capture_params));
}
BENCHMARK(BM_PrepareOutputUnchanged)->Unit(benchmark::kMicrosecond);

void upload_frame(benchmark::State& state, std::uint32_t pitch) {
    Gpu* g = gpu(state);
    if (g == nullptr) return;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch) * 1080, 0x80);
    const SourceFrame frame{1920, 1080, pitch, pixels, PixelOrder::Bgra, false};
    for (auto _ : state) {
        if (!g->renderer->upload_source(SourceSlot::capture(), frame)) state.SkipWithError("upload refused");
        glFinish();
    }
}

void BM_UploadBgraTight(benchmark::State& state) { upload_frame(state, 1920 * 4); }
BENCHMARK(BM_UploadBgraTight)->Unit(benchmark::kMillisecond);

void BM_UploadBgraPadded(benchmark::State& state) { upload_frame(state, 1920 * 4 + 256); }
BENCHMARK(BM_UploadBgraPadded)->Unit(benchmark::kMillisecond);

void draw_output(benchmark::State& state, const Output& output) {
    Gpu* g = gpu(state);
    if (g == nullptr) return;
    const ProjectionPaint paint = g->renderer->prepare_output(output, {1920, 1080}, capture_params);
    g->target->bind();
    for (auto _ : state) {
        lumivane::paint(paint, {0, 0, 1920, 1080});
        glFinish();
    }
}

void BM_DrawPlainOutput(benchmark::State& state) { draw_output(state, new_output(102)); }
BENCHMARK(BM_DrawPlainOutput)->Unit(benchmark::kMillisecond);

void BM_DrawCurvedMaskedOutput(benchmark::State& state) { draw_output(state, curved_masked_output(103)); }
BENCHMARK(BM_DrawCurvedMaskedOutput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivane

BENCHMARK_MAIN();
