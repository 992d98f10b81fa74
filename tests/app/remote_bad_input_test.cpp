// Malformed input against the running server and the App behind it: every bad packet is answered
// with an error, every valid one between them is applied in the order sent, and remote control
// keeps working afterwards, over UDP one of each kind and over TCP as a flood.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app_test_rig.h"

namespace lumivane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing_app::projector;
using testing_app::Rig;

const std::string FADE = "/lumivane/output/1/fade/left";
// The address the malformed packets aim at: nothing of them may ever reach it.
const std::string RIGHT = "/lumivane/output/1/fade/right";

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes nested_bundle(std::size_t depth, const osc::Message& inner) {
    osc::Packet packet{inner};
    for (std::size_t k = 0; k < depth; ++k)
        packet = osc::Packet{osc::Bundle{osc::IMMEDIATELY, {packet}}};
    return osc::encode(packet);
}

struct BadPacket {
    const char* what;
    Bytes bytes;
};

// One packet of each kind a peer may get wrong; each must be refused as a whole.
std::vector<BadPacket> bad_packets() {
    const Bytes valid = osc::encode(osc::Message{FADE, {0.1f}});
    // RIGHT is 29 characters: with its terminator it needs two more bytes of padding.
    const Bytes unpadded =
        concat({text_bytes(RIGHT), {0}, text_bytes(",f"), {0, 0}, {0x3e, 0x4c, 0xcc, 0xcd}});
    const Bytes blob_claim = concat({text_bytes(FADE),
                                     Bytes(4 - FADE.size() % 4, 0),
                                     text_bytes(",b"),
                                     {0, 0},
                                     {0x00, 0x10, 0x00, 0x00},
                                     Bytes(16, 0xab)});
    return {
        {"truncated", Bytes(valid.begin(), valid.end() - 3)},
        {"empty", {}},
        {"not OSC", text_bytes("hello, world")},
        {"misaligned string", unpadded},
        {"unknown type tag", concat({text_bytes(RIGHT), {0, 0, 0}, text_bytes(",q"), {0, 0}})},
        {"blob longer than the packet", blob_claim},
        {"bundles nested too deep", nested_bundle(osc::MAX_BUNDLE_DEPTH + 1, {RIGHT, {0.2f}})},
        {"bundle element size past the end",
         concat({text_bytes("#bundle"), {0}, Bytes(7, 0), {1}, {0x7f, 0xff, 0xff, 0xff}})},
    };
}

// The App with one projector and its server on loopback, and a peer that counts the answers.
struct RunningServer : ::testing::Test {
    RunningServer() {
        app.project.outputs = {projector(1, "B")};
        app.saved_project = app.project;
        RemoteOptions options;
        options.enabled = true;
        options.settings.port = 0;
        app.configure_remote(options);
        server = {"127.0.0.1", app.remote.port};
    }

    // Fade width of the k-th valid message: each larger than the one before.
    static float width(int k) { return 0.0001f * static_cast<float>(k + 1); }

    // Runs frames until `applied` messages are applied or a deadline passes; records the order.
    void frames_until(std::uint64_t applied, const std::function<void()>& between = {}) {
        const auto deadline = Clock::now() + 30s;
        while (app.remote.applied_messages < applied && Clock::now() < deadline) {
            rig.run_frame();
            record_order();
            if (between)
                between();
            std::this_thread::sleep_for(1ms);
        }
    }

    void record_order() {
        const float now = app.project.outputs[0].edges[0];
        if (now < last_width)
            ++went_back;
        last_width = now;
    }

    // The status answer to a fresh peer: remote control still answers.
    bool status_answered() {
        auto peer = net::bind_udp({"127.0.0.1", 0});
        if (!peer)
            return false;
        const net::SocketHandle s = peer.value();
        bool answered = false;
        if (net::send_datagram(s, osc::encode(osc::Message{"/lumivane/status", {}}), server)) {
            Bytes buffer(osc::MAX_PACKET_BYTES);
            for (const auto deadline = Clock::now() + 10s; !answered && Clock::now() < deadline;) {
                rig.run_frame();
                (void)net::wait_readable(std::span(&s, 1), 10);
                if (const auto got = net::receive_datagram(s, buffer))
                    if (const auto packet = osc::decode(std::span(buffer).first(got->size)))
                        answered =
                            osc::messages_of(packet.value()).at(0).address == "/lumivane/status";
            }
        }
        net::close_socket(s);
        return answered;
    }

    net::NetworkLibrary library;
    Rig rig;
    App& app = *rig.app;
    net::Endpoint server;
    float last_width = 0.0f;
    int went_back = 0;
};

// Error answers read from a UDP socket or a SLIP stream, counted.
struct Answers {
    std::size_t errors = 0;
    std::size_t other = 0;
    osc::SlipDecoder slip{osc::MAX_PACKET_BYTES};

    void count(std::span<const std::uint8_t> bytes) {
        const auto packet = osc::decode(bytes);
        if (packet && osc::messages_of(packet.value()).at(0).address == ERROR_REPLY_ADDRESS)
            ++errors;
        else
            ++other;
    }
    void read_datagrams(net::SocketHandle s) {
        Bytes buffer(osc::MAX_PACKET_BYTES);
        while (net::wait_readable(std::span(&s, 1), 0).at(0))
            if (const auto got = net::receive_datagram(s, buffer))
                count(std::span(buffer).first(got->size));
            else
                break;
    }
    void read_stream(net::SocketHandle s) {
        Bytes buffer(1 << 16);
        while (net::wait_readable(std::span(&s, 1), 0).at(0)) {
            const auto got = net::receive_stream(s, buffer);
            if (!got || *got == 0)
                break;
            slip.feed(
                std::span(buffer).first(*got), [&](auto frame) { count(frame); },
                [&](std::string_view) { ++other; });
        }
    }
};

