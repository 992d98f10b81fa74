// Remote requests against the fake desktop: they drive the same operations as the console (run
// states, project edits with undo and the unsaved marker), refused requests change nothing and get
// an error answer, the status query is answered, projects open only from the operator's folder, and
// the real server on loopback hands its requests to the frame.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_test_rig.h"
#include "project/project_file.h"

namespace lumivane {
namespace {

using testing_app::projector;
using testing_app::Rig;

// Every request in these tests claims to come from this endpoint, and a reply with no port named
// in the request is addressed back to it.
const net::Endpoint SENDER{"127.0.0.1", 50000};

RemoteRequest request(std::vector<osc::Message> messages) {
    // Wraps the messages as one packet from SENDER over UDP; the remaining fields are left at 0
    // and empty.
    return {{SENDER, RemoteTransport::Udp, 0}, std::move(messages), {}};
}

// Applies one packet and runs a frame, as the interface thread does when the server wakes it.
std::vector<RemoteReply> send(Rig& rig, std::vector<osc::Message> messages) {
    // apply_remote_request returns its replies at once, but the frame's draw requests only show
    // the change after run_frame, so tests that read rig.frame after send see the new state.
    auto replies = rig.app->apply_remote_request(request(std::move(messages)));
    rig.run_frame();
    return replies;
}

std::string error_of(const std::vector<RemoteReply>& replies) {
    // A reply counts as an error only when it is the sole reply and carries the error address; any
    // other shape yields a text that matches no expected error, so a comparison against it fails
    // with something readable.
    if (replies.size() != 1 || replies[0].message.address != ERROR_REPLY_ADDRESS)
        return "(no error reply)";
    // Argument 0 of an error reply echoes the refused address (checked below); argument 1 holds
    // the reason.
    return std::get<std::string>(replies[0].message.arguments.at(1));
}

struct TwoProjectors : ::testing::Test {
    TwoProjectors() {
        // Two projectors with ids 1 and 2 (vectors index 0 and 1), so "/lumivane/output/2"
        // addresses outputs[1].
        rig.app->project.outputs = {projector(1, "B"), projector(2, "C")};
        // Marking the project as saved makes unsaved() start false, so each test can see its own
        // edits turn it on and their undo turn it off.
        rig.app->saved_project = rig.app->project;
        rig.run_frame();
        steps_before = app.edit_history().undo_steps();  // the setup is a step of its own
    }
    Rig rig;
    // Declared after rig so that rig is constructed first; binding *rig.app in the other order
    // would read an unbuilt member.
    App& app = *rig.app;
    // The baseline that undo counts are compared against, so the setup's own step does not skew
    // them.
    std::size_t steps_before = 0;
};

TEST_F(TwoProjectors, RunStatesFollowRequestsAsTheyFollowTheConsole) {
    // A request that succeeds is answered with nothing.
    EXPECT_TRUE(send(rig, {{"/lumivane/outputs", {true}}}).empty());
    EXPECT_TRUE(app.run.outputs_active);
    // One frame request per projector once the outputs run.
    ASSERT_EQ(rig.frame.requests.size(), 2u);
    EXPECT_TRUE(rig.frame.requests[0].draw);

    // An int32 1 is accepted as a switch, the same as true.
    EXPECT_TRUE(send(rig, {{"/lumivane/blackout", {std::int32_t{1}}}}).empty());
    EXPECT_EQ(app.output_state(), OutputState::Blackout);
    // In blackout the frame request stays but carries no draw.
    EXPECT_FALSE(rig.frame.requests.at(0).draw);
    send(rig, {{"/lumivane/blackout", {false}}});
    EXPECT_TRUE(rig.frame.requests.at(0).draw);

    // A float 0.0 is read as "off" and turns correction off for the outputs, which drops warping
    // from the draw parameters.
    send(rig, {{"/lumivane/correction", {0.0f}}});
    EXPECT_FALSE(app.run.correction_on[0]);
    EXPECT_FALSE(rig.frame.requests.at(0).draw->params.warp);
    send(rig, {{"/lumivane/correction", {true}}});

    // Stopping the outputs leaves the frame with no requests at all.
    send(rig, {{"/lumivane/outputs", {false}}});
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_TRUE(rig.frame.requests.empty());
    // Six messages were applied: outputs on, blackout on and off, correction off and on, outputs
    // off.
    EXPECT_EQ(app.remote.applied_messages, 6u);
    // Run states are not project edits, so none of the six marks the project unsaved.
    EXPECT_FALSE(app.unsaved());
}

TEST_F(TwoProjectors, ProjectEditsAreUndoStepsAndMarkTheProjectUnsaved) {
    // edges[0] is the left fade; only outputs[1] changes, which the next check confirms for
    // outputs[0].
    send(rig, {{"/lumivane/output/2/fade/left", {0.25f}}});
    EXPECT_FLOAT_EQ(app.project.outputs[1].edges[0], 0.25f);
    EXPECT_FLOAT_EQ(app.project.outputs[0].edges[0], 0.0f);
    EXPECT_TRUE(app.unsaved());
    // Integers are numbers too; a pattern reaches every output.
    send(rig, {{"/lumivane/output/*/curve", {std::int32_t{2}}}});
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 2.0f);
    EXPECT_FLOAT_EQ(app.project.outputs[1].curve, 2.0f);
    // 0.02 is sent as a double and stored as a float; the three messages share one packet and so
    // one undo step.
    send(rig, {{"/lumivane/output/1/black_lift", {0.02}},
               {"/lumivane/output/1/crop", {0.1f, 0.2f, 0.5f, 0.5f}},
               {"/lumivane/output/1/enabled", {false}}});
    EXPECT_FLOAT_EQ(app.project.outputs[0].black_lift[0], 0.02f);
    EXPECT_EQ(app.project.outputs[0].crop, (std::array<float, 4>{0.1f, 0.2f, 0.5f, 0.5f}));
    EXPECT_FALSE(app.project.outputs[0].enabled);

