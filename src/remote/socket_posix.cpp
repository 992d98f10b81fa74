// The socket seam over POSIX sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "remote/socket.h"

namespace lumivane::net {
namespace {

int fd(SocketHandle socket) {
    return static_cast<int>(socket);
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno) + ".";
}

// Empty when `inet_pton` rejects the text, so callers report it as not an IPv4 address.
std::optional<sockaddr_in> socket_address(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    if (inet_pton(AF_INET, endpoint.address.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

Endpoint endpoint_of(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return {text, ntohs(address.sin_port)};
}

bool make_non_blocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Opens, binds and, for TCP, listens. Every failure closes the new socket before returning.
Result<SocketHandle> open_bound(const Endpoint& local, int type) {
    const auto address = socket_address(local);
    if (!address)
        return make_error(local.address + " is not an IPv4 address.");
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return make_error(system_error("Could not open a socket"));
    // On POSIX, SO_REUSEADDR lets the TCP port be bound again while old connections on it are
    // still in TIME_WAIT.
    if (type == SOCK_STREAM) {
        const int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // The message is built before `::close`, because `close` may change `errno`.
        const std::string error = system_error("Could not listen on " + endpoint_text(local));
        ::close(s);
        return make_error(error);
    }
    // The backlog is 8. The socket becomes non-blocking only after it is bound and listening, so a
    // failure there closes it like the others.
    if ((type == SOCK_STREAM && ::listen(s, 8) != 0) || !make_non_blocking(s)) {
        const std::string error = system_error("Could not listen on " + endpoint_text(local));
        ::close(s);
        return make_error(error);
    }
    return SocketHandle{s};
}

}  // namespace

NetworkLibrary::NetworkLibrary() = default;
NetworkLibrary::~NetworkLibrary() = default;

// The receive buffer size is only asked for: a failed `setsockopt` is ignored, and the system may
// grant less.
Result<SocketHandle> bind_udp(const Endpoint& local) {
    auto bound = open_bound(local, SOCK_DGRAM);
    if (bound) {
        // Room for a burst of datagrams while the server thread is busy.
        const int size = 1 << 20;
        setsockopt(fd(bound.value()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return bound;
}

Result<SocketHandle> listen_tcp(const Endpoint& local) {
    return open_bound(local, SOCK_STREAM);
}

// The connect blocks until it succeeds or fails, then the socket turns non-blocking. A failure in
// either step closes the socket.
Result<SocketHandle> connect_tcp(const Endpoint& remote) {
    const auto address = socket_address(remote);
    if (!address)
        return make_error(remote.address + " is not an IPv4 address.");
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return make_error(system_error("Could not open a socket"));
    if (::connect(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        !make_non_blocking(s)) {
        const std::string error = system_error("Could not connect to " + endpoint_text(remote));
        ::close(s);
        return make_error(error);
    }
    return SocketHandle{s};
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void close_socket(SocketHandle socket) {
    if (socket != INVALID_SOCKET_HANDLE)
        ::close(fd(socket));
}

// `accept4` makes the new socket non-blocking and close-on-exec in the same call. Every failure,
// including no one waiting, returns empty, so the accept loop in `run` ends there.
std::optional<std::pair<SocketHandle, Endpoint>> accept_connection(SocketHandle listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int s = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&address), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0)
        return std::nullopt;
    return std::pair{SocketHandle{s}, endpoint_of(address)};
}

std::optional<Datagram> receive_datagram(SocketHandle socket, std::span<std::uint8_t> buffer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // MSG_TRUNC makes `recvfrom` return the datagram's real length even when that exceeds the
    // buffer. The caller clamps it.
    const ssize_t got = ::recvfrom(fd(socket), buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&address), &length);
    if (got < 0)
        return std::nullopt;
    return Datagram{static_cast<std::size_t>(got), endpoint_of(address)};
}

// A `recv` result of 0 means the peer closed, so it falls through to the empty result.
std::optional<std::size_t> receive_stream(SocketHandle socket, std::span<std::uint8_t> buffer) {
    const ssize_t got = ::recv(fd(socket), buffer.data(), buffer.size(), 0);
    if (got > 0)
        return static_cast<std::size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return std::nullopt;
}

bool send_datagram(SocketHandle socket, std::span<const std::uint8_t> bytes, const Endpoint& to) {
    const auto address = socket_address(to);
    if (!address)
        return false;
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; it gives an error instead.
    return ::sendto(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&*address),
                    sizeof *address) == static_cast<ssize_t>(bytes.size());
}

// Sends until every byte is gone, resuming after partial sends. When the socket has no room, it
// polls up to 10 ms at a time until `patience_ms` runs out. With a patience of 200 ms, that is
// about twenty waits before giving up.
bool send_stream(SocketHandle socket, std::span<const std::uint8_t> bytes, int patience_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        // A return of 0, or a would-block error, reaches the deadline check. Any other error ends
        // the send at once.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        pollfd waiting{fd(socket), POLLOUT, 0};
        ::poll(&waiting, 1, 10);
    }
    return true;
}

// Returns all false on timeout or when `poll` fails.
std::vector<bool> wait_readable(std::span<const SocketHandle> sockets, int timeout_ms) {
    std::vector<pollfd> polled;
    for (const SocketHandle s : sockets)
        polled.push_back({fd(s), POLLIN, 0});
    std::vector<bool> readable(sockets.size(), false);
    if (::poll(polled.data(), polled.size(), timeout_ms) <= 0)
        return readable;
    for (std::size_t k = 0; k < polled.size(); ++k)
        readable[k] = (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return readable;
}

}  // namespace lumivane::net
