// The socket seam over Winsock 2.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "remote/socket.h"

namespace lumivane::net {
namespace {

SOCKET native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

std::string system_error(const std::string& what) {
    return what + " (Winsock error " + std::to_string(WSAGetLastError()) + ").";
}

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

// FIONBIO set to 1 turns non-blocking mode on.
bool make_non_blocking(SOCKET socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// WSAEINTR is treated like WSAEWOULDBLOCK, so an interrupted call counts as "try again" rather
// than as a failure.
bool would_block() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Unlike POSIX, this path sets exclusive use on both UDP and TCP sockets. Any failure in bind,
// listen or the mode change goes through the one error path.
Result<SocketHandle> open_bound(const Endpoint& local, int type) {
    const auto address = socket_address(local);
    if (!address)
        return make_error(local.address + " is not an IPv4 address.");
    // Winsock has no SOCK_CLOEXEC flag, so the type is passed as it is.
    const SOCKET s = ::socket(AF_INET, type, 0);
    if (s == INVALID_SOCKET)
        return make_error(system_error("Could not open a socket"));
    // Exclusive use: on Windows SO_REUSEADDR would let another program steal the port.
    const BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        (type == SOCK_STREAM && ::listen(s, 8) != 0) || !make_non_blocking(s)) {
        // The error code is read before `closesocket`, which may replace it.
        const std::string error = system_error("Could not listen on " + endpoint_text(local));
        closesocket(s);
        return make_error(error);
    }
    return static_cast<SocketHandle>(s);
}

}  // namespace

NetworkLibrary::NetworkLibrary() {
    WSADATA data;
    (void)WSAStartup(MAKEWORD(2, 2), &data);  // a failure shows when the sockets are opened
}

// Ends Winsock for this process's use. Every socket must already be closed, which is why
// `RemoteServer` resets its sockets first.
NetworkLibrary::~NetworkLibrary() {
    WSACleanup();
}

// Like the POSIX version, this asks for a 1 MiB receive buffer and ignores a refusal.
Result<SocketHandle> bind_udp(const Endpoint& local) {
    auto bound = open_bound(local, SOCK_DGRAM);
    if (bound) {
        const int size = 1 << 20;
        setsockopt(native(bound.value()), SOL_SOCKET, SO_RCVBUF,
                   reinterpret_cast<const char*>(&size), sizeof size);
    }
    return bound;
}

Result<SocketHandle> listen_tcp(const Endpoint& local) {
    return open_bound(local, SOCK_STREAM);
}

// Connects while still blocking, then switches to non-blocking mode. Either failure closes the
// socket and reports the Winsock code.
Result<SocketHandle> connect_tcp(const Endpoint& remote) {
    const auto address = socket_address(remote);
    if (!address)
        return make_error(remote.address + " is not an IPv4 address.");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return make_error(system_error("Could not open a socket"));
    if (::connect(s, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        !make_non_blocking(s)) {
        const std::string error = system_error("Could not connect to " + endpoint_text(remote));
        closesocket(s);
        return make_error(error);
    }
    return static_cast<SocketHandle>(s);
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void close_socket(SocketHandle socket) {
    if (socket != INVALID_SOCKET_HANDLE)
        closesocket(native(socket));
}

// Winsock's `accept` takes no flags, so non-blocking mode is set separately on the accepted
// socket.
std::optional<std::pair<SocketHandle, Endpoint>> accept_connection(SocketHandle listener) {
    sockaddr_in address{};
    int length = sizeof address;
    const SOCKET s = ::accept(native(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET)
        return std::nullopt;
    make_non_blocking(s);
    return std::pair{static_cast<SocketHandle>(s), endpoint_of(address)};
}

// Flags are 0 here. An oversize datagram surfaces as WSAEMSGSIZE rather than through a length.
std::optional<Datagram> receive_datagram(SocketHandle socket, std::span<std::uint8_t> buffer) {
    sockaddr_in address{};
    int length = sizeof address;
    const int got = ::recvfrom(native(socket), reinterpret_cast<char*>(buffer.data()),
                               static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&address), &length);
    // A `got` of 0 is a valid empty datagram, so `got >= 0` counts as success.
    if (got >= 0)
        return Datagram{static_cast<std::size_t>(got), endpoint_of(address)};
    // Winsock reports a datagram larger than the buffer as an error after filling the buffer.
    if (WSAGetLastError() == WSAEMSGSIZE)
        return Datagram{buffer.size() + 1, endpoint_of(address)};
    // A would-block error, meaning nothing waits, returns empty here, and so does any other error
    // besides WSAEMSGSIZE.
    return std::nullopt;
}

// As on POSIX, 0 from `recv` means the peer closed and falls through to the empty result.
std::optional<std::size_t> receive_stream(SocketHandle socket, std::span<std::uint8_t> buffer) {
    const int got = ::recv(native(socket), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(buffer.size()), 0);
    if (got > 0)
        return static_cast<std::size_t>(got);
    if (got < 0 && would_block())
        return 0;
    return std::nullopt;
}

bool send_datagram(SocketHandle socket, std::span<const std::uint8_t> bytes, const Endpoint& to) {
    const auto address = socket_address(to);
    if (!address)
        return false;
    // Flags are 0 because Windows raises no SIGPIPE.
    return ::sendto(native(socket), reinterpret_cast<const char*>(bytes.data()),
                    static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&*address),
                    sizeof *address) == static_cast<int>(bytes.size());
}

// Same loop as the POSIX version. It resends the rest after partial sends and waits for room in 10
// ms polls until the deadline.
bool send_stream(SocketHandle socket, std::span<const std::uint8_t> bytes, int patience_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (!bytes.empty()) {
        const int sent = ::send(native(socket), reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()), 0);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && !would_block())
            return false;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        // POLLWRNORM asks whether normal data can be written without blocking.
        WSAPOLLFD waiting{native(socket), POLLWRNORM, 0};
        WSAPoll(&waiting, 1, 10);
    }
    return true;
}

// WSAPoll returns SOCKET_ERROR on failure and 0 on timeout. Both give an all-false result.
std::vector<bool> wait_readable(std::span<const SocketHandle> sockets, int timeout_ms) {
    std::vector<WSAPOLLFD> polled;
    for (const SocketHandle s : sockets)
        polled.push_back({native(s), POLLRDNORM, 0});
    std::vector<bool> readable(sockets.size(), false);
    if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeout_ms) <= 0)
        return readable;
    for (std::size_t k = 0; k < polled.size(); ++k)
        readable[k] = (polled[k].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    return readable;
}

}  // namespace lumivane::net