    // The bundle was one step, the curve another, the fade a third.
    EXPECT_EQ(app.edit_history().undo_steps(), steps_before + 3);
    // One undo reverts the whole bundle (enabled, black lift, crop) while the curve, a separate
    // step, stays at 2.
    send(rig, {{"/lumivane/undo", {}}});
    EXPECT_TRUE(app.project.outputs[0].enabled);
    EXPECT_FLOAT_EQ(app.project.outputs[0].black_lift[0], 0.0f);
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 2.0f);
    send(rig, {{"/lumivane/undo", {}}});
    send(rig, {{"/lumivane/undo", {}}});
    // After undoing all three steps the project matches the saved one again, so unsaved() turns
    // false without a save.
    EXPECT_FALSE(app.unsaved());
    EXPECT_EQ(app.edit_history().undo_steps(), steps_before);
    // Redo after three undos reapplies the oldest undone step, the fade on projector 2.
    send(rig, {{"/lumivane/redo", {}}});
    EXPECT_FLOAT_EQ(app.project.outputs[1].edges[0], 0.25f);
}

TEST_F(TwoProjectors, RefusedRequestsChangeNothingAndAreAnswered) {
    struct Case {
        osc::Message message;
        const char* error;
    };
    // Each refused message paired with its exact reason text; the crop case fails because 0.6 +
    // 0.5 reaches 1.1, past the right edge of the source.
    const std::vector<Case> cases = {
        {{"/lumivane/nothing", {}}, "No such address."},
        {{"/other/outputs", {true}}, "No such address."},
        {{"/lumivane/output/9/curve", {1.0f}}, "No such address."},
        {{"/lumivane/output/x/curve", {1.0f}}, "No such address."},
        {{"/lumivane/output/1/curve", {9.0f}}, "9 is outside 0.25 to 4."},
        {{"/lumivane/output/1/curve", {std::string("2")}}, "Expects a number."},
        {{"/lumivane/output/1/fade/top", {}}, "Expects one number."},
        {{"/lumivane/output/1/fade/top", {std::numeric_limits<float>::quiet_NaN()}},
         "Expects a number."},
        {{"/lumivane/output/1/crop", {0.6f, 0.0f, 0.5f, 0.5f}},
         "The crop reaches past the source."},
        {{"/lumivane/outputs", {std::string("on")}}, "Expects one switch: T, F or a number."},
        {{"/lumivane/pattern", {1.5f}}, "Expects a whole pattern number."},
        {{"/lumivane/source", {std::string("Webcam")}}, "Expects a source kind name or number."},
        {{"/lumivane/save", {std::int32_t{1}}}, "Takes no arguments."},
        {{"/lumivane/save", {}}, "The project has no file yet; save it once from the console."},
        {{"/lumivane/blackout", {true}}, "The outputs are not running."},
        {{"/lumivane/open", {std::string("show.lumivane")}},
         "Opening projects remotely is off: no project folder was named for it."},
        {{"/lumivane/canvas", {std::int32_t{1920}}},
         "Expects two whole numbers: width, height (0 0 for the source's own size)."},
        {{"/lumivane/canvas", {1920.5f, std::int32_t{1080}}},
         "Expects two whole numbers: width, height (0 0 for the source's own size)."},
        {{"/lumivane/canvas", {std::int32_t{20000}, std::int32_t{1080}}},
         "20000 is outside 1 to 16384."},
        {{"/lumivane/canvas", {std::int32_t{1920}, std::int32_t{0}}}, "0 is outside 1 to 16384."},
        {{"/lumivane/fit", {std::string("zoom")}}, "Expects a fit mode name or number."},
        {{"/lumivane/fit", {std::int32_t{3}}}, "Expects a fit mode name or number."},
        {{"/lumivane/output/1/overlap/right/linked", {true}},
         "Projector 1 overlaps no enabled projector on its right."},
        {{"/lumivane/output/2/overlap/bottom/width", {0.1f}},
         "Projector 2 overlaps no enabled projector below it."},
        {{"/lumivane/output/1/overlap/right/width", {0.0f}}, "The overlap width must be above 0."},
    };
    // Snapshot compared after every refusal to prove that nothing changed.
    const Project before = app.project;
    for (const Case& c : cases) {
        SCOPED_TRACE(describe_message(c.message));
        const auto replies = send(rig, {c.message});
        // Checked before the ASSERT below so a wrong reply shape still reports which message and
        // text were involved.
        EXPECT_EQ(error_of(replies), c.error);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(std::get<std::string>(replies[0].message.arguments[0]), c.message.address);
        // With no port named, the error goes back to the sender.
        EXPECT_EQ(replies[0].to.endpoint, SENDER);
        EXPECT_EQ(app.project, before);
        // The outputs stay off throughout, which is why the blackout case is refused as "not
        // running".
        EXPECT_FALSE(app.run.outputs_active);
        // The remote log records the reason of the latest request.
        EXPECT_EQ(app.remote.recent.back().error, c.error);
    }
    // One bad message keeps its whole bundle from being applied.
    const auto replies =
        send(rig, {{"/lumivane/output/1/curve", {2.0f}}, {"/lumivane/output/2/curve", {-1.0f}}});
    EXPECT_EQ(error_of(replies), "-1 is outside 0.25 to 4.");
    EXPECT_EQ(app.project, before);
    EXPECT_EQ(app.edit_history().undo_steps(), steps_before);
    // Over twenty requests were sent by now, yet the log stays within its limit.
    EXPECT_LE(app.remote.recent.size(), REMOTE_LOG_LIMIT);
}

