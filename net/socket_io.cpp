#include "net/socket_io.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "net/errors.h"

namespace socket_io {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno("fcntl");
}

void waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    const int limit = timeout.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(timeout.count());
    for (;;) {
        const int ready = poll(&entry, 1, limit < 0 ? 0 : limit);
        if (ready > 0) return;
        if (ready == 0) throw TimeoutError("network time-out");
        if (errno != EINTR) throwErrno("poll");
    }
}

size_t receiveSome(int fd, char* buffer, size_t size, std::chrono::milliseconds timeout) {
    for (;;) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) throwErrno("recv");
        waitFor(fd, POLLIN, timeout);
    }
}

void sendAll(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    while (!data.empty()) {
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) throwErrno("send");
        waitFor(fd, POLLOUT, timeout);
    }
}

}  // namespace socket_io
