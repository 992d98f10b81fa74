// Editing speed on the largest meshes and masks. Each figure comes with its baseline from the same
// run:
// - an idle frame (handles, hit test, overlay geometry) against the same frame rebuilding the
// curved
//   edge polylines;
// - a drag frame against curved_mesh alone (control lines off) or curved_mesh plus the batched
//   evaluation of the edge points (control lines on);
// - a mask edge-point insertion against flatten_boundaries of the same polygons.
// On a shared machine run with --benchmark_enable_random_interleaving=true so that both sides of a
// pair meet the same load.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string_view>

#include "editor/canvas.h"
#include "editor/canvas_cache.h"
#include "project/mesh.h"
#include "project/spline.h"

namespace lumivane {
namespace {

constexpr PointF DISPLAY{1920.0f, 1080.0f};
constexpr RectF AREA{{0.0f, 0.0f}, {1920.0f, 1080.0f}};
constexpr std::size_t DRAGGED = 7 * 16 + 7;

// A window frame that keeps only what a real one would hand to the toolkit.
class BenchFrame : public WindowFrame {
  public:
    WindowInput& input() override { return input_; }
    PointF size() const override { return {AREA.max.x, AREA.max.y}; }
    float pixels_per_point() const override { return 1.0f; }
    void draw_projection(RectF, const ProjectionDraw&) override {}
    OverlayList& overlay() override { return overlay_; }
    PointF measure_text(std::string_view text, float) const override {
        return {7.0f * static_cast<float>(text.size()), 32.0f};
    }
    bool claim_pointer(RectF rect) override {
        const auto at = input_.pointer.position();
        return at && rect.contains(*at);
    }
    void set_pointer_shape(PointerShape) override {}
    void next_frame() {
        input_.end_frame();
        overlay_.clear();
    }

