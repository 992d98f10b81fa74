/*
 * Carries OSC packets between the network and the interface thread. `start` checks the addresses,
 * binds UDP and then TCP on the port UDP got, and launches `run`, which loops until `stopping_` is
 * set. Each round waits on the UDP socket, the listener and every connection, then reads
 * datagrams, accepts connections and feeds stream bytes through each connection's SLIP decoder.
 * Every whole packet goes through `Receiver::packet` into the channel. Last in each round, the
 * loop sends the replies the interface thread queued and drops closed connections. The channel is
 * the only state the two threads share, and its mutex guards all four of its calls.
 */
#include "remote/remote_server.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumivane {

// ---------------------------------------------------------------------------------------------
// Channel

bool RemoteChannel::deliver(RemoteRequest request) {
    {
        // The lock is released before `wake_` is called, so the woken thread's `take_requests`
        // does not wait on this mutex.
        const std::lock_guard lock(mutex_);
        // A refusal carries no messages but still counts as one, so refusals fill the cap too.
        // Example: with 199,999 queued, a bundle of 2 gives 200,001, which is over 200,000, so the
        // whole request is refused and nothing is queued.
        const std::size_t count = std::max<std::size_t>(request.messages.size(), 1);
        if (queued_messages_ + count > MAX_QUEUED_MESSAGES)
            return false;
        queued_messages_ += count;
        requests_.push_back(std::move(request));
    }
    wake_.wake();
    return true;
}

std::vector<RemoteRequest> RemoteChannel::take_requests() {
    const std::lock_guard lock(mutex_);
    // Every queued request leaves with this call, so the count starts again from zero.
    queued_messages_ = 0;
    return std::exchange(requests_, {});
}

