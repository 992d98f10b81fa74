// The real program on a private two-display desktop, started with --osc-port and driven only by
// independent clients: liblo's oscsend sends every request, oscdump reads the status answers,
// curl reads discovery. What the operator would see is read back from the projector's display:
// the output window, blackout, and a fade width against the per-pixel oracle.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_desktop.h"
#include "editor/editor.h"
#include "program_process.h"
#include "remote/osc.h"
#include "remote/socket.h"
#include "render/pixel_math.h"
#include "screen_grab.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_app::Program;
using testing_app::Screenshot;
using Rgb = std::array<int, 3>;

// The projector display sits right of the 1920-wide main display, matching the desktop laid out in
// the fixture.
constexpr int PROJECTOR_LEFT = 1920;
constexpr int PROJECTOR_WIDTH = 1280;
constexpr int PROJECTOR_HEIGHT = 720;
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BLACK{0, 0, 0};

// What a command prints on its standard output; nothing when it failed.
std::optional<std::string> output_of(const std::string& command) {
    // The timeout stops hung commands and stderr is dropped; any non-zero exit, a timeout
    // included, discards whatever output was read.
    FILE* pipe = popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    // Reads until fread returns 0 at end of stream.
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    return pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

// True only when oscsend exits 0 within 10 seconds; its output is discarded.
bool oscsend(std::uint16_t port, const std::string& arguments) {
    return std::system(("timeout 10 oscsend 127.0.0.1 " + std::to_string(port) + " " + arguments +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
}

// A UDP port that is free now, with the next one free for TCP as discovery needs.
std::uint16_t free_port_pair() {
    // Lets the system pick a UDP port, frees it, then checks that the next port can be listened on
    // over TCP; gives up after 20 tries and returns 0, which callers assert against.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto udp = net::bind_udp({"127.0.0.1", 0});
        if (!udp)
            continue;
        const std::uint16_t port = net::local_port(udp.value());
        net::close_socket(udp.value());
        // Port 65535 has no next port.
        if (port >= 65535)
            continue;
        auto next = net::listen_tcp({"127.0.0.1", static_cast<std::uint16_t>(port + 1)});
        if (!next)
            continue;
        net::close_socket(next.value());
        return port;
    }
    return 0;
}

// oscdump in the background, listening on a port of its own; its lines are read from a file.
class OscDump {
  public:
    OscDump()
        : file_(std::filesystem::temp_directory_path() /
                ("lumivane-oscdump-" + std::to_string(getpid()) + ".txt")) {
        // Chosen before fork so that the child's command line and port() agree.
        port_ = free_port_pair();
        pid_ = fork();
        if (pid_ == 0) {
            // The child redirects stdout to the file before exec, so everything oscdump prints
            // lands there.
            std::freopen(file_.c_str(), "w", stdout);
            execlp("oscdump", "oscdump", "-L", std::to_string(port_).c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when exec fails; _exit skips flushing the stdio buffers copied from the
            // parent.
            _exit(127);
        }
    }
    ~OscDump() {
        if (pid_ > 0) {
            // SIGKILL then waitpid, which reaps the child.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove(file_);
    }
    std::uint16_t port() const { return port_; }

    // How many lines for `address` have come so far.
    std::size_t count(const std::string& address) const {
        // The whole file is reread on each call because oscdump keeps appending to it.
        std::ifstream in(file_);
        std::size_t seen = 0;
        for (std::string line; std::getline(in, line);)
            seen += line.find(" " + address + " ") != std::string::npos ? 1 : 0;
        return seen;
    }

    // The arguments of the first line for `address` after the first `skip` such lines, as oscdump
    // prints them (`TIME ADDRESS TYPES ARGUMENTS`); nothing when none came within `patience`.
    std::optional<std::string> line_for(const std::string& address, std::size_t skip,
                                        std::chrono::milliseconds patience = 10s) const {
        // do-while reads the file at least once even when patience is zero, then polls every 50
        // ms.
        const auto deadline = Clock::now() + patience;
        do {
            std::ifstream in(file_);
            std::size_t seen = 0;
            for (std::string line; std::getline(in, line);) {
                const auto at = line.find(" " + address + " ");
                // Returns the (skip+1)-th match; callers pass the count taken before sending, so
                // only a new answer is returned.
                if (at != std::string::npos && seen++ == skip)
                    return line.substr(at + address.size() + 2);
            }
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

  private:
    std::filesystem::path file_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The status answer as oscdump prints it: `ssTTis "STATE" "NAME" #T #T 1 "TEXT"`.
struct StatusAnswer {
    std::string state;
    std::string project;
    bool unsaved = false;
    bool outputs = false;
    int projectors = 0;
};

std::optional<StatusAnswer> parse_status(const std::string& line) {
    std::istringstream in(line);
    std::string types;
    in >> types;
    // Expects six type letters: two strings, two booleans, an int and a string, as in "ssTTis".
    if (types.size() != 6 || types.substr(0, 2) != "ss" || types.substr(4) != "is")
        return std::nullopt;
    // Reads one double-quoted string, up to the next quote.
    const auto quoted = [&](std::string& into) {
        in >> std::ws;
        if (in.get() != '"')
            return false;
        return static_cast<bool>(std::getline(in, into, '"'));
    };
    StatusAnswer status;
    std::string unsaved, outputs;
    // Booleans print as #T or #F; the trailing text argument is not read.
    if (!quoted(status.state) || !quoted(status.project) || !(in >> unsaved >> outputs) ||
        !(in >> status.projectors))
        return std::nullopt;
    status.unsaved = unsaved == "#T";
    status.outputs = outputs == "#T";
    return status;
}

json discovery(std::uint16_t port, const std::string& path) {
    // Discovery is served over HTTP on the port after the OSC one; curl -f fails on an HTTP error,
    // so no body comes back.
    const auto body =
        output_of("curl -sf 'http://127.0.0.1:" + std::to_string(port + 1) + path + "'");
    // Parsing without exceptions gives a discarded value on bad JSON and an absent body gives
    // null, so callers' is_object() checks catch both.
    return body ? json::parse(*body, nullptr, false) : json();
}

// The node at an OSC address in discovery's tree; null when it is not there.
json node_at(const json& root, const std::string& address) {
    const json* node = &root;
    // Drops the leading slash, then follows CONTENTS one segment at a time: "/lumivane/output"
    // walks "lumivane", then "output".
    std::stringstream parts(address.substr(1));
    for (std::string part; std::getline(parts, part, '/');) {
        if (!node->contains("CONTENTS") || !(*node)["CONTENTS"].contains(part))
            return nullptr;
        node = &(*node)["CONTENTS"][part];
    }
    return *node;
}

std::string output_window(std::uint64_t id, pid_t pid) {
    // The parentheses are escaped because xdotool's --name takes a regular expression, which
    // window_shown anchors with ^ and $.
    return "Lumivane Output " + std::to_string(id) + " \\(" + std::to_string(pid) + "\\)";
}

bool window_shown(const std::string& title) {
    return std::system(
               ("timeout 10 xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1")
                   .c_str()) == 0;
}

// The projector's picture once `wanted` holds for it, or the last one grabbed.
std::optional<Screenshot> projector_once(const std::function<bool(const Screenshot&)>& wanted,
                                         std::chrono::milliseconds patience = 8s) {
    // Grabs the projector's display every 100 ms; on timeout it still returns the last picture so
    // the caller can save and report it.
    const auto deadline = Clock::now() + patience;
    std::optional<Screenshot> shot;
    do {
        shot = testing_app::grab_screen(PROJECTOR_LEFT, 0, PROJECTOR_WIDTH, PROJECTOR_HEIGHT);
        if (shot && wanted(*shot))
            return shot;
        std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return shot;
}

// Whether every pixel of a coarse grid over the picture is `colour`.
bool all_of_grid(const Screenshot& shot, Rgb colour) {
    // Samples from 5 in steps of 71: on 1280 by 720 that is 18 columns by 11 rows, 198 pixels.
    for (int y = 5; y < shot.height; y += 71)
        for (int x = 5; x < shot.width; x += 71)
            if (shot.at(x, y) != colour)
                return false;
    return true;
}

bool near(Rgb a, Rgb b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance)
            return false;
    return true;
}

// The left fade across the middle row against the per-pixel oracle; empty when all agree.
std::string fade_mismatches(const Screenshot& shot, const Settings& settings) {
    std::string mismatches;
    // Compares the middle row's left half every 7th pixel; u and v are pixel centres in 0..1, and
    // the expected level is the shaded red channel rounded to 0..255, within a tolerance of 3.
    const int y = shot.height / 2;
    for (int x = 0; x < shot.width / 2; x += 7) {
        const float u = (x + 0.5f) / shot.width;
        const float v = (y + 0.5f) / shot.height;
        const LinearRgb c = shade(settings, {u, v}, LinearRgba{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f);
        const int expected = static_cast<int>(std::lround(c.r * 255));
        if (!near(shot.at(x, y), {expected, expected, expected}, 3))
            mismatches += " x=" + std::to_string(x) + ": " + std::to_string(shot.at(x, y)[0]) +
                          " not " + std::to_string(expected);
    }
    return mismatches;
}

// The answer our own socket gets for the raw bytes oscsend writes for `arguments`.
std::optional<osc::Message> answer_to(std::uint16_t port, const std::string& arguments) {
    // "oscsend -" writes the packet to stdout; sending it from our own socket makes that socket
    // the sender, so the error reply comes back to it.
    const auto bytes = output_of("oscsend - " + arguments);
    if (!bytes)
        return std::nullopt;
    auto socket = net::bind_udp({"127.0.0.1", 0});
    if (!socket)
        return std::nullopt;
    const net::SocketHandle s = socket.value();
    std::optional<osc::Message> answer;
    if (net::send_datagram(
            s, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
            {"127.0.0.1", port})) {
        std::vector<std::uint8_t> buffer(osc::MAX_PACKET_BYTES);
        const auto deadline = Clock::now() + 5s;
        while (!answer && Clock::now() < deadline) {
            (void)net::wait_readable(std::span(&s, 1), 50);
            if (const auto got = net::receive_datagram(s, buffer))
                if (auto packet = osc::decode(std::span(buffer).first(got->size)))
                    answer = osc::messages_of(packet.value()).at(0);
        }
    }
    net::close_socket(s);
    return answer;
}

class RemoteEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips the test when the test desktop did not start.
        LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop.started(), "the test desktop did not start");
    }
    // A 1920x1080 main display at the origin and the 1280x720 projector display to its right.
    testing::TestDesktop desktop{{"1920x1080+0+0*", "1280x720+1920+0"}};
    net::NetworkLibrary library;
};

TEST_F(RemoteEndToEnd, IndependentClientsDriveTheRunningProgram) {
    // The OSC port, which needs the next port free for discovery.
    const std::uint16_t port = free_port_pair();
    ASSERT_NE(port, 0);
    OscDump dump;
    ASSERT_NE(dump.port(), 0);
    Program program({"--osc-port", std::to_string(port)});

    // The status goes to the port the request names; oscdump prints it.
    const std::string status_request = "/lumivane/status i " + std::to_string(dump.port());
    const auto status_now = [&](std::chrono::milliseconds patience) -> std::optional<StatusAnswer> {
        // Counts the existing status lines first so that only an answer to this request is
        // accepted.
        const std::size_t before = dump.count("/lumivane/status");
        if (!oscsend(port, status_request))
            return std::nullopt;
        const auto line = dump.line_for("/lumivane/status", before, patience);
        return line ? parse_status(*line) : std::nullopt;
    };
    // The program answers once it runs.
    std::optional<StatusAnswer> before;
    // Retries for up to 30 seconds, one second per try, while the program starts.
    for (const auto deadline = Clock::now() + 30s; !before && Clock::now() < deadline;)
        before = status_now(1s);
    ASSERT_TRUE(before) << "no status answer";
    EXPECT_FALSE(before->outputs);
    EXPECT_FALSE(before->unsaved);
    ASSERT_EQ(before->projectors, 1);
    std::this_thread::sleep_for(500ms);  // answers to the requests sent while it started

    // Discovery names the projector's id; everything below addresses it from there.
    const json tree = discovery(port, "/");
    ASSERT_TRUE(tree.is_object()) << "discovery did not answer";
    const json outputs = node_at(tree, "/lumivane/output");
    // Exactly one projector under output; its key is the projector id used in every address below.
    ASSERT_TRUE(outputs.is_object() && outputs["CONTENTS"].size() == 1) << tree.dump(1);
    const std::string id = outputs["CONTENTS"].begin().key();
    const std::string projector = "/lumivane/output/" + id;
    const std::string window = output_window(std::stoull(id), program.pid());
    const json host = discovery(port, "/?HOST_INFO");
    // HOST_INFO reports the OSC port and transport, as OSCQuery defines.
    EXPECT_EQ(host["OSC_PORT"], port);
    EXPECT_EQ(host["OSC_TRANSPORT"], "UDP");

    // The oracle's settings for the fade step: left fade 0.25 as sent, the curve read from
    // discovery, sRGB encoding on.
    Settings faded;
    faded.edges = {0.25f, 0.0f, 0.0f, 0.0f};
    faded.curve = node_at(tree, projector + "/curve")["VALUE"][0].get<float>();
    faded.encode_srgb = 1.0f;

    struct Step {
        const char* what;     // also the name of its picture
        std::string request;  // oscsend's arguments after the port
        std::function<bool(const Screenshot&)> picture;
        bool window;  // the projector's output window shown after the step
    };
    // The order matters: the white pattern comes first so the started outputs show white, blackout
    // turns it black, and the fade comes last against a white field; the first step has no picture
    // and no window because the outputs are still off.
    const std::vector<Step> steps{
        {"white_field", "/lumivane/pattern i 1", nullptr, false},
        {"outputs_started", "/lumivane/outputs T",
         [](const Screenshot& s) { return all_of_grid(s, WHITE); }, true},
        {"blackout_on", "/lumivane/blackout T",
         [](const Screenshot& s) { return all_of_grid(s, BLACK); }, true},
        {"blackout_off", "/lumivane/blackout i 0",
         [](const Screenshot& s) { return all_of_grid(s, WHITE); }, true},
        {"left_fade_a_quarter_wide", projector + "/fade/left f 0.25",
         [&](const Screenshot& s) { return fade_mismatches(s, faded).empty(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(oscsend(port, step.request));
        if (step.picture) {
            const auto shot = projector_once(step.picture);
            ASSERT_TRUE(shot);
            testing_app::save_png(*shot, LUMIVANE_SCREENSHOT_DIR,
                                  "remote_" + std::string(step.what));
            // Failure output always includes the fade comparison, useful only for the fade step.
            EXPECT_TRUE(step.picture(*shot)) << fade_mismatches(*shot, faded);
        }
        EXPECT_EQ(window_shown(window), step.window);
    }

    // The status and discovery follow: outputs running, the fade an unsaved edit.
    const auto after = status_now(10s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, "OUTPUTS ACTIVE");
    EXPECT_TRUE(after->outputs);
    // The fade edit marks the project unsaved.
    EXPECT_TRUE(after->unsaved);

    // Bad requests are answered to the sender and change nothing.
    struct Bad {
        std::string request;
        std::string reason;
    };
    // Reasons are matched as substrings of the error text.
    const std::vector<Bad> bad{
        {projector + "/curve f 9", "outside"},
        {"/lumivane/blackout s yes", "Expects one switch"},
        {"/lumivane/nothing", "No such address."},
        {"/lumivane/output/999999/enabled T", "No such address."},
        {"/lumivane/canvas ii 20000 720", "20000 is outside 1 to 16384."},
        {"/lumivane/fit s zoom", "Expects a fit mode name or number."},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.request);
        const auto answer = answer_to(port, b.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->address, "/lumivane/error");
        ASSERT_EQ(answer->arguments.size(), 2u);
        // The echoed address is the request up to its first space; "/lumivane/nothing" has no
        // space, so find gives npos and substr keeps the whole string.
        EXPECT_EQ(std::get<std::string>(answer->arguments[0]),
                  b.request.substr(0, b.request.find(' ')));
        EXPECT_NE(std::get<std::string>(answer->arguments[1]).find(b.reason), std::string::npos)
            << std::get<std::string>(answer->arguments[1]);
    }

    // Discovery lists the whole address space with its types, access, ranges and values now.
    const json now = discovery(port, "/");
    struct Address {
        std::string path;
        std::string type;
        int access;
        json value;  // null: not checked or none
        std::optional<std::pair<float, float>> range;
    };
    // ACCESS follows OSCQuery: 3 is read and write, 2 is write only for actions without a value;
    // the width nodes' values go unchecked because a single projector overlaps nothing.
    const std::vector<Address> space{
        {"/lumivane/outputs", "T", 3, json::array({true}), {}},
        {"/lumivane/blackout", "T", 3, json::array({false}), {}},
        {"/lumivane/correction", "T", 3, json::array({true}), {}},
        {"/lumivane/pattern", "i", 3, json::array({1}), std::pair{0.0f, 3.0f}},
        {"/lumivane/source", "s", 3, json::array({"Calibration image"}), {}},
        {"/lumivane/desktop_warping", "T", 3, json::array({false}), {}},
        {"/lumivane/canvas", "ii", 3, json::array({0, 0}), std::pair{1.0f, 16384.0f}},
        {"/lumivane/fit", "s", 3, json::array({"Stretch"}), {}},
        {"/lumivane/identify", "T", 3, json::array({false}), {}},
        {"/lumivane/open", "s", 2, nullptr, {}},
        {"/lumivane/save", "", 2, nullptr, {}},
        {"/lumivane/undo", "", 2, nullptr, {}},
        {"/lumivane/redo", "", 2, nullptr, {}},
        {"/lumivane/status", "", 2, nullptr, {}},
        {projector + "/enabled", "T", 3, json::array({true}), {}},
        {projector + "/fade/left", "f", 3, json::array({0.25}), std::pair{0.0f, MAX_FADE}},
        {projector + "/fade/right", "f", 3, json::array({0.0}), std::pair{0.0f, MAX_FADE}},
        {projector + "/fade/top", "f", 3, json::array({0.0}), std::pair{0.0f, MAX_FADE}},
        {projector + "/fade/bottom", "f", 3, json::array({0.0}), std::pair{0.0f, MAX_FADE}},
        {projector + "/curve", "f", 3, json::array({faded.curve}), std::pair{MIN_CURVE, MAX_CURVE}},
        {projector + "/black_lift", "f", 3, json::array({0.0}), std::pair{0.0f, MAX_BLACK_LIFT}},
        {projector + "/crop", "ffff", 3, json::array({0.0, 0.0, 1.0, 1.0}), std::pair{0.0f, 1.0f}},
        {projector + "/overlap/right/linked", "T", 3, json::array({false}), {}},
        {projector + "/overlap/right/width", "f", 3, nullptr, std::pair{0.0f, 1.0f}},
        {projector + "/overlap/bottom/linked", "T", 3, json::array({false}), {}},
        {projector + "/overlap/bottom/width", "f", 3, nullptr, std::pair{0.0f, 1.0f}},
    };
    std::size_t methods = 0;
    // std::function lets the lambda call itself; any node with a TYPE or a non-zero ACCESS counts
    // as a method.
    const std::function<void(const json&)> count = [&](const json& node) {
        if (node.contains("TYPE") || node.value("ACCESS", 0) != 0)
            ++methods;
        if (node.contains("CONTENTS"))
            for (const auto& child : node["CONTENTS"])
                count(child);
    };
    count(now);
    for (const Address& a : space) {
        SCOPED_TRACE(a.path);
        const json node = node_at(now, a.path);
        ASSERT_TRUE(node.is_object());
        EXPECT_EQ(node["FULL_PATH"], a.path);
        EXPECT_EQ(node.value("TYPE", ""), a.type);
        EXPECT_EQ(node["ACCESS"], a.access);
        EXPECT_FALSE(node.value("DESCRIPTION", "").empty());
        if (!a.value.is_null()) {
            EXPECT_EQ(node["VALUE"], a.value);
        }
        if (a.range) {
            // RANGE has one entry per type letter; only the first is compared.
            ASSERT_EQ(node["RANGE"].size(), a.type.size());
            EXPECT_FLOAT_EQ(node["RANGE"][0]["MIN"].get<float>(), a.range->first);
            EXPECT_FLOAT_EQ(node["RANGE"][0]["MAX"].get<float>(), a.range->second);
        }
    }
    // Equal counts show that discovery holds no method missing from the table above.
    EXPECT_EQ(methods, space.size()) << "discovery lists what the address space does not";
    EXPECT_TRUE(node_at(now, "/lumivane/source")["RANGE"][0]["VALS"].size() > 1);

    // Outputs stopped: the window goes, and the status says so.
    ASSERT_TRUE(oscsend(port, "/lumivane/outputs F"));
    // Polls for up to 8 seconds for the output window to close.
    for (const auto deadline = Clock::now() + 8s; window_shown(window) && Clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(window_shown(window));
    const auto stopped = status_now(10s);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->outputs);
    EXPECT_EQ(stopped->state, "OUTPUTS OFF");
    // wait_for_exit with zero patience returning false means the program has not exited.
    EXPECT_FALSE(program.wait_for_exit(0ms)) << "the program is still running";
}

}  // namespace
}  // namespace lumivane