// A fresh rig has no edit history, so both undo and redo are refused without running a frame.
TEST(RemoteUndo, NothingToUndoIsAnswered) {
    Rig rig;
    EXPECT_EQ(error_of(rig.app->apply_remote_request(request({{"/lumivane/undo", {}}}))),
              "Nothing to undo.");
    EXPECT_EQ(error_of(rig.app->apply_remote_request(request({{"/lumivane/redo", {}}}))),
              "Nothing to redo.");
}

TEST_F(TwoProjectors, StatusIsAnsweredToTheSenderOrTheNamedPort) {
    // Starting the outputs and editing the curve makes the status show both an active state and an
    // unsaved project.
    send(rig, {{"/lumivane/outputs", {true}}, {"/lumivane/output/1/curve", {2.0f}}});
    auto replies = send(rig, {{"/lumivane/status", {}}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].to.endpoint, SENDER);
    // Fields in order: state text, project name ("Untitled" with no file), unsaved flag, outputs
    // running, projector count, and a text field left empty here.
    const osc::Message expected{"/lumivane/status",
                                {std::string("OUTPUTS ACTIVE"), std::string("Untitled"), true, true,
                                 std::int32_t{2}, std::string("")}};
    EXPECT_EQ(replies[0].message, expected);
    // An int argument names a reply port on the sender's host, here 7001 on 127.0.0.1.
    replies = send(rig, {{"/lumivane/status", {std::int32_t{7001}}}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].to.endpoint, (net::Endpoint{"127.0.0.1", 7001}));
}

