// The server on loopback: UDP datagrams and SLIP frames over TCP become requests in order, bundles
// stay together, malformed packets are answered and do not disturb valid ones, replies reach the
// sender, and strangers are ignored.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "remote/remote_server.h"

namespace lumivane {
namespace {

using namespace std::chrono_literals;

struct ServerFixture : ::testing::Test {
    // The port is forced to 0 so each test listens on a port the system picks, read back through
    // port(). The waker counts its calls so a test can check that the server signalled arriving
    // work.
    void start(RemoteSettings settings = {}) {
        settings.port = 0;
        auto started = RemoteServer::start(settings, Waker([this] { ++wakes; }));
        ASSERT_TRUE(started) << started.error();
        server = std::move(started).value();
        address = {"127.0.0.1", server->port()};
    }

    // The requests that arrive until `count` have arrived or a generous deadline passes.
    std::vector<RemoteRequest> requests(std::size_t count) {
        // take_requests hands over only what has arrived so far. Polling every millisecond gathers
        // requests across calls until count is reached or 10 s pass, so a short result means
        // requests were lost or late.
        std::vector<RemoteRequest> got;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (auto& r : server->take_requests())
                got.push_back(std::move(r));
            std::this_thread::sleep_for(1ms);
        }
        return got;
    }

    // The next datagram on `socket` until a deadline; none if nothing came.
    static std::optional<osc::Message> datagram_on(net::SocketHandle socket,
                                                   std::chrono::milliseconds patience = 5s) {
        // The buffer has MAX_PACKET_BYTES so any OSC packet fits whole in one receive.
        std::vector<std::uint8_t> buffer(osc::MAX_PACKET_BYTES);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            (void)net::wait_readable(std::span(&socket, 1), 50);
            if (const auto d = net::receive_datagram(socket, buffer)) {
                auto packet = osc::decode(std::span(buffer).first(d->size));
                // A datagram that does not decode ends the wait with nothing rather than being
                // skipped.
                if (!packet)
                    return std::nullopt;
                // Only the packet's first message is returned; at(0) throws if it holds none.
                return osc::messages_of(packet.value()).at(0);
            }
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the server is torn down before the network
    // library it uses.
    net::NetworkLibrary library;
    std::atomic<int> wakes{0};
    std::unique_ptr<RemoteServer> server;
    net::Endpoint address;
};

// Binds a UDP socket to a system-chosen loopback port, which gives the server a sender address to
// reply to. A failed bind leaves the invalid handle in place.
struct Client {
    Client() {
        auto bound = net::bind_udp({"127.0.0.1", 0});
        socket = bound ? bound.value() : net::INVALID_SOCKET_HANDLE;
    }
    ~Client() { net::close_socket(socket); }
    bool send(const net::Endpoint& to, const std::vector<std::uint8_t>& bytes) const {
        return net::send_datagram(socket, bytes, to);
    }
    net::SocketHandle socket;
};

TEST_F(ServerFixture, DatagramsBecomeRequestsInOrderWithBundlesTogether) {
    start();
    Client client;
    ASSERT_TRUE(client.send(address, osc::encode(osc::Message{"/one", {std::int32_t{1}}})));
    // A bundle of two messages is one request, so the two datagrams sent give exactly two
    // requests.
    const osc::Packet bundle{osc::Bundle{
        osc::IMMEDIATELY,
        {osc::Packet{osc::Message{"/two", {}}}, osc::Packet{osc::Message{"/three", {}}}}}};
    ASSERT_TRUE(client.send(address, osc::encode(bundle)));
    const auto got = requests(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(wakes.load(), 0);
    ASSERT_EQ(got[0].messages.size(), 1u);
    EXPECT_EQ(got[0].messages[0].address, "/one");
    ASSERT_EQ(got[1].messages.size(), 2u);
    EXPECT_EQ(got[1].messages[1].address, "/three");
    // The recorded sender is the client's own bound port, the address a reply goes to.
    EXPECT_EQ(got[1].sender.endpoint, (net::Endpoint{"127.0.0.1", net::local_port(client.socket)}));

    // Replying to the first request's sender sends the datagram back to the client socket.
    server->reply({got[0].sender, osc::Message{"/answer", {std::string("ok")}}});
    const auto answer = datagram_on(client.socket);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, "/answer");
}

TEST_F(ServerFixture, MalformedPacketsAreAnsweredAndValidOnesStillArrive) {
    start();
    Client client;
    // The address pads to four bytes and the tag string ",q" names an unknown tag, so decoding
    // fails with the text checked below.
    const std::vector<std::uint8_t> garbage = {'/', 'a', 0, 0, ',', 'q', 0, 0};
    // Sending 200 bad packets ahead of a valid one checks that a run of refusals neither drops nor
    // reorders it.
    for (int k = 0; k < 200; ++k)
        ASSERT_TRUE(client.send(address, garbage));
    ASSERT_TRUE(client.send(address, osc::encode(osc::Message{"/valid", {}})));
    // The first datagram back is the error reply to the first bad packet. Its second argument
    // carries the decoder's reason.
    const auto answer = datagram_on(client.socket);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, ERROR_REPLY_ADDRESS);
    ASSERT_EQ(answer->arguments.size(), 2u);
    EXPECT_NE(std::get<std::string>(answer->arguments[1]).find("Unknown type tag"),
              std::string::npos);
    // Each refused packet still becomes a request flagged as refused, so 200 refused plus the
    // valid one make 201, in arrival order.
    const auto got = requests(201);
    ASSERT_EQ(got.size(), 201u);
    EXPECT_TRUE(got[0].refused);
    EXPECT_FALSE(got[200].refused);
    EXPECT_EQ(got[200].messages.at(0).address, "/valid");
}

TEST_F(ServerFixture, SlipFramesOverTcpArriveAndGetAnswers) {
    start();
    auto connected = net::connect_tcp(address);
    ASSERT_TRUE(connected) << connected.error();
    const net::SocketHandle socket = connected.value();
    std::vector<std::uint8_t> stream =
        osc::slip_encode(osc::encode(osc::Message{"/tcp/first", {0.5f}}));
    const auto second = osc::slip_encode(osc::encode(osc::Message{"/tcp/second", {}}));
    stream.insert(stream.end(), second.begin(), second.end());
    // Sent in two pieces that split a frame.
    ASSERT_TRUE(net::send_stream(socket, std::span(stream).first(7), 1000));
    ASSERT_TRUE(net::send_stream(socket, std::span(stream).subspan(7), 1000));
    const auto got = requests(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].messages.at(0).address, "/tcp/first");
    EXPECT_EQ(got[1].messages.at(0).address, "/tcp/second");
    // The sender records TCP, so a reply to it goes back over the same connection rather than by
    // UDP.
    EXPECT_EQ(got[0].sender.transport, RemoteTransport::Tcp);

