#pragma once

#include <sys/socket.h>

#include <cstdint>

// Opens a listening TCP socket (close-on-exec, SO_REUSEADDR) bound to `address`.
// An IPv6 socket accepts IPv4 clients too when dualStack is set. Throws
// std::system_error naming the port when the socket cannot be bound.
int openListeningSocket(const sockaddr_storage& address, socklen_t length, bool dualStack);

// Listens on every local IPv4 and IPv6 address: one dual-stack IPv6 socket, or an IPv4
// socket where the system has no IPv6.
int openListeningSocketOnAllAddresses(uint16_t port);

// The port a bound socket listens on.
uint16_t boundPort(int fd);