  private:
    WindowInput input_;
    OverlayList overlay_;
};

// 256 control points on a 16 x 16 grid (450 triangles, the most a 256-point grid holds), Curved,
// bulged.
Output largest_curved_output() {
    Output output = new_output(1);
    output.mesh = regular_grid(16, 16);
    output.mesh.interpolation = Interpolation::Curved;
    for (Vertex& v : output.mesh.points) {
        v.position.x += 0.02f * std::sin(3.0f * v.uv.y);
        v.position.y += 0.02f * std::sin(2.0f * v.uv.x);
    }
    return output;
}

EditorState editing_state(bool control_lines) {
    EditorState state;
    state.show_control_lines = control_lines;
    state.selection = {HandleKind::ControlPoint, DRAGGED, 0};
    return state;
}

void idle_frame(benchmark::State& bench, bool rebuild_polylines) {
    Output output = largest_curved_output();
    EditorState state = editing_state(true);
    BenchFrame frame;
    frame.input().pointer.move_to(PointF{700.0f, 400.0f});
    for (auto _ : bench) {
        if (rebuild_polylines)
            state.cache = CanvasCache{};
        benchmark::DoNotOptimize(
            show_canvas(frame, AREA, output, DrawParams{}, DISPLAY, true, state, false));
        benchmark::DoNotOptimize(frame.overlay().items().data());
        frame.next_frame();
    }
}
void BM_IdleFrame_Cached(benchmark::State& bench) {
    idle_frame(bench, false);
}
void BM_IdleFrame_RebuildingPolylines(benchmark::State& bench) {
    idle_frame(bench, true);
}

// One frame of a primary drag of an inner control point; the pointer alternates between two places.
void drag_frame(benchmark::State& bench, bool control_lines) {
    Output output = largest_curved_output();
    EditorState state = editing_state(control_lines);
    BenchFrame frame;
    const PointF handle = canvas_point(AREA, output.mesh.points[DRAGGED].position);
    frame.input().pointer.press(PointerButton::Primary, handle);
    show_canvas(frame, AREA, output, DrawParams{}, DISPLAY, true, state, false);
    frame.next_frame();
    int step = 0;
    for (auto _ : bench) {
        const float dx = (step++ & 1) ? 10.0f : 14.0f;
        frame.input().pointer.move_to(handle + PointF{dx, 0.0f});
        if (!show_canvas(frame, AREA, output, DrawParams{}, DISPLAY, true, state, false)) {
            bench.SkipWithError("the drag did not move the point");
        }
        frame.next_frame();
    }
}
void BM_DragFrame_LinesOff(benchmark::State& bench) {
    drag_frame(bench, false);
}
void BM_DragFrame_LinesOn(benchmark::State& bench) {
    drag_frame(bench, true);
}

std::vector<Vec2> edge_uvs(const Mesh& mesh) {
    std::vector<Vec2> uvs;
    for (const auto& [a, b] : unique_edges(mesh)) {
        for (std::size_t i = 0; i < CURVED_EDGE_POINTS; ++i) {
            const float t = static_cast<float>(i) / 32.0f;
            const Vec2 ua = mesh.points[a].uv;
            const Vec2 ub = mesh.points[b].uv;
            uvs.push_back({ua.x + (ub.x - ua.x) * t, ua.y + (ub.y - ua.y) * t});
        }
    }
    return uvs;
}

void BM_CurvedMesh(benchmark::State& bench) {
    const Output output = largest_curved_output();
    for (auto _ : bench)
        benchmark::DoNotOptimize(curved_mesh(output.mesh));
}

void BM_EdgePointEvaluation(benchmark::State& bench) {
    const Output output = largest_curved_output();
    const WarpSpline spline = *solve_warp_spline(output.mesh);
    const std::vector<Vec2> uvs = edge_uvs(output.mesh);
    for (auto _ : bench)
        benchmark::DoNotOptimize(evaluate_all(spline, uvs));
}

void BM_CurvedMeshPlusEdgePoints(benchmark::State& bench) {
    const Output output = largest_curved_output();
    const WarpSpline spline = *solve_warp_spline(output.mesh);
    const std::vector<Vec2> uvs = edge_uvs(output.mesh);
    for (auto _ : bench) {
        benchmark::DoNotOptimize(curved_mesh(output.mesh));
        benchmark::DoNotOptimize(evaluate_all(spline, uvs));
    }
}

// 24 curved polygons of 127 points (one short of the limit, so each can still receive a point).
Output largest_mask() {
    Output output = new_output(1);
    output.mask_interpolation = Interpolation::Curved;
    output.boundaries.clear();
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 6; ++column) {
            Polygon polygon;
            for (int i = 0; i < 127; ++i) {
                const float a = 6.2831853f * static_cast<float>(i) / 127.0f;
                polygon.push_back({(static_cast<float>(column) + 0.5f) / 6.0f + 0.06f * std::cos(a),
                                   (static_cast<float>(row) + 0.5f) / 4.0f + 0.08f * std::sin(a)});
            }
            output.boundaries.push_back(std::move(polygon));
        }
    }
    return output;
}

void BM_MaskEdgeInsertion(benchmark::State& bench) {
    Output output = largest_mask();
    EditorState state;
    state.editor_page = EditorPage::Masking;
    state.adding = true;
    state.cache.flattened(output);  // the canvas has drawn the outlines already
    const Vec2 on_edge = boundary_point(output.boundaries[23], 40, 0.5f, true);
    const PointF click = canvas_point(AREA, on_edge) + PointF{3.0f, 2.0f};
    for (auto _ : bench) {
        if (!insert_edge_point(state, output, AREA, click))
            bench.SkipWithError("no edge point was inserted");
        Polygon& polygon = output.boundaries[state.selection.index];
        polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(state.selection.sub_index));
    }
}

void BM_FlattenBoundaries(benchmark::State& bench) {
    const Output output = largest_mask();
    for (auto _ : bench)
        benchmark::DoNotOptimize(flatten_boundaries(output));
}

}  // namespace

BENCHMARK(BM_IdleFrame_Cached)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleFrame_RebuildingPolylines)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DragFrame_LinesOff)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurvedMesh)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DragFrame_LinesOn)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurvedMeshPlusEdgePoints)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EdgePointEvaluation)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MaskEdgeInsertion)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FlattenBoundaries)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace lumivane
