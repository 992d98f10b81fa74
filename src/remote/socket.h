#pragma once
// The few socket calls the remote-control server needs, over POSIX sockets or Winsock: IPv4 only,
// every socket non-blocking. Addresses are dotted-quad texts; failures are one-line texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumivane::net {

// A socket handle; INVALID_SOCKET_HANDLE when none.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

struct Endpoint {
    std::string address;  // dotted quad, e.g. "127.0.0.1"
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "address:port".
std::string endpoint_text(const Endpoint& endpoint);

// Whether the text is a dotted-quad IPv4 address ("0.0.0.0" included).
bool is_ipv4_address(std::string_view text);

// Keeps the system's socket library initialised while it lives (nothing to do on POSIX).
class NetworkLibrary {
  public:
    NetworkLibrary();
    ~NetworkLibrary();
    NetworkLibrary(const NetworkLibrary&) = delete;
    NetworkLibrary& operator=(const NetworkLibrary&) = delete;
};

// A bound UDP socket, or why it could not be bound.
Result<SocketHandle> bind_udp(const Endpoint& local);
// A listening TCP socket, or why it could not listen.
Result<SocketHandle> listen_tcp(const Endpoint& local);
// A connection to a listening TCP socket (blocking while it connects, non-blocking after), or why
// it could not be made.
Result<SocketHandle> connect_tcp(const Endpoint& remote);
// The port a bound socket got (useful after binding port 0); 0 when unknown.
std::uint16_t local_port(SocketHandle socket);
void close_socket(SocketHandle socket);

// A connection waiting on a listener, with its peer; none when nobody waits.
std::optional<std::pair<SocketHandle, Endpoint>> accept_connection(SocketHandle listener);

// One waiting datagram into `buffer`; none when nothing waits. A datagram larger than the buffer
// is reported with its size clipped to the buffer.
struct Datagram {
    std::size_t size = 0;
    Endpoint sender;
};
std::optional<Datagram> receive_datagram(SocketHandle socket, std::span<std::uint8_t> buffer);

// Bytes waiting on a connection: a count > 0, 0 when nothing waits, none when the peer closed or
// the connection failed.
std::optional<std::size_t> receive_stream(SocketHandle socket, std::span<std::uint8_t> buffer);

// Sends one datagram; false when the system refused it.
bool send_datagram(SocketHandle socket, std::span<const std::uint8_t> bytes, const Endpoint& to);
// Sends bytes on a connection, waiting up to `patience_ms` for room; false when they could not all
// go.
bool send_stream(SocketHandle socket, std::span<const std::uint8_t> bytes, int patience_ms);

// Waits until one of the sockets is readable or `timeout_ms` passes; the result tells which.
std::vector<bool> wait_readable(std::span<const SocketHandle> sockets, int timeout_ms);

}  // namespace lumivane::net
