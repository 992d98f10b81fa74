// Curved-warp editing and project-file speed. Each figure comes as a pair measured in the same run:
// the plain reference path against the production path, or reading against writing.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "project/mesh.h"
#include "project/project_file.h"
#include "project/spline.h"
#include "support/reference_warp.h"
#include "support/counted_allocation.h"
#include "support/tree_project_reader.h"
#include "platform/atomic_file.h"

namespace lumivane {
namespace {

// A 16 x 16 Curved mesh (256 control points, none on a dense vertex except the corners) with a
// gentle bulge.
Mesh curved_256() {
    // Every point is shifted by at most 0.02 on each axis, and the shift depends only on its uv,
    // so each call builds the same bulged 16 x 16 mesh.
    Mesh mesh = regular_grid(16, 16);
    mesh.interpolation = Interpolation::Curved;
    for (Vertex& v : mesh.points) {
        v.position.x += 0.02f * std::sin(3.0f * v.uv.y);
        v.position.y += 0.02f * std::sin(2.0f * v.uv.x);
    }
    return mesh;
}

// Starting mesh for the density benchmarks: a 9 x 9 Curved grid whose points are lifted by at most
// 0.03 along y, varying with u, so the change to 16 x 16 has a real curve to resample.
Mesh curved_9x9() {
    Mesh mesh = regular_grid(9, 9);
    mesh.interpolation = Interpolation::Curved;
    for (Vertex& v : mesh.points)
        v.position.y += 0.03f * std::sin(3.0f * v.uv.x);
    return mesh;
}

// Reference and production curved_mesh get the same 256-point mesh; DoNotOptimize keeps each
// result alive so the call cannot be dropped.
void BM_CurvedMesh_Reference(benchmark::State& state) {
    const Mesh mesh = curved_256();
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::curved_mesh(mesh));
}
void BM_CurvedMesh_Production(benchmark::State& state) {
    const Mesh mesh = curved_256();
    for (auto _ : state)
        benchmark::DoNotOptimize(curved_mesh(mesh));
}

// One drag step: the point moves back and forth by a small amount, each move running the fold
// check.
template <bool Reference>
void drag_step(benchmark::State& state) {
    // Not const, because each drag step edits the mesh in place.
    Mesh mesh = curved_256();
    // 7 * 16 + 7 = 119, the point seven steps in along both directions of the 16 x 16 grid, so it
    // is interior and has neighbours on every side for the fold check.
    const std::size_t index = 7 * 16 + 7;
    const Vec2 home = mesh.points[index].position;
    int step = 0;
    for (auto _ : state) {
        // Even steps put the point back at home and odd steps put it 0.004 to the right (step 0
        // gives +0, step 1 gives +0.004), so the mesh swings between two states and never drifts
        // over many iterations.
        const Vec2 q{home.x + ((step++ & 1) ? 0.004f : 0.0f), home.y};
        const bool moved =
            Reference ? reference::move_point(mesh, index, q) : move_point(mesh, index, q);
        // A refused move marks the run as failed, so a time is not reported for work that did not
        // happen.
        if (!moved)
            state.SkipWithError("the drag step was refused");
    }
}
// The template flag picks the path at compile time, so both figures share identical setup and
// timing code.
void BM_DragStep_Reference(benchmark::State& state) {
    drag_step<true>(state);
}
void BM_DragStep_Production(benchmark::State& state) {
    drag_step<false>(state);
}

// Times growing a 9 x 9 Curved mesh to 16 x 16; each iteration first copies start, because
// change_density edits its argument and a second call would otherwise start from 16 x 16.
template <bool Reference>
void density_9_to_16(benchmark::State& state) {
    const Mesh start = curved_9x9();
    for (auto _ : state) {
        Mesh mesh = start;
        const bool changed =
            Reference ? reference::change_density(mesh, 16, 16) : change_density(mesh, 16, 16);
        if (!changed)
            state.SkipWithError("the density change was refused");
        // Keeps the edited mesh observable so the density change is not optimised away.
        benchmark::DoNotOptimize(mesh);
    }
}
void BM_ChangeDensity_Reference(benchmark::State& state) {
    density_9_to_16<true>(state);
}
void BM_ChangeDensity_Production(benchmark::State& state) {
    density_9_to_16<false>(state);
}

// The largest valid project: 16 outputs, 256 points and 512 triangles each, 24 polygons of 128
// points.
Project largest_project() {
    Project project;
    // Ids run from 1 to MAX_OUTPUTS inclusive, so there are MAX_OUTPUTS outputs and none has id 0.
    for (std::uint64_t id = 1; id <= MAX_OUTPUTS; ++id) {
        Output output = new_output(id);
        // 256 points; the grid's 450 triangles plus 62 of them listed again make 512 (overlaps are
        // valid).
        Mesh grid = regular_grid(16, 16);
        for (Vertex& v : grid.points)
            v.position = {v.uv.x * 0.93f + 0.011f, v.uv.y * 0.97f + 0.007f};
        output.mesh = grid;
        // Grid triangles are appended again from the front until the count reaches
        // MAX_MESH_TRIANGLES; indexing grid.triangles[i] needs that shortfall to be no larger than
        // the grid's own 450.
        for (std::size_t i = 0; output.mesh.triangles.size() < MAX_MESH_TRIANGLES; ++i) {
            output.mesh.triangles.push_back(grid.triangles[i]);
        }
        // Drops whatever boundaries new_output gave, so the output ends with exactly
        // MAX_BOUNDARIES polygons.
        output.boundaries.clear();
        for (std::size_t p = 0; p < MAX_BOUNDARIES; ++p) {
            Polygon polygon;
            for (std::size_t k = 0; k < MAX_BOUNDARY_POINTS; ++k) {
                // Points lie evenly on a circle of radius 0.3 around (0.5, 0.5), and each polygon
                // is moved 0.001 * p to the right, so polygon 23 sits 0.023 right of polygon 0.
                const float angle = 6.2831853f * static_cast<float>(k) / MAX_BOUNDARY_POINTS;
                polygon.push_back({0.5f + 0.3f * std::cos(angle) + 0.001f * static_cast<float>(p),
                                   0.5f + 0.3f * std::sin(angle)});
            }
            output.boundaries.push_back(std::move(polygon));
        }
        project.outputs.push_back(std::move(output));
    }
    return project;
}

// One temp path shared by every file benchmark; each write replaces what the previous one left.
std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / "lumivane_bench.lumivane";
}

