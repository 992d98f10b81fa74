// Discovery's JSON tree: containers list their children, methods carry type, access, range and
// value, and unknown paths are not found; the server answers plain HTTP on loopback.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote/oscquery.h"
#include "remote/socket.h"

namespace lumivane {
namespace {

// Each node lists a path, a type tag, two flags, an optional numeric range, a list of allowed
// strings, the current value and a description. The save node has an empty type, its first flag
// false and no value.
TEST(OscQuery, TreeCarriesTypesAccessRangesAndValues) {
    const std::vector<RemoteNode> nodes = {
        {"/lumivane/outputs", "T", true, true, std::nullopt, {}, {true}, "Outputs"},
        {"/lumivane/output/2/curve",
         "f",
         true,
         true,
         std::pair{0.25f, 4.0f},
         {},
         {1.5f},
         "Fade curve"},
        {"/lumivane/source",
         "s",
         true,
         true,
         std::nullopt,
         {"A", "B"},
         {std::string("B")},
         "Source"},
        {"/lumivane/save", "", false, true, std::nullopt, {}, {}, "Save"},
    };
    // Querying "/" returns the whole tree. Containers such as /lumivane, /lumivane/output and
    // /lumivane/output/2 are not in the list, so they have to be built from the path segments.
    const auto root = oscquery_json(nodes, "/");
    ASSERT_TRUE(root);
    const auto tree = nlohmann::json::parse(*root);
    const auto& lumivane = tree["CONTENTS"]["lumivane"];
    EXPECT_EQ(lumivane["FULL_PATH"], "/lumivane");
    // A container built from segments has no node behind it, so its access is 0: neither readable
    // nor writable.
    EXPECT_EQ(lumivane["ACCESS"], 0);
    const auto& curve = lumivane["CONTENTS"]["output"]["CONTENTS"]["2"]["CONTENTS"]["curve"];
    EXPECT_EQ(curve["FULL_PATH"], "/lumivane/output/2/curve");
    EXPECT_EQ(curve["TYPE"], "f");
    // Both flags true give 3, which is read (1) plus write (2) in OSCQuery's access bits. The save
    // node below sets only its second flag and gets 2.
    EXPECT_EQ(curve["ACCESS"], 3);
    EXPECT_EQ(curve["VALUE"][0], 1.5);
    // The optional (0.25, 4.0) pair becomes a one-element RANGE array holding MIN and MAX.
    EXPECT_EQ(curve["RANGE"][0]["MIN"], 0.25);
    EXPECT_EQ(curve["RANGE"][0]["MAX"], 4.0);
    EXPECT_EQ(lumivane["CONTENTS"]["outputs"]["VALUE"][0], true);
    // For the string node, the allowed list {"A", "B"} appears as VALS in the range instead of MIN
    // and MAX.
    EXPECT_EQ(lumivane["CONTENTS"]["source"]["RANGE"][0]["VALS"], nlohmann::json({"A", "B"}));
    EXPECT_EQ(lumivane["CONTENTS"]["save"]["ACCESS"], 2);
    // Save gives no value in its initialiser, so the VALUE key is left out rather than emitted as
    // an empty array.
    EXPECT_FALSE(lumivane["CONTENTS"]["save"].contains("VALUE"));

    // A trailing slash is accepted. The lookup finds the built container, whose FULL_PATH has no
    // trailing slash.
    const auto output = oscquery_json(nodes, "/lumivane/output/2/");
    ASSERT_TRUE(output);
    EXPECT_EQ(nlohmann::json::parse(*output)["FULL_PATH"], "/lumivane/output/2");
    // "/lumivane/out" is a text prefix of "/lumivane/outputs" and "/lumivane/output" but not a
    // whole segment, so it is not found. A path with no leading slash is rejected too.
    EXPECT_FALSE(oscquery_json(nodes, "/lumivane/out"));
    EXPECT_FALSE(oscquery_json(nodes, "lumivane"));

    // HOST_INFO reports the OSC port passed in, here 9000, with UDP as the transport.
    const auto info = nlohmann::json::parse(oscquery_host_info("Lumivane", 9000));
    EXPECT_EQ(info["OSC_PORT"], 9000);
    EXPECT_EQ(info["OSC_TRANSPORT"], "UDP");
}

// The whole HTTP answer to a GET of `target` on loopback, read until the server closes.
std::string http_get(std::uint16_t port, const std::string& target) {
    // A failed connect returns an empty string, and the callers' starts_with checks then fail on
    // it.
    auto connected = net::connect_tcp({"127.0.0.1", port});
    if (!connected)
        return {};
    const net::SocketHandle s = connected.value();
    // Connection: close asks the server to close after its answer, and that close is what ends the
    // read loop below.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (net::send_stream(
            s, std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
            5000)) {
        std::vector<std::uint8_t> buffer(4096);
        // At most 100 rounds of waiting up to 50 ms each bound the read. A zero-byte receive (the
        // peer closed) or a failed one stops it earlier.
        for (int waits = 0; waits < 100; ++waits) {
            (void)net::wait_readable(std::span(&s, 1), 50);
            const auto got = net::receive_stream(s, buffer);
            if (!got || *got == 0)
                break;
            answer.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        }
    }
    net::close_socket(s);
    return answer;
}

// The body is what follows the first blank line, which ends the headers. An answer without one,
// such as the empty string from a failed connect, gives an empty body.
std::string body_of(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

TEST(OscQueryServer, AnswersHttpGetsOnLoopback) {
    net::NetworkLibrary library;
    // Port 0 lets the system pick the HTTP port, read back through port(). 9123 is only the OSC
    // port that HOST_INFO reports.
    auto started = OscQueryServer::start("127.0.0.1", 0, 9123);
    ASSERT_TRUE(started) << started.error();
    OscQueryServer& server = *started.value();
    // Publishing the same path twice with false and then true checks that the second list replaces
    // the first.
    server.publish(
        {{"/lumivane/blackout", "T", true, true, std::nullopt, {}, {false}, "Blackout"}});
    server.publish({{"/lumivane/blackout", "T", true, true, std::nullopt, {}, {true}, "Blackout"}});

    const std::string node = http_get(server.port(), "/lumivane/blackout");
    ASSERT_TRUE(node.starts_with("HTTP/1.1 200")) << node;
    // Parsing with exceptions off yields a discarded value on bad JSON, so a bad body fails the
    // expectation below instead of throwing.
    const auto json = nlohmann::json::parse(body_of(node), nullptr, false);
    EXPECT_EQ(json["VALUE"][0], true) << "the latest published value";
    const auto info =
        nlohmann::json::parse(body_of(http_get(server.port(), "/?HOST_INFO")), nullptr, false);
    EXPECT_EQ(info["OSC_PORT"], 9123);
    // A path that matches no published node is answered with 404.
    EXPECT_TRUE(http_get(server.port(), "/lumivane/nothing").starts_with("HTTP/1.1 404"));
}

}  // namespace
}  // namespace lumivane