TEST_F(TwoProjectors, SourceAndPatternByNameOrNumber) {
    // Pattern 1 is the white field while the source is the calibration image.
    send(rig, {{"/lumivane/pattern", {std::int32_t{1}}}});
    EXPECT_EQ(app.sources.calibration_label, "White field");
    send(rig, {{"/lumivane/source", {std::string("desktop_capture")}}});
    EXPECT_EQ(app.sources.source_kind, SourceKind::DesktopCapture);
    // Patterns are refused once the source is no longer the calibration image.
    EXPECT_EQ(error_of(send(rig, {{"/lumivane/pattern", {std::int32_t{0}}}})),
              "The source is not the calibration image.");
    // The number 0 selects the same source kind as its name would.
    send(rig, {{"/lumivane/source", {std::int32_t{0}}}});
    EXPECT_EQ(app.sources.source_kind, SourceKind::CalibrationImage);
}

// Projector 1 cuts 0.2 ... 0.7 of the canvas, projector 2 0.6 ... 1: 0.1 of overlap.
struct OverlappingProjectors : TwoProjectors {
    OverlappingProjectors() {
        // Crop is {x, y, width, height}: projector 1 ends at 0.2 + 0.5 = 0.7, and projector 2
        // starts at 0.6.
        app.project.outputs[0].crop = {0.2f, 0.0f, 0.5f, 1.0f};
        app.project.outputs[1].crop = {0.6f, 0.0f, 0.4f, 1.0f};
        // Saved again so the new crops are not unsaved edits and the step count starts after them.
        app.saved_project = app.project;
        rig.run_frame();
        steps_before = app.edit_history().undo_steps();
    }
    const RemoteNode* node(const std::string& path) {
        // The list is rebuilt on every call and the pointer points into this member, so it stays
        // valid only until the next node() call; that is why nodes is a member rather than a
        // local.
        nodes = app.remote_nodes();
        const auto found = std::find_if(nodes.begin(), nodes.end(),
                                        [&](const RemoteNode& n) { return n.path == path; });
        return found == nodes.end() ? nullptr : &*found;
    }
    std::vector<RemoteNode> nodes;
};

TEST_F(OverlappingProjectors, CanvasAndFitModeFollowRequestsAndDiscoveryShowsThem) {
    // Both messages come in one packet, so they form a single undo step.
    send(rig, {{"/lumivane/canvas", {std::int32_t{2304}, std::int32_t{720}}},
               {"/lumivane/fit", {std::string("fill_and_crop")}}});
    EXPECT_EQ(app.project.layout.canvas, (ContentCanvas{2304, 720}));
    EXPECT_EQ(app.project.layout.fit, FitMode::FillAndCrop);
    EXPECT_EQ(app.edit_history().undo_steps(), steps_before + 1);
    ASSERT_TRUE(node("/lumivane/canvas"));
    EXPECT_EQ(node("/lumivane/canvas")->value,
              (std::vector<osc::Argument>{std::int32_t{2304}, std::int32_t{720}}));
    // Discovery shows the fit mode by its display name, not by the name used in the request.
    EXPECT_EQ(node("/lumivane/fit")->value,
              std::vector<osc::Argument>{std::string("Fill and crop")});
    EXPECT_EQ(node("/lumivane/fit")->choices.size(), 3u);

    // Whole-valued floats are accepted for the canvas, and 0 0 clears it back to the source's own
    // size.
    send(rig, {{"/lumivane/fit", {std::int32_t{1}}}, {"/lumivane/canvas", {0.0f, 0.0f}}});
    EXPECT_EQ(app.project.layout.fit, FitMode::FitInside);
    EXPECT_FALSE(app.project.layout.canvas) << "0 0: the source's own size";
    EXPECT_EQ(node("/lumivane/canvas")->value,
              (std::vector<osc::Argument>{std::int32_t{0}, std::int32_t{0}}));
    // One undo reverts the whole second bundle, bringing back the 2304 by 720 canvas.
    send(rig, {{"/lumivane/undo", {}}});
    EXPECT_EQ(app.project.layout.canvas, (ContentCanvas{2304, 720}));
}

