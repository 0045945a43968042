#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// Text forms of socket addresses: IPv4 dotted ("192.0.2.7"), IPv6 without brackets
// ("2001:db8::1"); an IPv4-mapped IPv6 address ("::ffff:192.0.2.7") is shown as the
// plain IPv4 address, since a dual-stack listener sees IPv4 clients that way.
std::string addressText(const sockaddr_storage& address);
uint16_t addressPort(const sockaddr_storage& address);

// The peer's and the local address of a connected socket; empty when unknown.
std::string peerAddressText(int fd);
std::string localAddressText(int fd);

// Parses an IPv4 or IPv6 address text (no host names) with a port. False if malformed.
bool parseAddress(const std::string& text, uint16_t port, sockaddr_storage& address,
                  socklen_t& length);