    server->reply({got[0].sender, osc::Message{"/answer", {}}});
    // The reply comes back SLIP-framed, and a frame may span reads, so a decoder reassembles it.
    // The decoder's error callback is ignored.
    osc::SlipDecoder decoder;
    std::vector<std::string> answers;
    std::vector<std::uint8_t> buffer(1024);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answers.empty() && std::chrono::steady_clock::now() < deadline) {
        (void)net::wait_readable(std::span(&socket, 1), 50);
        const auto n = net::receive_stream(socket, buffer);
        // A failed receive ends the test at once instead of spinning until the deadline.
        ASSERT_TRUE(n);
        decoder.feed(
            std::span(buffer).first(*n),
            [&](auto frame) {
                auto packet = osc::decode(frame);
                if (packet)
                    answers.push_back(osc::messages_of(packet.value()).at(0).address);
            },
            [](std::string_view) {});
    }
    net::close_socket(socket);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "/answer");
}

TEST_F(ServerFixture, SendersOutsideTheAllowedListGetNothing) {
    RemoteSettings settings;
    settings.allowed_senders = {"10.11.12.13"};
    start(settings);
    Client client;
    ASSERT_TRUE(client.send(address, osc::encode(osc::Message{"/ignored", {}})));
    // Unlike a bad packet from an allowed sender, this malformed one from a stranger must get no
    // error reply either.
    ASSERT_TRUE(client.send(address, {'b', 'a', 'd', 0}));
    // The server answers a refused packet at once; silence for a while means no answer.
    EXPECT_FALSE(datagram_on(client.socket, 500ms));
    // Neither packet from the stranger becomes a request.
    EXPECT_TRUE(server->take_requests().empty());
}

TEST(RemoteServerStart, RefusesBadSettingsWithOneLine) {
    net::NetworkLibrary library;
    RemoteSettings bad_address;
    // "localhost" is a name, not a dotted IPv4 address, and "1.2.3" has only three parts. Both
    // must fail with the same message.
    bad_address.listen_address = "localhost";
    RemoteSettings bad_sender;
    bad_sender.allowed_senders = {"1.2.3"};
    for (const RemoteSettings& settings : {bad_address, bad_sender}) {
        // An empty waker is enough, because start fails before anything is received.
        const auto started = RemoteServer::start(settings, {});
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find("is not an IPv4 address"), std::string::npos);
    }
    RemoteSettings any;
    any.port = 0;
    auto first = RemoteServer::start(any, {});
    ASSERT_TRUE(first) << first.error();
    // A second server on the port the first one still holds must fail. The expected text shows the
    // default listen address is 127.0.0.1.
    any.port = first.value()->port();
    const auto second = RemoteServer::start(any, {});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("Could not listen on 127.0.0.1:" + std::to_string(any.port)),
              std::string::npos);
}

}  // namespace
}  // namespace lumivane
