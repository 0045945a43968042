#pragma once
// How many connections each port of the service may hold.

#include <cstddef>

#include "net/tcp_listener.h"

// The HTTPS port and the four FTP ports share the descriptors of the process; an FTP
// session may hold its control connection, a data connection and a file at once.
inline size_t connectionsPerPort() {
    constexpr size_t servedPorts = 5;
    constexpr size_t descriptorsPerSession = 3;
    return connectionLimitPerPort(servedPorts, descriptorsPerSession);
}