TEST_F(OverlappingProjectors, LinkingAndTheLinkedWidthKeepBothSidesInOneUndoStep) {
    const auto fades = [&] {
        // The facing edges: projector 1's right fade (edges[1]) and projector 2's left fade
        // (edges[0]).
        return std::array<float, 2>{app.project.outputs[0].edges[1],
                                    app.project.outputs[1].edges[0]};
    };
    EXPECT_EQ(node("/lumivane/output/1/overlap/right/linked")->value,
              std::vector<osc::Argument>{false});
    ASSERT_EQ(node("/lumivane/output/1/overlap/right/width")->value.size(), 1u);
    // Unlinked, the width is still read from the crops: 0.7 − 0.6 = 0.1.
    EXPECT_NEAR(std::get<float>(node("/lumivane/output/1/overlap/right/width")->value[0]), 0.1f,
                1e-6f);
    EXPECT_TRUE(node("/lumivane/output/2/overlap/right/width")->value.empty())
        << "projector 2 begins no overlap";

    send(rig, {{"/lumivane/output/1/overlap/right/linked", {true}}});
    // Linking records the pair (1, 2) and sets each facing fade to overlap width over that
    // projector's crop width: 0.1 / 0.5 = 0.2 and 0.1 / 0.4 = 0.25.
    EXPECT_EQ(app.project.layout.links, (std::vector<OverlapLink>{{1, 2, false}}));
    EXPECT_NEAR(fades()[0], 0.1f / 0.5f, 1e-5f);
    EXPECT_NEAR(fades()[1], 0.1f / 0.4f, 1e-5f);

    // The width moves both facing crop edges about the overlap's middle (0.65).
    send(rig, {{"/lumivane/output/1/overlap/right/width", {0.2f}}});
    // Width 0.2 about 0.65 spans 0.55 to 0.75, so projector 1's width becomes 0.75 − 0.2 = 0.55
    // and projector 2 runs from 0.55 with width 0.45; the fades become 0.2/0.55 and 0.2/0.45.
    EXPECT_NEAR(app.project.outputs[0].crop[2], 0.55f, 1e-5f);
    EXPECT_NEAR(app.project.outputs[1].crop[0], 0.55f, 1e-5f);
    EXPECT_NEAR(app.project.outputs[1].crop[2], 0.45f, 1e-5f);
    EXPECT_NEAR(fades()[0], 0.2f / 0.55f, 1e-5f);
    EXPECT_NEAR(fades()[1], 0.2f / 0.45f, 1e-5f);

    // A curve set on one side is the other's too, in the same step.
    send(rig, {{"/lumivane/output/2/curve", {2.0f}}});
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 2.0f);
    // Three steps so far: link, width and curve.
    EXPECT_EQ(app.edit_history().undo_steps(), steps_before + 3);
    send(rig, {{"/lumivane/undo", {}}});
    EXPECT_FLOAT_EQ(app.project.outputs[0].curve, 1.0f);
    EXPECT_FLOAT_EQ(app.project.outputs[1].curve, 1.0f);
    // Undoing the width restores both crops and the fades that follow from them.
    send(rig, {{"/lumivane/undo", {}}});
    EXPECT_NEAR(fades()[0], 0.1f / 0.5f, 1e-5f);
    EXPECT_NEAR(app.project.outputs[1].crop[0], 0.6f, 1e-6f);

    send(rig, {{"/lumivane/output/1/overlap/right/linked", {false}}});
    EXPECT_TRUE(app.project.layout.links.empty());
}

TEST_F(OverlappingProjectors, AWidthTheCropsCannotTakeIsRefused) {
    // At 0.75 about the middle 0.65 the overlap would run to 1.025, past the source's right edge.
    for (const auto& [width, error] : std::vector<std::pair<float, std::string>>{
             {0.75f, "The overlap would reach past the source."},
             {0.69f, "The overlap would cover a whole crop."}}) {
        SCOPED_TRACE(width);
        const Project before = app.project;
        EXPECT_EQ(error_of(send(rig, {{"/lumivane/output/1/overlap/right/width", {width}}})),
                  error);
        EXPECT_EQ(app.project, before);
    }
}

struct ProjectFolder : TwoProjectors {
    ProjectFolder() {
        // Builds a project file inside the folder and a second one just beside it, both holding a
        // first output named "Stored", then names the folder so that open is allowed.
        std::filesystem::create_directories(folder / "shows");
        Project stored = new_project();
        stored.outputs.front().name = "Stored";
        std::ofstream(folder / "shows" / "next.lumivane") << format_project(stored);
        std::ofstream(folder.parent_path() / (folder.filename().string() + "-outside.lumivane"))
            << format_project(stored);
        RemoteOptions options;
        options.project_folder = folder;
        app.configure_remote(options);
    }
    ~ProjectFolder() override {
        // Removes both files, including the one outside the folder, which remove_all on the folder
        // would not reach.
        std::filesystem::remove_all(folder);
        std::filesystem::remove(folder.parent_path() /
                                (folder.filename().string() + "-outside.lumivane"));
    }
    // Using the process id in the name keeps concurrent test processes from sharing a folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumivane-remote-" + std::to_string(getpid()));
};