TEST_F(RunningServer, EachMalformedDatagramIsAnsweredAndTheValidOnesBetweenThemApplyInOrder) {
    ASSERT_TRUE(app.remote.running) << app.remote.error.value_or("");
    auto peer = net::bind_udp({"127.0.0.1", 0});
    ASSERT_TRUE(peer);
    const net::SocketHandle s = peer.value();
    const std::vector<BadPacket> bad = bad_packets();
    int valid = 0;
    for (const BadPacket& packet : bad) {
        ASSERT_TRUE(net::send_datagram(s, packet.bytes, server)) << packet.what;
        ASSERT_TRUE(
            net::send_datagram(s, osc::encode(osc::Message{FADE, {width(valid++)}}), server));
    }
    // Well-formed, but refused by the App: a blob where a number belongs, nearly 64 KiB of it.
    ASSERT_TRUE(net::send_datagram(
        s, osc::encode(osc::Message{FADE, {osc::Blob{Bytes(60'000, 7)}}}), server));
    // Bundles within bundles are fine within the depth limit: both changes apply, in order.
    osc::Packet pair{osc::Bundle{osc::IMMEDIATELY,
                                 {osc::Packet{osc::Message{FADE, {width(valid)}}},
                                  osc::Packet{osc::Message{FADE, {width(valid + 1)}}}}}};
    valid += 2;
    for (int k = 0; k < 3; ++k)
        pair = osc::Packet{osc::Bundle{osc::IMMEDIATELY, {pair}}};
    ASSERT_TRUE(net::send_datagram(s, osc::encode(pair), server));

    Answers answers;
    frames_until(static_cast<std::uint64_t>(valid), [&] { answers.read_datagrams(s); });
    for (const auto deadline = Clock::now() + 5s;
         answers.errors < bad.size() + 1 && Clock::now() < deadline;) {
        rig.run_frame();
        answers.read_datagrams(s);
    }
    net::close_socket(s);

    EXPECT_EQ(app.remote.applied_messages, static_cast<std::uint64_t>(valid));
    EXPECT_EQ(app.project.outputs[0].edges[0], width(valid - 1));
    EXPECT_EQ(went_back, 0);
    EXPECT_EQ(answers.errors, bad.size() + 1) << "one error answer for each bad packet";
    EXPECT_EQ(answers.other, 0u);
    EXPECT_EQ(app.project.outputs[0].edges[1], 0.0f) << "no bad packet changed anything";
    EXPECT_TRUE(status_answered());
}

TEST_F(RunningServer, AFloodOfMalformedFramesOverTcpDropsNoValidOne) {
    ASSERT_TRUE(app.remote.running) << app.remote.error.value_or("");
    constexpr int FRAMES = 20'000;
    constexpr int VALID_EVERY = 100;
    const std::vector<BadPacket> bad = bad_packets();
    Bytes stream;
    int valid = 0;
    std::size_t refused = 0;
    for (int k = 0; k < FRAMES; ++k) {
        const bool is_valid = k % VALID_EVERY == VALID_EVERY - 1;
        const Bytes packet = is_valid ? osc::encode(osc::Message{FADE, {width(valid++)}})
                                      : bad[static_cast<std::size_t>(k) % bad.size()].bytes;
        if (packet.empty())
            continue;  // an empty SLIP frame is no frame at all
        refused += is_valid ? 0 : 1;
        const Bytes frame = osc::slip_encode(packet);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // A frame beyond the packet limit is dropped whole.
    const Bytes huge = osc::slip_encode(Bytes(osc::MAX_PACKET_BYTES + 1000, 'x'));
    stream.insert(stream.end(), huge.begin(), huge.end());
    ++refused;
    const Bytes last = osc::slip_encode(osc::encode(osc::Message{FADE, {width(valid++)}}));
    stream.insert(stream.end(), last.begin(), last.end());

    auto connected = net::connect_tcp(server);
    ASSERT_TRUE(connected) << connected.error();
    const net::SocketHandle s = connected.value();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        // In pieces that split frames, as a stream arrives.
        constexpr std::size_t PIECE = 1000;
        bool all = true;
        for (std::size_t at = 0; at < stream.size() && all; at += PIECE)
            all = net::send_stream(
                s, std::span(stream).subspan(at, std::min(PIECE, stream.size() - at)), 10'000);
        sent = all;
    });
    Answers answers;
    frames_until(static_cast<std::uint64_t>(valid), [&] { answers.read_stream(s); });
    sender.join();
    for (const auto deadline = Clock::now() + 10s;
         answers.errors < refused && Clock::now() < deadline;) {
        rig.run_frame();
        answers.read_stream(s);
        std::this_thread::sleep_for(1ms);
    }
    net::close_socket(s);

    EXPECT_TRUE(sent);
    EXPECT_EQ(app.remote.applied_messages, static_cast<std::uint64_t>(valid));
    EXPECT_EQ(app.project.outputs[0].edges[0], width(valid - 1));
    EXPECT_EQ(went_back, 0);
    EXPECT_EQ(answers.errors, refused);
    EXPECT_EQ(app.project.outputs[0].edges[1], 0.0f);
    EXPECT_TRUE(status_answered());
}

}  // namespace
}  // namespace lumivane
