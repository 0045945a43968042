/*
 * Converts between socket addresses and text. addressText and addressPort read an already filled
 * address by its family. The two descriptor helpers fetch a socket's peer or local address with
 * getpeername or getsockname and format it through addressText. parseAddress goes the other way,
 * building an address from text and a port.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

std::string addressText(const sockaddr_storage& address) {
    // Starting empty means an unknown family or a failing inet_ntop gives an empty string;
    // INET6_ADDRSTRLEN also fits any IPv4 text.
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    return text;
}

uint16_t addressPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    // Any other family has no port and gives 0.
    return 0;
}

std::string peerAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return addressText(address);
}

std::string localAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return addressText(address);
}

bool parseAddress(const std::string& text, uint16_t port, sockaddr_storage& address,
                  socklen_t& length) {
    // Zeroing leaves every field the code does not set at 0; both views below share this storage.
    std::memset(&address, 0, sizeof address);
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
        return true;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
        return true;
    }
    return false;
}
