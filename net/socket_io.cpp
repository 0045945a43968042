/*
 * Wraps non-blocking recv and send in poll waits. Each call tries the operation and, on EAGAIN,
 * waits in waitFor, whose poll limit comes from pollLimit, the wait's time-out cut short by an
 * optional deadline. waitFor may also watch an interrupt socket whose ends() decides whether the
 * wait stops.
 */
#include "net/socket_io.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "net/errors.h"

namespace socket_io {

namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// poll()'s time-out in milliseconds: the wait's time-out, cut short by its deadline.
int pollLimit(const Wait& wait) {
    auto limit = wait.timeout;
    if (wait.deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *wait.deadline - std::chrono::steady_clock::now());
        limit = std::min(limit, left);
    }
    const auto count = limit.count();
    // Clamps the limit to poll()'s int range; a deadline already past gives 0, so the wait times
    // out unless fd is already ready.
    return count > 0x7fffffff ? 0x7fffffff : count < 0 ? 0 : static_cast<int>(count);
}

}  // namespace

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno("fcntl");
}

void waitFor(int fd, short events, Wait wait) {
    // The interrupt entry is only watched when one is given, since watched is then 2.
    pollfd entries[2] = {{fd, events, 0}, {wait.interrupt ? wait.interrupt->fd : -1, POLLIN, 0}};
    nfds_t watched = wait.interrupt ? 2 : 1;
    // The limit is computed once, so each poll after EINTR, or after an interrupt that did not end
    // the wait, again allows the full limit.
    const int limit = pollLimit(wait);
    for (;;) {
        const int ready = poll(entries, watched, limit);
        if (ready == 0) throw TimeoutError("network time-out");
        if (ready < 0) {
            if (errno != EINTR) throwErrno("poll");
            continue;
        }
        // A hang-up or error also sets revents, so the following recv or send reports it.
        if (entries[0].revents != 0) return;
        if (wait.interrupt->ends()) throw InterruptedError("wait interrupted");
        // The input did not end the wait; looking at it again before more arrives would
        // only spin, so the rest of this wait watches fd alone.
        watched = 1;
    }
}

size_t receiveSome(int fd, char* buffer, size_t size, Wait wait) {
    for (;;) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) throwErrno("recv");
        waitFor(fd, POLLIN, wait);
    }
}

void sendAll(int fd, std::string_view data, Wait wait) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) throwErrno("send");
        waitFor(fd, POLLOUT, wait);
    }
}

}  // namespace socket_io