// There is no wake here. The server thread collects replies once per round of `run`, so a reply
// waits at most about one poll interval plus that round's reading.
void RemoteChannel::reply(RemoteReply reply) {
    const std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<RemoteReply> RemoteChannel::take_replies() {
    const std::lock_guard lock(mutex_);
    return std::exchange(replies_, {});
}

// ---------------------------------------------------------------------------------------------
// Server

namespace {

// How long the thread sleeps at most between looks at its replies and its stop flag.
constexpr int POLL_INTERVAL_MS = 10;
// How long a reply on a TCP connection may wait for room before the connection is dropped.
constexpr int STREAM_SEND_PATIENCE_MS = 200;
// Datagrams read per wake-up before the connections get their turn.
constexpr int DATAGRAMS_PER_ROUND = 4096;

// `id` comes from `next_connection`, which starts at 1, because `RemoteSender::connection` uses 0
// for UDP. `closed` only marks the connection; `run` closes and removes it at the end of the
// round, so indices stay valid for the rest of that round.
struct Connection {
    net::SocketHandle socket = net::INVALID_SOCKET_HANDLE;
    net::Endpoint peer;
    std::uint64_t id = 0;
    osc::SlipDecoder slip;
    bool closed = false;
};

}  // namespace

struct RemoteServer::Sockets {
    net::SocketHandle udp = net::INVALID_SOCKET_HANDLE;
    net::SocketHandle listener = net::INVALID_SOCKET_HANDLE;
    std::vector<Connection> connections;
    std::uint64_t next_connection = 1;

    // The listener and every connection are closed here. `RemoteServer` destroys this before the
    // network library ends.
    ~Sockets() {
        net::close_socket(udp);
        net::close_socket(listener);
        for (const Connection& c : connections)
            net::close_socket(c.socket);
    }
};

// On any early return, `sockets` is destroyed before `library`, because it was declared later, so
// sockets are closed while the library is still initialised.
Result<std::unique_ptr<RemoteServer>> RemoteServer::start(const RemoteSettings& settings,
                                                          Waker wake) {
    // Both checks run before any socket is opened, so a bad address costs no system call.
    if (!net::is_ipv4_address(settings.listen_address))
        return make_error("The listen address " + settings.listen_address +
                          " is not an IPv4 address.");
    for (const std::string& sender : settings.allowed_senders)
        if (!net::is_ipv4_address(sender))
            return make_error("The allowed sender " + sender + " is not an IPv4 address.");
    auto library = std::make_unique<net::NetworkLibrary>();
    auto sockets = std::make_unique<Sockets>();
    auto udp = net::bind_udp({settings.listen_address, settings.port});
    if (!udp)
        return make_error(udp.error());
    sockets->udp = udp.value();
    // TCP listens on the port UDP actually got, so a requested port 0 still ends with both
    // transports on one port.
    const std::uint16_t port = net::local_port(sockets->udp);
    auto listener = net::listen_tcp({settings.listen_address, port});
    if (!listener)
        return make_error(listener.error());
    sockets->listener = listener.value();
    std::unique_ptr<RemoteServer> server(
        new RemoteServer(settings, std::move(sockets), std::move(wake)));
    // `port_` and `library_` are set before the thread starts, so `run` never sees them change.
    server->port_ = port;
    server->library_ = std::move(library);
    // The thread holds a raw pointer. The destructor joins it before any member it uses is
    // destroyed.
    server->thread_ = std::thread([s = server.get()] { s->run(); });
    return server;
}

RemoteServer::RemoteServer(RemoteSettings settings, std::unique_ptr<Sockets> sockets, Waker wake)
    : settings_(std::move(settings)),
      sockets_(std::move(sockets)),
      channel_(std::make_shared<RemoteChannel>(std::move(wake))) {}

RemoteServer::~RemoteServer() {
    // The thread notices the flag on its next loop test, which comes after at most one poll
    // interval plus the round in progress.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    sockets_.reset();  // before the network library ends
}

namespace {

// The reply's two arguments are the offending address (empty when unknown) and the reason.
osc::Message error_reply(const std::string& address, const std::string& reason) {
    return {std::string(ERROR_REPLY_ADDRESS), {address, reason}};
}

// Gathers the server thread's state so one packet can be checked, queued or answered. `send`
// routes UDP replies by endpoint and TCP replies by connection id.
class Receiver {
  public:
    Receiver(const RemoteSettings& settings, RemoteChannel& channel, net::SocketHandle udp,
             std::vector<Connection>& connections)
        : settings_(settings), channel_(channel), udp_(udp), connections_(connections) {}

    // One whole packet from a sender: queued as a request, or answered with why it was refused.
    void packet(std::span<const std::uint8_t> bytes, const RemoteSender& sender) {
        // An empty allow list admits every sender.
        if (!allowed(sender.endpoint.address))
            return;  // strangers get no answer at all
        auto decoded = osc::decode(bytes);
        // An undecodable packet is answered with an empty address, because no message address
        // could be read.
        if (!decoded)
            return refuse(sender, "", decoded.error());
        RemoteRequest request{sender, osc::messages_of(decoded.value()), std::nullopt};
        // A packet with no messages is neither queued nor answered.
        if (request.messages.empty())
            return;
        // The first address is copied before `request` is moved into the channel, so the busy
        // reply can still name it.
        const std::string first = request.messages.front().address;
        if (!channel_.deliver(std::move(request)))
            send(sender, error_reply(first, "Busy: the request was dropped."));
    }

    void send(const RemoteSender& to, const osc::Message& message) {
        const std::vector<std::uint8_t> bytes = osc::encode(message);
        if (to.transport == RemoteTransport::Udp) {
            (void)net::send_datagram(udp_, bytes,
                                     to.endpoint);  // a lost answer is the sender's to retry
            return;
        }
        // A reply to a connection that is gone or closed matches nothing and is dropped. A send
        // that times out or fails marks the connection closed.
        for (Connection& c : connections_)
            if (c.id == to.connection && !c.closed &&
                !net::send_stream(c.socket, osc::slip_encode(bytes), STREAM_SEND_PATIENCE_MS))
                c.closed = true;
    }

  private:
    bool allowed(const std::string& address) const {
        const auto& list = settings_.allowed_senders;
        return list.empty() || std::find(list.begin(), list.end(), address) != list.end();
    }

    // The answer is sent first, so the sender is told even when the queue is full and the refusal
    // cannot be recorded.
    void refuse(const RemoteSender& sender, const std::string& address, const std::string& reason) {
        send(sender, error_reply(address, reason));
        // The console lists refused packets too; when the queue is full they are only answered.
        (void)channel_.deliver({sender, {}, reason});
    }

    const RemoteSettings& settings_;
    RemoteChannel& channel_;
    net::SocketHandle udp_;
    std::vector<Connection>& connections_;
};

}  // namespace

void RemoteServer::run() {
    Sockets& s = *sockets_;
    Receiver receiver(settings_, *channel_, s.udp, s.connections);
    // The buffer is one byte larger than the packet limit, so a datagram over the limit arrives
    // with more than `MAX_PACKET_BYTES` bytes instead of being cut down to a size that fits.
    std::vector<std::uint8_t> buffer(osc::MAX_PACKET_BYTES + 1);
    std::vector<net::SocketHandle> watched;
    while (!stopping_) {
        // `watched` is rebuilt every round. Index 0 is UDP, index 1 is the listener, and index k +
        // 2 is connection k.
        watched = {s.udp, s.listener};
        for (const Connection& c : s.connections)
            watched.push_back(c.socket);
        const std::vector<bool> ready = net::wait_readable(watched, POLL_INTERVAL_MS);

        if (ready[0]) {
            // The loop stops early when no datagram waits. The cap keeps a UDP flood from starving
            // the connections and the replies.
            for (int k = 0; k < DATAGRAMS_PER_ROUND; ++k) {
                const auto datagram = net::receive_datagram(s.udp, buffer);
                if (!datagram)
                    break;
                const RemoteSender sender{datagram->sender, RemoteTransport::Udp, 0};
                // POSIX reports a datagram's full length and Winsock reports buffer size + 1 for
                // one too large, so the size is clamped to the buffer before the span is taken.
                const std::size_t size = std::min(datagram->size, buffer.size());
                receiver.packet(std::span(buffer).first(size), sender);
            }
        }
        if (ready[1]) {
            while (auto accepted = net::accept_connection(s.listener)) {
                // Connections past `MAX_TCP_CONNECTIONS` are accepted and closed at once, so they
                // stop waiting on the listener.
                if (s.connections.size() >= MAX_TCP_CONNECTIONS) {
                    net::close_socket(accepted->first);
                    continue;
                }
                s.connections.push_back({accepted->first, accepted->second, s.next_connection++,
                                         osc::SlipDecoder{}, false});
            }
        }
        // Connections accepted this round are not in `ready` yet. The `k + 2 < ready.size()` bound
        // skips them until the next round.
        for (std::size_t k = 0; k + 2 < ready.size() && k < s.connections.size(); ++k) {
            if (!ready[k + 2])
                continue;
            Connection& c = s.connections[k];
            const RemoteSender sender{c.peer, RemoteTransport::Tcp, c.id};
            // A result of 0 (nothing waiting) feeds an empty span; an empty result (peer closed or
            // error) marks the connection for removal.
            const auto got = net::receive_stream(c.socket, buffer);
            if (!got) {
                c.closed = true;
                continue;
            }
            // The decoder can yield several frames from one read or none. It keeps a partial frame
            // until later bytes complete it, and a framing error gets an error reply with an empty
            // address.
            c.slip.feed(
                std::span(buffer).first(*got),
                [&](std::span<const std::uint8_t> frame) { receiver.packet(frame, sender); },
                [&](std::string_view why) {
                    receiver.send(sender, error_reply("", std::string(why)));
                });
        }
        for (const RemoteReply& reply : channel_->take_replies())
            receiver.send(reply.to, reply.message);
        // Removal comes last, after replies were sent, so every index used earlier in the round
        // still pointed at the same connection.
        std::erase_if(s.connections, [](const Connection& c) {
            if (c.closed)
                net::close_socket(c.socket);
            return c.closed;
        });
    }
}

}  // namespace lumivane
