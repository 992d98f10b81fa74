/*
 * Checks the project file format end to end. format_project turns a Project into text,
 * parse_project reads text back, read_project_file adds reading from disk with a size limit and
 * the system's error text, and validate_project checks ranges in a fixed order and reports only
 * the first failure. Round trips compare whole Project values, while error cases look for a
 * substring in messages that must stay on one line. parse_project, which decodes in one pass, runs
 * beside parse_project_with_tree on the same documents and must give equal projects or identical
 * errors. Keys only format version 3 knows are read from version 3 documents alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "project/blend_map.h"
#include "project/mesh.h"
#include "project/project_file.h"
#include "project/project_source.h"
#include "support/file_bytes.h"
#include "support/tree_project_reader.h"

namespace lumivane {
namespace {

namespace fs = std::filesystem;

using testing_support::read_bytes;
using testing_support::write_bytes;

// A scratch directory per test, removed afterwards.
class ProjectFileTest : public ::testing::Test {
  protected:
    // The folder name joins the suite and test names under the test temp folder, so each test gets
    // its own folder; removing it first clears anything a previous run left there.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               (std::string("lumivane_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Removes the folder and everything the test wrote into it.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// The project stored in data/golden.lumivane.
Project golden_project() {
    // Must format to exactly the bytes of data/golden.lumivane, so any value changed here requires
    // the same change in that file.
    Project project;
    Output first = new_output(3);
    // The escaped quotes, the backslashes in the display and the two-byte UTF-8 letter exercise
    // how strings are escaped on writing.
    first.name = "Left \"wall\" \xc3\xa9";
    first.display = "\\\\.\\DISPLAY2";
    first.mesh = regular_grid(2, 2);
    first.mesh.points[3].position = {1.25f, 0.9f};
    first.mesh.interpolation = Interpolation::Curved;
    first.crop = {0.1f, 0.0f, 0.9f, 1.0f};
    first.edges = {0.15f, 0.0f, 0.0f, 0.5f};
    first.curve = 2.2f;
    first.black_lift.fill(0.02f);
    first.mask_enabled = false;
    first.boundaries = {{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, 1.0f}}};
    project.outputs.push_back(first);
    Output second = new_output(12);
    second.enabled = false;
    second.mesh = regular_grid(2, 2);
    // An empty boundary list is written as such; reading it back gives the full frame boundary, as
    // the second test expects.
    second.boundaries.clear();
    project.outputs.push_back(second);
    return project;
}

// A valid project that uses every feature, with floats that need all their digits.
Project rich_project() {
    Project project = new_project();
    Output& output = project.outputs[0];
    // A tab, a newline, a control byte and a three-byte UTF-8 character each need a different form
    // in the written text.
    output.name = "Tab\there, new\nline, \x01 control and \xe2\x9c\x93";
    output.display = "DISPLAY1";
    output.mesh = regular_grid(5, 3);
    output.mesh.interpolation = Interpolation::Curved;
    // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions can only be used in
    // functions returning void, and this one returns a Project.
    EXPECT_TRUE(move_point(output.mesh, 6, {0.27f, 0.52f}));
    EXPECT_TRUE(insert_point(output.mesh, {0.61f, 0.33f}));
    // One third needs every digit of a float, and 1e-7 a small exponent, to read back as the same
    // value.
    output.crop = {1.0f / 3.0f, 0.0f, 2.0f / 3.0f, 0.99f};
    output.edges = {0.1f, 1e-7f, 0.0f, 0.5f};
    output.curve = 0.25f;
    output.black_lift.fill(0.05f);
    output.mask_interpolation = Interpolation::Curved;
    output.boundaries = {full_frame_boundary(), {{0.1f, 0.2f}, {0.7f, 0.21f}, {0.3f, 0.9f}}};
    // 1000000 is the largest id validate_project accepts, as its table below shows; the empty name
    // is accepted too.
    Output second = new_output(1000000);
    second.name.clear();
    second.boundaries.clear();
    project.outputs.push_back(second);
    return project;
}

TEST_F(ProjectFileTest, WriterProducesTheExactLayout) {
    // LUMIVANE_PROJECT_TEST_DATA names the test data folder. An empty read means the file was not
    // found, which fails here instead of comparing against nothing.
    const std::string golden = read_bytes(fs::path(LUMIVANE_PROJECT_TEST_DATA) / "golden.lumivane");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(format_project(golden_project()), golden);
}

TEST_F(ProjectFileTest, ReadingTheGoldenFileFillsTheEmptyBoundaryList) {
    const Result<Project> read =
        read_project_file(fs::path(LUMIVANE_PROJECT_TEST_DATA) / "golden.lumivane");
    ASSERT_TRUE(read) << read.error();
    Project expected = golden_project();
    // The second output was written with no boundaries, so on reading it holds the full frame
    // boundary.
    expected.outputs[1].boundaries = {full_frame_boundary()};
    EXPECT_EQ(read.value(), expected);
}

TEST_F(ProjectFileTest, WriteThenReadGivesAnEqualProject) {
    Project project = rich_project();
    // Validating first keeps an invalid project from passing as a round-trip fault.
    ASSERT_TRUE(validate_project(project));
    const fs::path path = dir_ / "round.lumivane";
    write_bytes(path, format_project(project));
    const Result<Project> read = read_project_file(path);
    ASSERT_TRUE(read) << read.error();
    project.outputs[1].boundaries = {full_frame_boundary()};  // an empty list never survives a load
    EXPECT_EQ(read.value(), project);
}

// A projector-sized map (a ramp across an overlap band, a hole, full light elsewhere) survives the
// file exactly, and the project around it too.
TEST_F(ProjectFileTest, AProjectWithABlendMapIsWrittenAsVersion3AndReadBackExactly) {
    Project project = rich_project();
    constexpr std::uint32_t WIDTH = 1920;
    constexpr std::uint32_t HEIGHT = 1080;
    // Every pixel is overwritten below. Each row keeps 65535 up to x = 1500 + 0.2 y, then ramps
    // down to 0 over 300 pixels; at y = 0, x = 1650 gives t = 0.5 and 65535 × 0.5 truncates to
    // 32767.
    std::vector<std::uint16_t> values(std::size_t{WIDTH} * HEIGHT, BLEND_MAP_FULL);
    for (std::uint32_t y = 0; y < HEIGHT; ++y) {
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            const float t =
                std::clamp((static_cast<float>(x) - 1500.0f - 0.2f * y) / 300.0f, 0.0f, 1.0f);
            values[std::size_t{y} * WIDTH + x] = static_cast<std::uint16_t>(65535.0f * (1.0f - t));
        }
    }
    // A hole of zeros 50 pixels wide (x 200 to 249) and 40 rows tall (y 100 to 139).
    for (std::uint32_t y = 100; y < 140; ++y)
        std::fill_n(values.begin() + std::size_t{y} * WIDTH + 200, 50, std::uint16_t{0});
    project.outputs[1].blend_map = make_blend_map(WIDTH, HEIGHT, std::move(values));
    ASSERT_TRUE(validate_project(project));
    const fs::path path = dir_ / "blend.lumivane";
    const std::string written = format_project(project);
    // rfind starting at position 0 can only match at the start, so this checks that the text
    // begins with version 3.
    EXPECT_EQ(written.rfind("{\n  \"version\": 3,\n", 0), 0u);
    write_bytes(path, written);
    const Result<Project> read = read_project_file(path);
    ASSERT_TRUE(read) << read.error();
    project.outputs[1].boundaries = {full_frame_boundary()};
    EXPECT_EQ(read.value(), project);

    // Without the map the same project is version 2 again, byte for byte.
    project.outputs[1].blend_map.reset();
    Project plain = rich_project();
    plain.outputs[1].boundaries = {full_frame_boundary()};
    EXPECT_EQ(format_project(project), format_project(plain));
    EXPECT_EQ(format_project(project).rfind("{\n  \"version\": 2,\n", 0), 0u);
}

TEST_F(ProjectFileTest, FloatsAreWrittenInTheirShortestExactForm) {
    Project project = new_project();
    project.outputs[0].edges = {0.1f, 1e-7f, 0.0f, 0.5f};
    project.outputs[0].curve = 4.0f;
    project.outputs[0].crop = {1.0f / 3.0f, 0.0f, 0.5f, 1.0f};
    const std::string text = format_project(project);
    // 0.1f is written as 0.1 and not as its full binary expansion, 4 keeps its ".0", one third
    // needs the digits 0.33333334, and the unset black offset appears as 0.0.
    EXPECT_NE(text.find("\n        0.1,\n"), std::string::npos);
    EXPECT_NE(text.find("\"curve\": 4.0,"), std::string::npos);
    EXPECT_NE(text.find("\n        0.33333334,\n"), std::string::npos);
    EXPECT_NE(text.find("\"black_offset\": 0.0,"), std::string::npos);
    const Result<Project> read = parse_project(text);
    ASSERT_TRUE(read) << read.error();
    // The shortest form of 1e-7 must still read back as the identical float.
    EXPECT_EQ(read.value().outputs[0].edges[1], 1e-7f);
}

TEST(ValidateProject, ReportsTheFirstFailureInOrder) {
    struct Case {
        const char* what;
        void (*change)(Project&);
        const char* expected;  // nullptr: valid
    };
    // Each case changes a fresh new_project. expected is the exact message, or nullptr when the
    // change leaves the project valid. The version must be supported and the output count 1 to 16.
    // Ids must be unique and 1 to 1000000. Names must be at most 512 bytes of valid UTF-8, where
    // "\xc3(" is a lead byte without its continuation.
    const Case cases[] = {
        {"version 1", [](Project& p) { p.version = 1; },
         "Unsupported project version or output count"},
        {"no outputs", [](Project& p) { p.outputs.clear(); },
         "Unsupported project version or output count"},
        {"17 outputs",
         [](Project& p) {
             // Adds ids 2 to 17 to the one output new_project creates, 17 outputs in all.
             for (std::uint64_t id = 2; id <= 17; ++id)
                 p.outputs.push_back(new_output(id));
         },
         "Unsupported project version or output count"},
        {"16 outputs",
         [](Project& p) {
             // 16 outputs, the most accepted.
             for (std::uint64_t id = 2; id <= 16; ++id)
                 p.outputs.push_back(new_output(id));
         },
         nullptr},
        {"two outputs with id 5",
         [](Project& p) {
             // Both ids are in range, but a duplicate id is refused.
             p.outputs[0].id = 5;
             p.outputs.push_back(new_output(5));
         },
         "Invalid projector ID or name"},
        {"id 0", [](Project& p) { p.outputs[0].id = 0; }, "Invalid projector ID or name"},
        {"id 1000001", [](Project& p) { p.outputs[0].id = 1000001; },
         "Invalid projector ID or name"},
        {"id 1000000", [](Project& p) { p.outputs[0].id = 1000000; }, nullptr},
        {"name of 513 bytes", [](Project& p) { p.outputs[0].name.assign(513, 'x'); },
         "Invalid projector ID or name"},
        {"name of 512 bytes", [](Project& p) { p.outputs[0].name.assign(512, 'x'); }, nullptr},
        {"name that is not UTF-8", [](Project& p) { p.outputs[0].name = "bad \xc3("; },
         "Invalid projector ID or name"},
        {"grid 17 x 3",
         [](Project& p) {
             // A grid side of 17 is refused, and so is a side of 1 below.
             p.outputs[0].mesh.grid = {17, 3};
         },
         "Invalid warp mesh"},
        {"grid 1 x 3",
         [](Project& p) {
             p.outputs[0].mesh.grid = {3, 1};
         },
         "Invalid warp mesh"},
        {"257 points",
         [](Project& p) { p.outputs[0].mesh.points.resize(257, p.outputs[0].mesh.points[0]); },
         "Invalid warp mesh"},
        {"no triangles", [](Project& p) { p.outputs[0].mesh.triangles.clear(); },
         "Invalid warp mesh"},
        {"513 triangles",
         [](Project& p) {
             // 257 points and 513 triangles are each one past what is accepted; zero triangles are
             // refused too.
             p.outputs[0].mesh.triangles.resize(513, p.outputs[0].mesh.triangles[0]);
         },
         "Invalid warp mesh"},
        {"uv above 1", [](Project& p) { p.outputs[0].mesh.points[8].uv.x = 1.0001f; },
         "Invalid warp mesh"},
        {"position NaN", [](Project& p) { p.outputs[0].mesh.points[4].position.y = std::nanf(""); },
         "Invalid warp mesh"},
        {"position below -1", [](Project& p) { p.outputs[0].mesh.points[0].position.x = -1.01f; },
         "Invalid warp mesh"},
        {"triangle [0, 1, 9] in a 9-point mesh",
         [](Project& p) {
             // Index 9 names a tenth point in a nine-point mesh.
             p.outputs[0].mesh.triangles[0] = {0, 1, 9};
         },
         "Warp mesh references a missing point"},
        {"reversed triangle",
         [](Project& p) {
             // Corners 0, 4, 1 run the other way round from the grid's triangle (0, 1, 4), so the
             // orientation is negative.
             p.outputs[0].mesh.triangles[0] = {0, 4, 1};
         },
         "Warp mesh contains a folded or degenerate triangle"},
        {"curved mesh that cannot be solved",
         [](Project& p) {
             // A copy of the centre point leaves the Curved spline without a solution, which is
             // reported with the folded triangle message.
             Mesh& mesh = p.outputs[0].mesh;
             mesh.interpolation = Interpolation::Curved;
             mesh.points.push_back(mesh.points[4]);
         },
         "Warp mesh contains a folded or degenerate triangle"},
        {"crop [0.5, 0, 0.6, 1]",
         [](Project& p) {
             p.outputs[0].crop = {0.5f, 0, 0.6f, 1};
         },
         "Invalid blend or source crop"},
        {"crop just inside the slack",
         [](Project& p) {
             p.outputs[0].crop = {0.5f, 0, 0.50001f, 1};
         },
         nullptr},
        {"crop width 0.008",
         [](Project& p) {
             p.outputs[0].crop = {0, 0, 0.008f, 1};
         },
         "Invalid blend or source crop"},
        {"crop width 0.009",
         [](Project& p) {
             p.outputs[0].crop = {0, 0, 0.009f, 0.009f};
         },
         nullptr},
        {"edge 0.6", [](Project& p) { p.outputs[0].edges[2] = 0.6f; },
         "Invalid blend or source crop"},
        {"curve 5", [](Project& p) { p.outputs[0].curve = 5; }, "Invalid blend or source crop"},
        {"curve 0.25", [](Project& p) { p.outputs[0].curve = 0.25f; }, nullptr},
        {"black lift 0.16", [](Project& p) { p.outputs[0].black_lift[1] = 0.16f; },
         "Invalid black offset"},
        {"black lift 0.15", [](Project& p) { p.outputs[0].black_lift.fill(0.15f); }, nullptr},
        {"black lift softness 0.6", [](Project& p) { p.outputs[0].black_lift_softness = 0.6f; },
         "Invalid black offset"},
        {"polygon of two points",
         [](Project& p) {
             // A polygon needs at least three points; 25 polygons are refused, while 24 polygons
             // of 128 points each pass.
             p.outputs[0].boundaries = {{{0, 0}, {1, 1}}};
         },
         "Invalid mask polygon"},
        {"25 polygons",
         [](Project& p) { p.outputs[0].boundaries.assign(25, full_frame_boundary()); },
         "Invalid mask polygon"},
        {"24 polygons of 128 points",
         [](Project& p) {
             p.outputs[0].boundaries.assign(24, Polygon(128, Vec2{0.5f, 0.5f}));
         },
         nullptr},
        {"mask point outside", [](Project& p) { p.outputs[0].boundaries[0][2].x = 1.5f; },
         "Invalid mask polygon"},
        {"no polygons at all", [](Project& p) { p.outputs[0].boundaries.clear(); }, nullptr},
        {"bad mesh and bad crop: the mesh is reported",
         [](Project& p) {
             // Several problems at once: the mesh check comes before the crop check, and the first
             // output is checked before the second, so only the earliest failure in that order is
             // reported.
             p.outputs[0].mesh.grid = {1, 1};
             p.outputs[0].curve = 9;
         },
         "Invalid warp mesh"},
        {"bad second output id and bad first crop: the first output is reported",
         [](Project& p) {
             // The second output's id 0 is never reached, because the first output's curve fails
             // first.
             p.outputs[0].curve = 9;
             p.outputs.push_back(new_output(0));
         },
         "Invalid blend or source crop"},
    };
    for (const Case& c : cases) {
        Project project = new_project();
        c.change(project);
        const Status status = validate_project(project);
        if (c.expected) {
            ASSERT_FALSE(status) << c.what;
            EXPECT_EQ(status.error(), c.expected) << c.what;
        } else {
            EXPECT_TRUE(status) << c.what << ": " << status.error();
        }
    }
}

// A minimal document with every required key; cases edit it by replacing one piece of text.
const std::string MINIMAL = R"({
  "version": 2,
  "outputs": [
    {
      "id": 4,
      "name": "Wall",
      "enabled": true,
      "mesh": {
        "points": [
          {"position": [0, 0], "uv": [0, 0]},
          {"position": [1, 0], "uv": [1, 0]},
          {"position": [0, 1], "uv": [0, 1]},
          {"position": [1, 1], "uv": [1, 1]}
        ],
        "triangles": [[0, 1, 3], [0, 3, 2]]
      },
      "crop": [0, 0, 1, 1],
      "edges": [0.1, 0, 0, 0],
      "curve": 1
    }
  ]
})";

// Replaces the first occurrence only. An anchor missing from MINIMAL fails the test and returns
// MINIMAL unchanged.
std::string edited(const std::string& from, const std::string& to) {
    std::string text = MINIMAL;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(ParseProject, FillsDefaultsForOptionalKeys) {
    // MINIMAL leaves out display, the black offset, the mask keys, boundaries, grid and
    // interpolation, so every one of them takes its default.
    const Result<Project> read = parse_project(MINIMAL);
    ASSERT_TRUE(read) << read.error();
    const Output& output = read.value().outputs[0];
    EXPECT_EQ(output.id, 4u);
    EXPECT_FALSE(output.display);
    EXPECT_EQ(output.black_lift[0], 0.0f);
    EXPECT_TRUE(output.mask_enabled);
    EXPECT_EQ(output.mask_interpolation, Interpolation::Linear);
    EXPECT_TRUE(is_full_frame_only(output.boundaries));
    // Without a "grid" key the grid reads as 3 x 3, even though this mesh holds four points.
    EXPECT_EQ(output.mesh.grid, (std::array<std::uint64_t, 2>{3, 3}));
    EXPECT_EQ(output.mesh.interpolation, Interpolation::Linear);
    EXPECT_EQ(output.edges[0], 0.1f);
}

TEST(ParseProject, AcceptsTheTolerantForms) {
    struct Case {
        const char* what;
        std::string document;
        void (*check)(const Project&);
    };
    // Each document must parse, and then its check runs on the result. "masks" is read as another
    // name for "boundaries", an empty boundary list becomes the full frame, and exponent forms in
    // either case are ordinary numbers.
    const Case cases[] = {
        {"unknown keys at every level",
         edited("\"version\": 2,", "\"version\": 2, \"comment\": {\"deep\": [1, {\"x\": null}]},")
             .replace(MINIMAL.find("\"curve\": 1") + 8, 0, "\"colour\": \"red\", "),
         [](const Project& p) { EXPECT_EQ(p.outputs[0].curve, 1.0f); }},
        {"keys in another order",
         [] {
             // Removes the version entry and puts "version" back as the last key of the top
             // object.
             std::string text = edited("\"version\": 2,", "");
             text.insert(text.rfind('}'), ", \"version\": 2");
             return text;
         }(),
         [](const Project& p) { EXPECT_EQ(p.version, 2u); }},
        {"masks in place of boundaries",
         edited("\"curve\": 1", "\"curve\": 1, \"masks\": [[[0.1, 0.1], [0.9, 0.1], [0.5, 0.8]]]"),
         [](const Project& p) {
             EXPECT_EQ(p.outputs[0].boundaries,
                       (std::vector<Polygon>{{{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.8f}}}));
         }},
        {"an empty boundary list", edited("\"curve\": 1", "\"curve\": 1, \"boundaries\": []"),
         [](const Project& p) { EXPECT_TRUE(is_full_frame_only(p.outputs[0].boundaries)); }},
        {"numbers with exponents and a display",
         edited("\"curve\": 1", "\"curve\": 2.5e0, \"black_offset\": 1E-2, \"display\": \"D2\""),
         [](const Project& p) {
             // A black_offset of 1E-2 shows up as 0.01 in the first lift channel.
             EXPECT_EQ(p.outputs[0].curve, 2.5f);
             EXPECT_EQ(p.outputs[0].black_lift[0], 0.01f);
             EXPECT_EQ(p.outputs[0].display, std::optional<std::string>("D2"));
         }},
        {"explicit grid, interpolation and null display",
         edited("\"triangles\"", "\"grid\": [2, 2], \"interpolation\": \"Curved\", \"triangles\"")
             .replace(0, 1, "{\"outputs_note\": null, "),
         [](const Project& p) {
             // The first character was replaced by an opening brace followed by an unknown
             // top-level key holding null, which must be skipped.
             EXPECT_EQ(p.outputs[0].mesh.interpolation, Interpolation::Curved);
         }},
    };
    for (const Case& c : cases) {
        const Result<Project> read = parse_project(c.document);
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        c.check(read.value());
    }
}

TEST(ParseProject, MasksAreWrittenBackAsBoundaries) {
    const Result<Project> read = parse_project(
        edited("\"curve\": 1", "\"curve\": 1, \"masks\": [[[0.1, 0.1], [0.9, 0.1], [0.5, 0.8]]]"));
    ASSERT_TRUE(read) << read.error();
    // A project read from "masks" is written under "boundaries" and reads back equal.
    const std::string written = format_project(read.value());
    EXPECT_EQ(written.find("\"masks\""), std::string::npos);
    const Result<Project> again = parse_project(written);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), read.value());
}

TEST(ParseProject, ReportsEveryProblemWithItsPlace) {
    // 200 nested arrays, well past the 128-level limit.
    std::string deep = "\"deep\": ";
    for (int i = 0; i < 200; ++i)
        deep += '[';
    for (int i = 0; i < 200; ++i)
        deep += ']';
    // expected only has to appear somewhere in the error, so line numbers without columns also
    // match.
    struct Case {
        const char* what;
        std::string document;
        std::string expected;
    };
    const Case cases[] = {
        {"a syntax error", edited("\"version\": 2,", "\"version\": 2,,"), "line 2, column"},
        {"text after the document", MINIMAL + "\n{}", "line 23, column 1"},
        {"an empty file", "", "line 1, column 1"},
        {"not a project at all", "?\x01binary",
         "This is not a Lumivane project. parse error at line 1, column 1"},
        {"a duplicate key",
         edited("\"name\": \"Wall\",", "\"name\": \"Wall\", \"name\": \"Hall\","),
         "duplicate key \"name\" at line 6"},
        {"a duplicate key with a line break in it",
         edited("\"name\": \"Wall\",", "\"a\\nb\": 1, \"a\\nb\": 2, \"name\": \"Wall\","),
         "duplicate key \"a\\u000ab\" at line 6"},
        {"both boundaries and masks",
         edited("\"curve\": 1", "\"curve\": 1, \"boundaries\": [], \"masks\": []"),
         "\"boundaries\" and \"masks\" both given at line 19"},
        {"a string for the version", edited("\"version\": 2", "\"version\": \"2\""),
         "\"version\" must be a non-negative integer at line 2"},
        {"a version beyond 32 bits", edited("\"version\": 2", "\"version\": 4294967296"),
         "\"version\" is out of range at line 2"},
        {"a fraction for the id", edited("\"id\": 4", "\"id\": 4.0"),
         "\"id\" must be a non-negative integer at line 5"},
        {"a negative id", edited("\"id\": 4", "\"id\": -4"),
         "\"id\" must be a non-negative integer"},
        {"a missing key", edited("\"enabled\": true,", ""), "missing key \"enabled\" at line"},
        {"a missing mesh key", edited("\"triangles\": [[0, 1, 3], [0, 3, 2]]", "\"grid\": [3, 3]"),
         "missing key \"triangles\" at line 16"},
        {"three crop values", edited("\"crop\": [0, 0, 1, 1]", "\"crop\": [0, 0, 1]"),
         "\"crop\" must be an array of 4 numbers at line 17"},
        {"a string in the crop", edited("\"crop\": [0, 0, 1, 1]", "\"crop\": [0, \"0\", 1, 1]"),
         "\"crop\" must be a number at line 17"},
        {"a uv of three numbers", edited("\"uv\": [1, 1]", "\"uv\": [1, 1, 1]"),
         "\"uv\" must be an array of 2 numbers"},
        {"a triangle of two indices", edited("[0, 3, 2]", "[0, 3]"),
         "a triangle must be an array of 3 point indices"},
        {"a negative index", edited("[0, 3, 2]", "[0, -3, 2]"),
         "a point index must be a non-negative integer"},
        {"an index beyond 32 bits", edited("[0, 3, 2]", "[0, 4294967296, 2]"),
         "a point index is out of range"},
        {"an unknown interpolation",
         edited("\"triangles\"", "\"interpolation\": \"Smooth\", \"triangles\""),
         "\"interpolation\" must be \"Linear\", \"Curved\" or \"Perspective\" at line 15"},
        {"a number for the name", edited("\"name\": \"Wall\"", "\"name\": 7"),
         "\"name\" must be a string"},
        {"a string for enabled", edited("\"enabled\": true", "\"enabled\": \"yes\""),
         "\"enabled\" must be true or false"},
        {"a mask point of one number",
         edited("\"curve\": 1", "\"curve\": 1, \"boundaries\": [[[0.5]]]"),
         "a mask point must be an array of 2 numbers"},
        {"an array at the top", "[]", "the project must be an object at line 1, column 3"},
        {"nesting beyond 128 levels", edited("\"version\": 2,", "\"version\": 2, " + deep + ","),
         "nesting deeper than 128 levels at line 2"},
        {"invalid UTF-8 in a string", edited("\"Wall\"", "\"W\xff\""), "line 6, column"},
        {"a valid document that fails validation", edited("\"version\": 2", "\"version\": 1"),
         "Unsupported project version or output count"},
        {"a folded mesh", edited("[0, 3, 2]", "[0, 2, 3]"),
         "Warp mesh contains a folded or degenerate triangle"},
        {"a value beyond float range", edited("\"curve\": 1", "\"curve\": 1e300"),
         "Invalid blend or source crop"},
        // The parser quotes the token it stopped in; a long one is cut short.
        {"a key that never closes", "{\"" + std::string(100000, 'k'),
         "missing closing quote; last read: '\"" + std::string(63, 'k') +
             "...'; expected string literal"},
        {"a number beyond double range", "{\"version\": " + std::string(400, '7') + "}",
         "number overflow parsing '" + std::string(64, '7') + "...'"},
    };
    for (const Case& c : cases) {
        const Result<Project> read = parse_project(c.document);
        ASSERT_FALSE(read) << c.what;
        // Every message must contain its expected text, stay on one line and be shorter than 300
        // characters.
        EXPECT_NE(read.error().find(c.expected), std::string::npos)
            << c.what << ": " << read.error();
        EXPECT_EQ(read.error().find('\n'), std::string::npos) << c.what << ": " << read.error();
        EXPECT_LT(read.error().size(), 300u) << c.what << ": " << read.error();
    }
}

// The reader decodes in one pass, in the document's order; the reference reader builds the whole
// tree first and checks it in the rules' order. Both must report the same problem, at the same
// place, however the document orders its members and wherever it holds several problems at once.
TEST(ParseProject, ReportsTheSameFirstProblemAsTheTreeReader) {
    // 40 outputs, each with a string id, far more than the 16 allowed.
    std::string many_outputs = "{\"version\": 2, \"outputs\": [";
    for (int i = 0; i < 40; ++i)
        many_outputs += std::string(i ? "," : "") + "{\"id\": \"x\"}";
    many_outputs += "]}";
    std::string extra_triangles;
    // 602 triangles pass the 512 limit, but the two-index one at position 302 comes before the
    // limit and must be the problem reported.
    for (int i = 0; i < 600; ++i)
        extra_triangles += i == 300 ? ", [0, 1]" : ", [0, 1, 3]";
    const std::string many_triangles = edited("[0, 3, 2]", "[0, 3, 2]" + extra_triangles);
    // Enough names to grow the reader's table of them several times, then an early one written
    // differently.
    std::string many_keys = "{\"version\": 2, \"outputs\": []";
    for (int i = 0; i < 200; ++i)
        many_keys += ", \"k\\u00e9" + std::to_string(i) + "\": 1";
    many_keys +=
        ", \"k\xc3\xa9"
        "3\": 2}";
    const std::string documents[] = {
        MINIMAL,
        // Problems in the document's order differ from the rules' order.
        "{\"outputs\": [{\"id\": 1}], \"version\": \"two\"}",
        "{\"outputs\": 5}",
        "{\"outputs\": [7, {\"id\": -1}], \"version\": 2}",
        edited("\"id\": 4,", "\"mesh\": 3, \"id\": 4, \"name\": 5,"),
        edited("\"id\": 4,", ""),
        edited("\"crop\": [0, 0, 1, 1]", "\"crop\": [0, \"a\", 1, []]"),
        edited("\"crop\": [0, 0, 1, 1]", "\"crop\": [{}, 0, 1]"),
        edited("\"uv\": [1, 1]", "\"uv\": [1, 1], \"position\": 3"),
        edited("[0, 3, 2]", "[-1, 4294967296, \"x\"]"),
        edited("[0, 3, 2]", "[0, 3, 2], 5, [[1], 2, 3]"),
        edited("\"curve\": 1", "\"masks\": 4, \"curve\": \"c\", \"boundaries\": [[[0]]]"),
        edited("\"curve\": 1",
               "\"curve\": 1, \"boundaries\": [[[0, 0], [1, \"y\"]], 3, [[0, 0, 0]]]"),
        edited("\"curve\": 1",
               "\"curve\": 1, \"display\": {\"a\": [1, 2]}, \"unknown\": {\"deep\": [[{}]]}"),
        edited("\"curve\": 1",
               "\"curve\": 1, \"mask_interpolation\": \"Round\", \"interpolation\": 1"),
        edited("\"triangles\"", "\"grid\": [17, -3], \"triangles\""),
        edited("\"triangles\"", "\"grid\": [2], \"interpolation\": \"Bent\", \"triangles\""),
        edited("\"name\": \"Wall\"", "\"name\": \"" + std::string(600, 'n') + "\""),
        // Lists longer than their limits are cut short while reading; the texts must not change.
        many_outputs,
        many_triangles,
        many_keys,
        "5",
        "{\"a\": 1, \"\\u0061\": 2}",
        "{\"version\": 2, \"outputs\": [], \"v\\\"\": 1, \"v\\\"\": 2}",
        // Long tokens: a name that starts like a number, a number read digit by digit.
        edited("\"name\": \"Wall\"",
               "\"name\": \"" + std::string(40, '1') + "\\u00e9\\n" + std::string(500, 'x') + "\""),
        edited("\"curve\": 1", "\"curve\": 1." + std::string(3000, '0') + "1"),
        edited("\"curve\": 1", "\"curve\": 1" + std::string(3000, '0')),
    };
    for (const std::string& document : documents) {
        const Result<Project> read = parse_project(document);
        const Result<Project> reference = parse_project_with_tree(document);
        // Both readers must agree on success, and then either produce equal projects or identical
        // error texts.
        ASSERT_EQ(read.ok(), reference.ok()) << document.substr(0, 300);
        if (read) {
            EXPECT_EQ(read.value(), reference.value());
        } else {
            EXPECT_EQ(read.error(), reference.error()) << document.substr(0, 300);
        }
    }
}

// Format version 3 holds what version 2 cannot say; a project that needs none of it stays
// version 2.
TEST(ParseProject, ReadsAndWritesFormatVersion3ForWhatOnlyItKnows) {
    // Perspective needs the explicit 2 x 2 grid, because without "grid" the grid reads as 3 x 3
    // over four points. The concave-cell case uses this string to move point 3 from (1, 1) to
    // (0.3, 0.3): offset 13 skips {"position": and 6 characters cover [1, 1].
    const std::string perspective =
        "\"grid\": [2, 2], \"interpolation\": \"Perspective\", \"triangles\"";
    // Only the header changes, so this document still writes as version 2.
    const std::string version_3 = edited("\"version\": 2", "\"version\": 3");
    const auto with_version_3 = [](const std::string& document) {
        // 12 is the length of "version": 2, so the rest of the document follows the new header
        // unchanged.
        return document.substr(0, document.find("\"version\": 2")) + "\"version\": 3" +
               document.substr(document.find("\"version\": 2") + 12);
    };
    // A 3 x 2 map with a hole; the size keys are the case's.
    const std::string blend_values =
        encode_blend_values(make_blend_map(3, 2, {65535, 0, 40000, 1, 65535, 12345}));
    // The size keys come from each case, so one encoded 3 x 2 text can be tried with a wrong width
    // or height, or with a key missing.
    const auto with_blend_map = [&](const std::string& size) {
        return edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": {" + size + R"(, "values": ")" +
                                          blend_values + "\"}");
    };
    // Project-wide keys after "outputs"; the links need a second output.
    const std::size_t output_start = MINIMAL.find("    {");
    // Copies the whole output object from MINIMAL and changes its id from 4 to 5; offset 6 steps
    // over "id": and its space to the digit.
    const std::string second_output =
        MINIMAL.substr(output_start, MINIMAL.rfind("    }") + 5 - output_start)
            .replace(MINIMAL.substr(output_start).find("\"id\": 4") + 6, 1, "5");
    // Adds the second output after the first and puts the given project-wide keys after the
    // outputs array, all in a version 3 document.
    const auto with_layout = [&](const std::string& keys) {
        return with_version_3(
            edited("    }\n  ]\n}", "    },\n" + second_output + "\n  ],\n" + keys + "\n}"));
    };
    // Links name outputs by id; with_layout supplies the output with id 5.
    const std::string link = R"("links": [{"first": 4, "second": 5}])";
    struct Case {
        const char* what;
        std::string document;
        // nullptr means the document must read. Otherwise it is a substring the error must
        // contain, and both readers must give the same whole error.
        const char* expected_error;     // nullptr: reads
        // Left at 0 in error cases, where it is not read.
        std::uint32_t written_version;  // when it reads
        // Zero unless the case sets a lift, since MINIMAL has no black offset.
        std::array<float, 3> lift{};    // the black lift read, per channel
        // Empty unless the case sets boundary_styles; a style given only a "feather" reads with
        // invert false.
        std::vector<BoundaryStyle> styles{};
    };
    const auto with_keys = [&](const std::string& keys) {
        return edited("\"curve\": 1", "\"curve\": 1, " + keys);
    };
    // Valid cases pin the version the writer picks. Version 3 is written only when the project has
    // a canvas, a fit other than Stretch, links, Perspective, colour matching, a blend map, a lift
    // beyond version 2's limits or boundary styles. In version 2 documents the newer keys are
    // skipped like unknown ones, whatever they hold. Perspective is the exception: as a new value
    // of an old key, it is refused. A version 2 black offset above 0.05 is refused, while version
    // 3 takes 0.1 and copies it to all three channels.
    const Case cases[] = {
        {"a canvas, a fit and a link in version 3",
         with_layout(R"("canvas": [2304, 720], "fit": "FitInside", )" + link), nullptr, 3},
        {"a fill and a stacked link",
         with_layout(
             R"("fit": "FillAndCrop", "links": [{"first": 5, "second": 4, "vertical": true}])"),
         nullptr, 3},
        {"the default fit alone", with_layout(R"("fit": "Stretch")"), nullptr, 2},
        {"a canvas in version 2 is ignored as unknown keys were",
         edited("    }\n  ]\n}", "    }\n  ],\n  \"canvas\": [2304, 720]\n}"), nullptr, 2},
        {"a canvas without a height", with_layout(R"("canvas": [2304])"),
         "\"canvas\" must be an array of 2 integers", 0},
        {"an empty canvas", with_layout(R"("canvas": [0, 720])"),
         "Invalid content canvas: each side must be 1 to 16384 pixels", 0},
        {"a canvas side as text", with_layout(R"("canvas": [2304, "720"])"),
         "\"canvas\" must be a non-negative integer", 0},
        {"an unknown fit", with_layout(R"("fit": "Zoom")"),
         "\"fit\" must be \"Stretch\", \"FitInside\" or \"FillAndCrop\"", 0},
        {"a link to a missing output", with_layout(R"("links": [{"first": 4, "second": 9}])"),
         "An overlap link must join two different outputs of the project", 0},
        {"an output linked to itself", with_layout(R"("links": [{"first": 4, "second": 4}])"),
         "An overlap link must join two different outputs of the project", 0},
        {"a link given twice",
         with_layout(R"("links": [{"first": 4, "second": 5}, {"first": 4, "second": 5}])"),
         "An overlap link is given twice", 0},
        {"a link without its second output", with_layout(R"("links": [{"first": 4}])"),
         "missing key \"second\"", 0},
        {"a link direction as text",
         with_layout(R"("links": [{"first": 4, "second": 5, "vertical": "no"}])"),
         "the link's \"vertical\" must be true or false", 0},
        {"Perspective in version 3", with_version_3(edited("\"triangles\"", perspective)), nullptr,
         3},
        {"version 3 using nothing new", version_3, nullptr, 2},
        {"Perspective in version 2", edited("\"triangles\"", perspective),
         "\"Perspective\" needs project format version 3 at line 15", 0},
        {"version 4", edited("\"version\": 2", "\"version\": 4"),
         "Unsupported project version or output count", 0},
        {"a Perspective mask",
         with_version_3(
             edited("\"curve\": 1", "\"curve\": 1, \"mask_interpolation\": \"Perspective\"")),
         "\"mask_interpolation\" must be \"Linear\" or \"Curved\" at line 19", 0},
        {"Perspective without a plain grid",
         with_version_3(
             edited("\"triangles\"", "\"interpolation\": \"Perspective\", \"triangles\"")),
         "Perspective warp mesh must be a plain grid without inserted points", 0},
        {"colour matching in version 3",
         with_version_3(edited(
             "\"curve\": 1",
             "\"curve\": 1, \"gain\": 1.25, \"gamma\": 1.8, \"channel_gain\": [1, 0.9, 0.75], "
             "\"channel_black\": [0.01, 0, 0.02]")),
         nullptr, 3},
        {"colour keys in version 2 are ignored as unknown keys were",
         edited("\"curve\": 1", "\"curve\": 1, \"gain\": 1.25, \"channel_black\": [0.01, 0, 0.02]"),
         nullptr, 2},
        {"a gamma beyond its range",
         with_version_3(edited("\"curve\": 1", "\"curve\": 1, \"gamma\": 2.5")),
         "Invalid colour correction", 0},
        {"a negative channel black",
         with_version_3(edited("\"curve\": 1", "\"curve\": 1, \"channel_black\": [0, -0.1, 0]")),
         "Invalid colour correction", 0},
        {"two channel gains",
         with_version_3(edited("\"curve\": 1", "\"curve\": 1, \"channel_gain\": [1, 1]")),
         "\"channel_gain\" must be an array of 3 numbers at line 19", 0},
        {"a blend map in version 3", with_version_3(with_blend_map(R"("width": 3, "height": 2)")),
         nullptr, 3},
        {"a blend map in version 2 is ignored as unknown keys were",
         edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": {" +
                                    std::string(R"("width": 3, "height": 2, "values": ")") +
                                    blend_values + "\"}"),
         nullptr, 2},
        {"a damaged blend map in version 2 is ignored as unknown keys were",
         edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": {\"width\": 1, \"values\": 7}"),
         nullptr, 2},
        {"a blend map as a number in version 2",
         edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": 5"), nullptr, 2},
        {"a blend map as a number",
         with_version_3(edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": 5")),
         "\"blend_map\" must be an object at line 20", 0},
        {"a blend map whose values are for another size",
         with_version_3(with_blend_map(R"("width": 2, "height": 2)")),
         "the blend map's \"values\" does not hold 2 x 2 compressed values at line 19", 0},
        {"a blend map one pixel wide", with_version_3(with_blend_map(R"("width": 1, "height": 2)")),
         "the blend map's \"width\" must be 2 to 4096 at line 19", 0},
        {"a blend map without its height", with_version_3(with_blend_map(R"("width": 3)")),
         "missing key \"height\" at line 19", 0},
        {"a blend map that is not base64",
         with_version_3(edited("\"curve\": 1",
                               "\"curve\": 1, \"blend_map\": {\"width\": 3, "
                               "\"height\": 2, \"values\": \"eJz*\"}")),
         "the blend map's \"values\" is not base64 text at line 19", 0},
        {"a blend map cut short",
         with_version_3(edited("\"curve\": 1",
                               "\"curve\": 1, \"blend_map\": {\"width\": 3, "
                               "\"height\": 2, \"values\": \"" +
                                   blend_values.substr(0, 8) + "\"}")),
         "the blend map's \"values\" does not hold 3 x 2 compressed values", 0},
        {"a blend map as a list",
         with_version_3(edited("\"curve\": 1", "\"curve\": 1, \"blend_map\": []")),
         "\"blend_map\" must be an object at line 19", 0},
        {"a black offset above 5 % in version 3",
         with_version_3(with_keys("\"black_offset\": 0.1")),
         nullptr,
         3,
         {0.1f, 0.1f, 0.1f}},
        {"a black offset above 5 % in version 2", with_keys("\"black_offset\": 0.06"),
         "Invalid black offset", 0},
        {"a lift per channel with a soft border",
         with_version_3(with_keys("\"black_lift\": [0.12, 0.05, 0], \"black_lift_softness\": 0.1")),
         nullptr,
         3,
         {0.12f, 0.05f, 0.0f}},
        {"the lift per channel overrides the black offset in version 3",
         with_version_3(with_keys("\"black_lift\": [0.01, 0.02, 0.03], \"black_offset\": 0.04")),
         nullptr,
         3,
         {0.01f, 0.02f, 0.03f}},
        {"lift keys in version 2 are ignored as unknown keys were",
         with_keys("\"black_lift\": [0.1, 0, 0], \"black_offset\": 0.02, "
                   "\"black_lift_softness\": 0.2"),
         nullptr,
         2,
         {0.02f, 0.02f, 0.02f}},
        {"a channel lift above its maximum",
         with_version_3(with_keys("\"black_lift\": [0.1, 0.151, 0]")), "Invalid black offset", 0},
        {"a softness beyond its range",
         with_version_3(with_keys("\"black_offset\": 0.01, \"black_lift_softness\": 0.6")),
         "Invalid black offset", 0},
        {"two channel lifts", with_version_3(with_keys("\"black_lift\": [0.1, 0.1]")),
         "\"black_lift\" must be an array of 3 numbers at line 19", 0},
        {"a feathered, inverted boundary in version 3",
         with_version_3(with_keys("\"boundary_styles\": [{\"feather\": 12.5, \"invert\": true}]")),
         nullptr,
         3,
         {},
         {{12.5f, true}}},
        {"a style with only a feather",
         with_version_3(with_keys("\"boundary_styles\": [{\"feather\": 3}]")),
         nullptr,
         3,
         {},
         {{3.0f, false}}},
        {"boundary styles in version 2 are ignored as unknown keys were",
         with_keys("\"boundary_styles\": [{\"feather\": 12.5, \"invert\": true}]"), nullptr, 2},
        {"a feather beyond its range",
         with_version_3(with_keys("\"boundary_styles\": [{\"feather\": 257}]")),
         "Invalid mask style", 0},
        {"more styles than boundaries",
         with_version_3(with_keys("\"boundary_styles\": [{\"invert\": true}, {\"invert\": true}]")),
         "Invalid mask style", 0},
        {"an invert switch as a number",
         with_version_3(with_keys("\"boundary_styles\": [{\"invert\": 1}]")),
         "\"invert\" must be true or false at line 19", 0},
        {"a concave Perspective cell",
         with_version_3(edited("\"triangles\"", perspective)
                            .replace(MINIMAL.find("{\"position\": [1, 1]") + 13, 6, "[0.3, 0.3]")),
         "Warp mesh contains a folded or degenerate triangle", 0},
    };
    for (const Case& c : cases) {
        const Result<Project> read = parse_project(c.document);
        const Result<Project> reference = parse_project_with_tree(c.document);
        ASSERT_EQ(read.ok(), reference.ok()) << c.what;
        if (!c.expected_error) {
            ASSERT_TRUE(read) << c.what << ": " << read.error();
            EXPECT_EQ(read.value(), reference.value()) << c.what;
            // Every project read carries PROJECT_VERSION in memory; file_version alone decides the
            // version that is written.
            EXPECT_EQ(read.value().version, PROJECT_VERSION) << c.what;
            EXPECT_EQ(file_version(read.value()), c.written_version) << c.what;
            // Version 3's black_offset fills all three channels and black_lift overrides it. In
            // version 2 the lift keys are skipped, and only the offset counts.
            EXPECT_EQ(read.value().outputs[0].black_lift, c.lift) << c.what;
            EXPECT_EQ(read.value().outputs[0].boundary_styles, c.styles) << c.what;
            // The written text must begin with the chosen version and read back as the same
            // project.
            const std::string written = format_project(read.value());
            EXPECT_EQ(
                written.rfind("{\n  \"version\": " + std::to_string(c.written_version) + ",\n", 0),
                0u)
                << c.what;
            const Result<Project> again = parse_project(written);
            ASSERT_TRUE(again) << c.what << ": " << again.error();
            EXPECT_EQ(again.value(), read.value()) << c.what;
            continue;
        }
        ASSERT_FALSE(read) << c.what;
        EXPECT_NE(read.error().find(c.expected_error), std::string::npos)
            << c.what << ": " << read.error();
        // For errors, the two readers must also agree byte for byte.
        EXPECT_EQ(read.error(), reference.error()) << c.what;
    }
}

TEST(ParseProject, AcceptsNestingUpTo128Levels) {
    std::string deep = "\"deep\": ";
    for (int i = 0; i < 126; ++i)
        deep += '[';  // the project object and this key's arrays: 127 levels
    for (int i = 0; i < 126; ++i)
        deep += ']';
    EXPECT_TRUE(parse_project(edited("\"version\": 2,", "\"version\": 2, " + deep + ",")));
    // substr(8) drops "deep": and its space, so each step wraps the arrays in one more pair: 128
    // levels are accepted, 129 refused.
    deep = "\"deep\": [" + deep.substr(8) + "]";
    EXPECT_TRUE(parse_project(edited("\"version\": 2,", "\"version\": 2, " + deep + ",")));
    deep = "\"deep\": [" + deep.substr(8) + "]";
    EXPECT_FALSE(parse_project(edited("\"version\": 2,", "\"version\": 2, " + deep + ",")));
}

TEST_F(ProjectFileTest, ReadsUpToTheSizeLimit) {
    std::string document = MINIMAL;
    // Padding with spaces after the closing brace keeps the JSON valid and makes the document
    // exactly MAX_FILE_BYTES long. One byte more is refused by both read_project_file and
    // parse_project with the same text.
    document.resize(MAX_FILE_BYTES, ' ');
    const fs::path path = dir_ / "big.lumivane";
    write_bytes(path, document);
    const Result<Project> at_limit = read_project_file(path);
    EXPECT_TRUE(at_limit) << at_limit.error();

    write_bytes(path, document + " ");
    const Result<Project> beyond = read_project_file(path);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "Project file exceeds 8 MB");
    const Result<Project> parsed = parse_project(document + " ");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Project file exceeds 8 MB");
}

TEST_F(ProjectFileTest, ReportsTheSystemsTextForAMissingFile) {
    const Result<Project> read = read_project_file(dir_ / "absent.lumivane");
    ASSERT_FALSE(read);
    // The error is the system's own message for a missing file, not a text of the reader's.
    EXPECT_EQ(read.error(), "No such file or directory");
    // The text for a directory depends on the system (it cannot be opened, or has no file size).
    const Result<Project> directory = read_project_file(dir_);
    ASSERT_FALSE(directory);
    EXPECT_FALSE(directory.error().empty());
    EXPECT_EQ(directory.error().find('\n'), std::string::npos);
}

// A source with only its kind and name set; every other field keeps its ProjectSource default.
ProjectSource source_of(SourceChoice choice, std::string name) {
    ProjectSource source;
    source.choice = choice;
    source.name = std::move(name);
    return source;
}

// The source a show projects, each kind with what it keeps; a version 2 document ignores it as
// unknown keys always were, and a project without it is written as version 2.
TEST(ParseProject, KeepsTheProjectionSourceInVersion3) {
    const auto with_source = [](const std::string& version, const std::string& source) {
        return edited("\"version\": 2", "\"version\": " + version + ", \"source\": " + source);
    };
    ProjectSource image = source_of(SourceChoice::Image, "shows/night.png");
    ProjectSource display = source_of(SourceChoice::Display, "HDMI-1");
    display.capture_rate = 30;
    display.capture_cursor = false;
    ProjectSource window = source_of(SourceChoice::Window, "Slides \xe2\x80\x94 Deck");
    ProjectSource camera = source_of(SourceChoice::VideoInput, "usb-0000:00:14.0-1");
    // The rate is the fraction 30000 / 1001, matching the "rate" pair in the JSON; the controls
    // hold exposure in milliseconds, gain and white balance in kelvin.
    camera.mode = VideoInputMode{1280, 720, 30000, 1001, "MJPEG"};
    camera.controls = {12.5, 0.25, 5600};
    struct Case {
        const char* what;
        std::string document;
        // Empty when the document must fail, or when a version 2 document's source is skipped.
        std::optional<ProjectSource> expected;  // when it reads
        const char* expected_error = nullptr;
    };
    // Each kind keeps its own key: pattern, image, display, window or device. A display may add a
    // capture rate and cursor switch, and a video input a mode and controls. In version 2 the
    // source is skipped even with an unknown kind. Among the limits checked are a capture rate of
    // 1 to 240, a gain of 0 to 1 and a non-empty window title.
    const Case cases[] = {
        {"a pattern", with_source("3", R"({"kind": "pattern", "pattern": "White field"})"),
         source_of(SourceChoice::Pattern, "White field")},
        {"an image", with_source("3", R"({"kind": "image", "image": "shows/night.png"})"), image},
        {"a display with its capture settings",
         with_source("3", R"({"kind": "display", "display": "HDMI-1", "capture_rate": 30,
                             "capture_cursor": false})"),
         display},
        {"a window", with_source("3", R"({"kind": "window", "window": "Slides \u2014 Deck"})"),
         window},
        {"a video input with its mode and manual controls",
         with_source("3", R"({"kind": "video_input", "device": "usb-0000:00:14.0-1",
             "mode": {"width": 1280, "height": 720, "rate": [30000, 1001], "format": "MJPEG"},
             "controls": {"exposure_ms": 12.5, "gain": 0.25, "white_balance_kelvin": 5600}})"),
         camera},
        {"a source in version 2 is ignored", with_source("2", R"({"kind": "bent"})"), std::nullopt},
        {"a source that is not an object", with_source("3", "[1]"), std::nullopt,
         "\"source\" must be an object at line 2"},
        {"an unknown kind", with_source("3", R"({"kind": "bent", "image": "a.png"})"), std::nullopt,
         "the source's \"kind\" must be \"pattern\", \"image\", \"display\", \"window\" or "
         "\"video_input\" at line 2"},
        {"an image without its path", with_source("3", R"({"kind": "image", "window": "a"})"),
         std::nullopt, "the source's \"image\" is missing"},
        {"an empty window title", with_source("3", R"({"kind": "window", "window": ""})"),
         std::nullopt, "the source's \"window\" must be a non-empty text of at most 4096 bytes"},
        {"a capture rate of 0",
         with_source("3", R"({"kind": "display", "display": "a", "capture_rate": 0})"),
         std::nullopt, "the source's \"capture_rate\" must be an integer from 1 to 240"},
        {"a mode without its rate", with_source("3", R"({"kind": "video_input", "device": "a",
                             "mode": {"width": 1, "height": 1, "format": "YUYV"}})"),
         std::nullopt, "the source's \"mode\" must be an object with"},
        {"a gain beyond 1",
         with_source("3", R"({"kind": "video_input", "device": "a", "controls": {"gain": 2}})"),
         std::nullopt, "the source's \"gain\" must be a number from 0 to 1"},
        {"a duplicate key in the source",
         with_source("3", R"({"kind": "image", "image": "a", "image": "b"})"), std::nullopt,
         "duplicate key \"image\""},
    };
    for (const Case& c : cases) {
        const Result<Project> read = parse_project(c.document);
        const Result<Project> reference = parse_project_with_tree(c.document);
        ASSERT_EQ(read.ok(), reference.ok()) << c.what;
        if (c.expected_error) {
            ASSERT_FALSE(read) << c.what;
            EXPECT_NE(read.error().find(c.expected_error), std::string::npos)
                << c.what << ": " << read.error();
            EXPECT_EQ(read.error(), reference.error()) << c.what;
            continue;
        }
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(read.value().source, c.expected) << c.what;
        EXPECT_EQ(read.value(), reference.value()) << c.what;
        const std::string written = format_project(read.value());
        // A project with a source is written as version 3, one without a source as version 2.
        EXPECT_EQ(written.rfind(c.expected ? "{\n  \"version\": 3," : "{\n  \"version\": 2,", 0),
                  0u)
            << c.what;
        const Result<Project> again = parse_project(written);
        ASSERT_TRUE(again) << c.what << ": " << again.error();
        EXPECT_EQ(again.value(), read.value()) << c.what;
    }
}

TEST(ValidateProject, RefusesASourceOutOfItsLimits) {
    // Each change starts from a video input source named "cam" that validates, so the one changed
    // field alone makes validation fail. The limits checked are a non-empty UTF-8 name, a capture
    // rate up to 240, a white balance up to 20000 K and a mode with a format.
    const std::pair<const char*, void (*)(ProjectSource&)> cases[] = {
        {"an empty name", [](ProjectSource& s) { s.name.clear(); }},
        {"a name that is not UTF-8", [](ProjectSource& s) { s.name = "bad \xc3("; }},
        {"a capture rate of 241", [](ProjectSource& s) { s.capture_rate = 241; }},
        {"a white balance of 20001 K",
         [](ProjectSource& s) { s.controls.white_balance_kelvin = 20001; }},
        {"a mode without a format",
         [](ProjectSource& s) {
             s.mode = VideoInputMode{640, 480, 30, 1, ""};
         }},
    };
    for (const auto& [what, change] : cases) {
        Project project = new_project();
        project.source = source_of(SourceChoice::VideoInput, "cam");
        ASSERT_TRUE(validate_project(project)) << what;
        change(*project.source);
        const Status status = validate_project(project);
        ASSERT_FALSE(status) << what;
        EXPECT_EQ(status.error(), "Invalid projection source") << what;
    }
}

// An image below the project's folder is stored relative to it, so the folder can move as a whole;
// anything else keeps its absolute path.
TEST(SourcePaths, StoresImagesBelowTheProjectRelativeToIt) {
    struct Case {
        const char* image;
        const char* project;
        const char* stored;
    };
    // An image in the project's folder or below it is stored relative to that folder, after dot
    // segments collapse. A sibling folder, a parent folder or another drive tree keeps the
    // absolute path, non-ASCII names included.
    const Case cases[] = {
        {"/shows/gala/pictures/stage.png", "/shows/gala/gala.lumivane", "pictures/stage.png"},
        {"/shows/gala/stage.png", "/shows/gala/gala.lumivane", "stage.png"},
        {"/shows/gala/./pictures/../stage.png", "/shows/gala/gala.lumivane", "stage.png"},
        {"/shows/other/stage.png", "/shows/gala/gala.lumivane", "/shows/other/stage.png"},
        {"/shows/stage.png", "/shows/gala/gala.lumivane", "/shows/stage.png"},
        {"/media/usb/caf\xc3\xa9.png", "/shows/gala/gala.lumivane", "/media/usb/caf\xc3\xa9.png"},
    };
    // The texts are UTF-8 on every system (a narrow path on Windows would read the code page).
    const auto utf8_path = [](const char* text) {
        return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text)));
    };
    for (const Case& c : cases) {
        const std::string stored = stored_image_path(utf8_path(c.image), utf8_path(c.project));
        EXPECT_EQ(stored, c.stored) << c.image;
        // Resolving the stored text against the project must give back the image path, compared
        // after lexically_normal so dot segments do not matter.
        EXPECT_EQ(resolved_image_path(stored, utf8_path(c.project)).lexically_normal(),
                  utf8_path(c.image).lexically_normal())
            << c.image;
    }
    // A moved show folder still finds its picture.
    EXPECT_EQ(resolved_image_path("pictures/stage.png", "/backup/gala/gala.lumivane"),
              fs::path("/backup/gala/pictures/stage.png"));
}

}  // namespace
}  // namespace lumivane