void BM_WriteLargestProject(benchmark::State& state) {
    const Project project = largest_project();
    // The project is validated before any timing, so a project the code would refuse is reported
    // as an error rather than measured.
    if (Status status = validate_project(project); !status) {
        state.SkipWithError(status.error().c_str());
        return;
    }
    std::size_t peak = 0;
    for (auto _ : state) {
        // Resetting the peak to the live bytes makes peak minus base the most extra heap held at
        // once during the save; for example, a base of 10 MiB and a peak of 14 MiB record 4 MiB.
        const std::size_t base = counted_allocation::live_bytes.load();
        counted_allocation::peak_bytes = base;
        // Formatting happens inside the loop, so the figure covers producing the text as well as
        // writing it.
        if (!replace_file_atomically(bench_file(), format_project(project)))
            state.SkipWithError("the save failed");
        peak = std::max(peak, counted_allocation::peak_bytes.load() - base);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    // Measured after the loop, this is the size left by the last save.
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(bench_file())) / (1024.0 * 1024.0);
}

void BM_ReadLargestProject(benchmark::State& state) {
    // The file is written once, before timing, so only reading and parsing are measured.
    if (!replace_file_atomically(bench_file(), format_project(largest_project()))) {
        state.SkipWithError("the save failed");
        return;
    }
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = counted_allocation::live_bytes.load();
        counted_allocation::peak_bytes = base;
        const Result<Project> read = read_project_file(bench_file());
        if (!read)
            state.SkipWithError(read.error().c_str());
        peak = std::max(peak, counted_allocation::peak_bytes.load() - base);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The same work without the file system: text formatting and parsing alone.
void BM_FormatLargestProject(benchmark::State& state) {
    const Project project = largest_project();
    for (auto _ : state)
        benchmark::DoNotOptimize(format_project(project));
}

void BM_ParseLargestProject(benchmark::State& state) {
    // The text is built once outside the loop, so only parse_project is timed.
    const std::string text = format_project(largest_project());
    for (auto _ : state) {
        const Result<Project> read = parse_project(text);
        if (!read)
            state.SkipWithError(read.error().c_str());
    }
}

// Documents for the reader's memory: the largest valid project and hostile documents of almost
// MAX_FILE_BYTES, each built to make a reader hold as much as possible per byte read.
std::string padded_to_limit(const std::string& head, const std::string& unit,
                            const std::string& tail) {
    // A unit is appended only while the result plus tail still fits, so the finished document
    // never exceeds MAX_FILE_BYTES.
    std::string document = head;
    while (document.size() + unit.size() + tail.size() <= MAX_FILE_BYTES)
        document += unit;
    // Drops the separator after the last unit, so "0,0," becomes "0,0" before the tail.
    if (document.back() == ',')
        document.pop_back();
    return document + tail;
}

std::string distinct_keys_document() {
    std::string document = "{\"version\":2,\"outputs\":[{";
    static constexpr char ALPHABET[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t n = 0;; ++n) {
        std::string key;
        // The key is n in base 62, least significant digit first; key.empty() gives n = 0 one
        // digit ("a"), n = 62 gives "ab" and n = 63 gives "bb", so every key differs.
        for (std::size_t rest = n; key.empty() || rest > 0; rest /= 62)
            key += ALPHABET[rest % 62];
        const std::string member = "\"" + key + "\":0,";
        // The 3 bytes kept back hold "}]}"; the trailing comma removed later leaves the document
        // one byte under the limit at most.
        if (document.size() + member.size() + 3 > MAX_FILE_BYTES)
            break;
        document += member;
    }
    // Removes the comma after the last member.
    document.pop_back();
    return document + "}]}";
}

std::string long_display_document() {
    // A single output keeps the formatted text small, so almost the whole budget goes to the
    // display name.
    Project project = largest_project();
    project.outputs.resize(1);
    project.outputs[0].display = "@";
    const std::string small = format_project(project);
    const std::size_t at = small.find("\"@\"") + 1;
    // The '@' is replaced by MAX_FILE_BYTES - small.size() + 1 letters, so the length is
    // small.size() - 1 + MAX_FILE_BYTES - small.size() + 1, exactly MAX_FILE_BYTES.
    return small.substr(0, at) + std::string(MAX_FILE_BYTES - small.size() + 1, 'd') +
           small.substr(at + 1);
}

// One key as long as the file allows, before any other string.
std::string long_first_key_document() {
    const std::string head = "{\"";
    const std::string tail = "\":0}";
    // Head, key and tail add up to exactly MAX_FILE_BYTES.
    return head + std::string(MAX_FILE_BYTES - head.size() - tail.size(), 'k') + tail;
}

// A number as long as the file allows, read digit by digit into the same buffer as strings.
std::string long_number_document() {
    const std::string head = "{\"version\":";
    // The head, the digits and the closing brace add up to exactly MAX_FILE_BYTES.
    return head + std::string(MAX_FILE_BYTES - head.size() - 1, '7') + "}";
}

// A string that never closes, whose whole text the parser's message quotes.
std::string unterminated_string_document() {
    const std::string head = "{\"version\":2,\"outputs\":\"";
    // Neither the string nor the object is closed, and the length is exactly MAX_FILE_BYTES.
    return head + std::string(MAX_FILE_BYTES - head.size(), 's');
}

// The documents are built on the first call and shared by all three reader benchmarks; which must
// be 0 to 7, in the same order as READER_DOCUMENTS and the DenseRange arguments.
const std::string& reader_document(int which) {
    static const std::string documents[] = {
        format_project(largest_project()),
        padded_to_limit("{\"version\":2,\"outputs\":[{\"id\":[", "0,", "]}]}"),
        padded_to_limit("[", "[],", "]"),
        distinct_keys_document(),
        long_display_document(),
        long_first_key_document(),
        long_number_document(),
        unterminated_string_document(),
    };
    return documents[which];
}

// Labels for reader_document, indexed by the same benchmark argument.
constexpr const char* READER_DOCUMENTS[] = {
    "largest valid project", "tiny array elements", "empty arrays", "distinct keys",
    "long display name",     "long first key",      "long number",  "unterminated string"};

// Peak heap of one read as a multiple of the document's size; the document itself is not counted.
template <bool Tree>
void read_document(benchmark::State& state) {
    // The document exists before base is taken, so its own bytes are excluded from the peak.
    const std::string& document = reader_document(static_cast<int>(state.range(0)));
    state.SetLabel(READER_DOCUMENTS[state.range(0)]);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = counted_allocation::live_bytes.load();
        counted_allocation::peak_bytes = base;
        {
            const Result<Project> read =
                Tree ? parse_project_with_tree(document) : parse_project(document);
            benchmark::DoNotOptimize(read);
            // Hostile documents may be refused; the label then carries the first 60 characters of
            // the error.
            if (!read)
                state.SetLabel(std::string(READER_DOCUMENTS[state.range(0)]) + ": " +
                               read.error().substr(0, 60));
        }
        peak = std::max(peak, counted_allocation::peak_bytes.load() - base);
    }
    state.counters["file_MiB"] = static_cast<double>(document.size()) / (1024.0 * 1024.0);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    // For example, an 8 MiB peak for a 4 MiB document gives 2.
    state.counters["peak_per_file_byte"] =
        static_cast<double>(peak) / static_cast<double>(document.size());
}
void BM_ReadDocument_Tree(benchmark::State& state) {
    read_document<true>(state);
}
void BM_ReadDocument_OnePass(benchmark::State& state) {
    read_document<false>(state);
}

