/*
 * Opens the data connections of FTP transfers. PassiveListener opens a listening socket for port 0
 * of a given local address and reads back the port it received. Each accept() call then takes one
 * client. connectTo instead makes an outgoing non-blocking connection and waits until it
 * completes. Both parse addresses with parseAddress and hand the new descriptor to a Connection,
 * which owns it from then on. fdMutex_ keeps abort() on another thread away from a descriptor the
 * destructor has closed.
 */
#include "net/data_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "net/address.h"
#include "net/listen_socket.h"
#include "net/socket_io.h"

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

sockaddr_storage addressOf(const std::string& text, uint16_t port, socklen_t& length) {
    sockaddr_storage address{};
    if (!parseAddress(text, port, address, length))
        fail(EINVAL, "not an IP address: \"" + text + "\"");
    return address;
}

// Closes the socket unless released, for the failure paths of connectTo().
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        if (fd >= 0) close(fd);
    }
    // release hands the descriptor on and sets fd to -1, so the destructor no longer closes it.
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

PassiveListener::PassiveListener(const std::string& localAddress) {
    socklen_t length = 0;
    const sockaddr_storage address = addressOf(localAddress, 0, length);
    fd_ = openListeningSocket(address, length, false);
    port_ = boundPort(fd_);
}

PassiveListener::~PassiveListener() {
    std::lock_guard lock(fdMutex_);
    close(fd_);
    fd_ = -1;
}

std::unique_ptr<Connection> PassiveListener::accept(std::chrono::milliseconds timeout) {
    for (;;) {
        // Each pass of the loop waits the full timeout again; waitFor throws TimeoutError when it
        // runs out.
        socket_io::waitFor(fd_, POLLIN, timeout);
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return std::make_unique<Connection>(fd);
        // EINTR, EAGAIN and ECONNABORTED are retried with a fresh wait; any other error throws.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            fail(errno, "cannot accept data connection");
    }
}

void PassiveListener::abort() noexcept {
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

std::unique_ptr<Connection> connectTo(const std::string& address, uint16_t port,
                                      std::chrono::milliseconds timeout,
                                      const std::string& localAddress) {
    socklen_t length = 0;
    const sockaddr_storage remote = addressOf(address, port, length);
    // An invalid address throws before a socket exists; after this point every failure closes the
    // socket through the guard.
    SocketGuard guard{socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (guard.fd < 0) fail(errno, "cannot open data connection");
    if (!localAddress.empty()) {
        socklen_t localLength = 0;
        const sockaddr_storage local = addressOf(localAddress, 0, localLength);
        if (bind(guard.fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0)
            fail(errno, "cannot bind data connection to " + localAddress);
    }
    // A non-blocking connect normally reports EINPROGRESS; the outcome is then read from SO_ERROR
    // once the socket turns writable.
    if (connect(guard.fd, reinterpret_cast<const sockaddr*>(&remote), length) != 0) {
        if (errno != EINPROGRESS) fail(errno, "cannot connect to " + address);
        socket_io::waitFor(guard.fd, POLLOUT, timeout);
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(guard.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) fail(error, "cannot connect to " + address);
    }
    return std::make_unique<Connection>(guard.release());
}