TEST_F(ProjectFolder, OpensOnlyInsideTheNamedFolderAndNeverOverUnsavedChanges) {
    // A relative path that climbs out of the folder to reach the file beside it.
    const std::string outside = "../" + folder.filename().string() + "-outside.lumivane";
    // A relative escape, an absolute path to the same file, a path that climbs out through
    // "shows", and the empty path: all are refused with the same reason.
    for (const std::string& path :
         {outside,
          (folder.parent_path() / (folder.filename().string() + "-outside.lumivane")).string(),
          std::string("shows/../../x.lumivane"), std::string("")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_of(send(rig, {{"/lumivane/open", {path}}})),
                  "The path lies outside the remote project folder.");
        EXPECT_EQ(app.project.outputs.size(), 2u);
    }
    // The curve edit leaves unsaved changes, which blocks opening.
    send(rig, {{"/lumivane/output/1/curve", {2.0f}}});
    EXPECT_EQ(error_of(send(rig, {{"/lumivane/open", {std::string("shows/next.lumivane")}}})),
              "The project has unsaved changes.");
    // Undoing the edit returns the project to its saved state, so the open goes ahead.
    send(rig, {{"/lumivane/undo", {}}});
    EXPECT_TRUE(send(rig, {{"/lumivane/open", {std::string("shows/next.lumivane")}}}).empty());
    EXPECT_EQ(app.project.outputs.front().name, "Stored");
    EXPECT_EQ(app.project_name(), "next.lumivane");
    // rfind with position 0 is a starts-with test; the text after this prefix is not fixed.
    EXPECT_EQ(error_of(send(rig, {{"/lumivane/open", {std::string("shows/missing.lumivane")}}}))
                  .rfind("Could not open project.", 0),
              0u);
}

TEST(RemoteControlServer, RequestsFromTheNetworkArriveInTheNextFrame) {
    Rig rig;
    RemoteOptions options;
    options.enabled = true;
    // Port 0 lets the system pick a free port, which remote.port then reports.
    options.settings.port = 0;
    rig.app->configure_remote(options);
    ASSERT_TRUE(rig.app->remote.running) << rig.app->remote.error.value_or("");
    EXPECT_EQ(remote_status_line(rig.app->remote).rfind("Remote control on 127.0.0.1:", 0), 0u);

    // Held for the rest of the test, around the socket calls below.
    net::NetworkLibrary library;
    auto client = net::bind_udp({"127.0.0.1", 0});
    ASSERT_TRUE(client);
    // One bundle holding a state change and a status query, so both the frame and the reply path
    // get exercised.
    const osc::Packet packet{osc::Bundle{osc::IMMEDIATELY,
                                         {osc::Packet{osc::Message{"/lumivane/outputs", {true}}},
                                          osc::Packet{osc::Message{"/lumivane/status", {}}}}}};
    ASSERT_TRUE(net::send_datagram(client.value(), osc::encode(packet),
                                   {"127.0.0.1", rig.app->remote.port}));
    // A single deadline bounds both waits below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server thread raises the host's wake count when a packet arrives; the request is applied
    // only in the frame that follows.
    while (*rig.host.wakes == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.run_frame();
    EXPECT_TRUE(rig.app->run.outputs_active);
    EXPECT_NE(remote_status_line(rig.app->remote).find("last sender 127.0.0.1:"),
              std::string::npos);

    std::vector<std::uint8_t> buffer(osc::MAX_PACKET_BYTES);
    std::optional<net::Datagram> answer;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        const net::SocketHandle socket = client.value();
        (void)net::wait_readable(std::span(&socket, 1), 50);
        answer = net::receive_datagram(socket, buffer);
    }
    ASSERT_TRUE(answer);
    // Only the bytes actually received are decoded, not the whole buffer.
    const auto status = osc::decode(std::span(buffer).first(answer->size));
    ASSERT_TRUE(status);
    EXPECT_EQ(std::get<osc::Message>(status.value().content).arguments.at(0),
              osc::Argument{std::string("OUTPUTS ACTIVE")});
    net::close_socket(client.value());

    // Empty options turn the server off.
    rig.app->configure_remote({});
    EXPECT_FALSE(rig.app->remote.running);
}

}  // namespace
}  // namespace lumivane