// The same documents through read_project_file, whose peak includes the file text it reads.
void BM_ReadDocumentFile(benchmark::State& state) {
    const std::string& document = reader_document(static_cast<int>(state.range(0)));
    state.SetLabel(READER_DOCUMENTS[state.range(0)]);
    // Each document is written to the shared path before timing; read results are not checked,
    // because refusal is an expected outcome.
    if (!replace_file_atomically(bench_file(), document)) {
        state.SkipWithError("the file could not be written");
        return;
    }
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = counted_allocation::live_bytes.load();
        counted_allocation::peak_bytes = base;
        // read_project_file loads the file text itself, so that buffer counts toward the peak,
        // unlike the in-memory reads.
        benchmark::DoNotOptimize(read_project_file(bench_file()));
        peak = std::max(peak, counted_allocation::peak_bytes.load() - base);
    }
    state.counters["peak_per_file_byte"] =
        static_cast<double>(peak) / static_cast<double>(document.size());
}

// DenseRange(0, 7) runs one instance per document, and each instance's peak is the largest of
// exactly three reads.
BENCHMARK(BM_ReadDocument_Tree)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadDocument_OnePass)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadDocumentFile)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

// With five repetitions and ReportAggregatesOnly, only the mean, median and spread over the runs
// are reported.
BENCHMARK(BM_CurvedMesh_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurvedMesh_Production)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DragStep_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DragStep_Production)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ChangeDensity_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ChangeDensity_Production)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteLargestProject)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadLargestProject)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FormatLargestProject)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseLargestProject)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lumivane
