/*
 * Opens listening TCP sockets: one dual-stack IPv6 socket on all addresses, falling back to IPv4
 * only when the error shows the system has no IPv6. Other errors, such as a port in use, reach the
 * caller as the std::system_error that fail builds.
 */
#include "net/listen_socket.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "net/address.h"

namespace {

[[noreturn]] void fail(int error, uint16_t port) {
    const std::string what = error == EADDRINUSE ? "port " + std::to_string(port) + " in use"
                                                 : "cannot listen on port " + std::to_string(port);
    throw std::system_error(error, std::generic_category(), what);
}

bool ipv6Unavailable(int error) {
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

}  // namespace

int openListeningSocket(const sockaddr_storage& address, socklen_t length, bool dualStack) {
    const uint16_t port = addressPort(address);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(errno, port);
    const int on = 1;
    const int off = 0;
    // SO_REUSEADDR lets a restarted server bind the port while old connections still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? &off : &on, sizeof off);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        // errno is saved before close() can overwrite it.
        const int error = errno;
        close(fd);
        fail(error, port);
    }
    return fd;
}

int openListeningSocketOnAllAddresses(uint16_t port) {
    sockaddr_storage address{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(port);
    try {
        return openListeningSocket(address, sizeof v6, true);
    } catch (const std::system_error& error) {
        // Only these three errors fall back to IPv4; EADDRINUSE on the IPv6 socket is rethrown
        // instead of being retried on IPv4.
        if (!ipv6Unavailable(error.code().value())) throw;
    }
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    return openListeningSocket(address, sizeof v4, false);
}

uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Returns 0 when getsockname fails.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return addressPort(address);
}
