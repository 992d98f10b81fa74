#pragma once
// The remote-control server: OSC over UDP and over TCP (SLIP frames) on one port, on a thread of
// its own. Each packet that arrives becomes one request handed to the interface thread through a
// channel and the waker; the interface thread answers through the same channel. The two threads
// share only the channel; the server owns its thread and joins it when destroyed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/waker.h"
#include "remote/osc.h"
#include "remote/socket.h"

namespace lumivane {

inline constexpr std::uint16_t DEFAULT_OSC_PORT = 9000;
inline constexpr std::string_view DEFAULT_OSC_LISTEN = "127.0.0.1";
// Messages waiting for the interface thread beyond which packets are refused (busy), so a flood
// cannot grow memory without bound.
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 200'000;
inline constexpr std::size_t MAX_TCP_CONNECTIONS = 16;

// Where and to whom the server listens.
struct RemoteSettings {
    std::string listen_address{DEFAULT_OSC_LISTEN};
    std::uint16_t port = DEFAULT_OSC_PORT;     // 0: any free port (tests)
    std::vector<std::string> allowed_senders;  // empty: any sender that reaches the address
};

enum class RemoteTransport : std::uint8_t { Udp, Tcp };

// Who sent a request, and how to reach them again.
struct RemoteSender {
    net::Endpoint endpoint;
    RemoteTransport transport = RemoteTransport::Udp;
    std::uint64_t connection = 0;  // the TCP connection, 0 for UDP
};

// One packet: its messages in order (a bundle's together), or why it was refused.
struct RemoteRequest {
    RemoteSender sender;
    std::vector<osc::Message> messages;
    std::optional<std::string> refused;
};

struct RemoteReply {
    RemoteSender to;
    osc::Message message;
};

// The address error replies go to, with the offending address and a one-line reason.
inline constexpr std::string_view ERROR_REPLY_ADDRESS = "/lumivane/error";

// The channel between the server thread and the interface thread.
class RemoteChannel {
  public:
    explicit RemoteChannel(Waker wake) : wake_(std::move(wake)) {}

    // Server thread: queues a request and wakes the interface thread; false (nothing queued) when
    // MAX_QUEUED_MESSAGES are already waiting.
    bool deliver(RemoteRequest request);
    // Interface thread: every request queued since the last call, oldest first.
    std::vector<RemoteRequest> take_requests();

    // Interface thread: queues a reply for the server thread to send.
    void reply(RemoteReply reply);
    // Server thread: every reply queued since the last call.
    std::vector<RemoteReply> take_replies();

  private:
    std::mutex mutex_;
    std::vector<RemoteRequest> requests_;
    std::size_t queued_messages_ = 0;
    std::vector<RemoteReply> replies_;
    Waker wake_;
};

class RemoteServer {
  public:
    // Binds UDP and TCP on the settings' address and port and starts the thread; an address that
    // is not IPv4, an allowed sender that is not one, or a port in use gives a one-line error.
    static Result<std::unique_ptr<RemoteServer>> start(const RemoteSettings& settings, Waker wake);
    ~RemoteServer();
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // The port both transports listen on.
    std::uint16_t port() const { return port_; }
    const RemoteSettings& settings() const { return settings_; }

    std::vector<RemoteRequest> take_requests() { return channel_->take_requests(); }
    void reply(RemoteReply reply) { channel_->reply(std::move(reply)); }

  private:
    struct Sockets;
    RemoteServer(RemoteSettings settings, std::unique_ptr<Sockets> sockets, Waker wake);
    void run();

    RemoteSettings settings_;
    std::uint16_t port_ = 0;
    std::unique_ptr<net::NetworkLibrary> library_;
    std::unique_ptr<Sockets> sockets_;  // used by the thread only
    std::shared_ptr<RemoteChannel> channel_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace lumivane
