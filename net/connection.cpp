/*
 * Wraps a non-blocking socket as a byte and line stream. Reads go first to buffered_, which holds
 * bytes that readLine or peekLine took in ahead. Only then do they go to receive, which reads
 * through the TLS session once startTls set one and from the plain socket otherwise. Every wait is
 * built by wait() from the time-out, the optional interrupt source and the deadline. fdMutex_ lets
 * abort() on another thread shut the socket down without racing the close in close().
 */
#include "net/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "net/address.h"
#include "net/errors.h"
#include "net/socket_io.h"
#include "net/tls_session.h"

namespace {

// A graceful TLS close must not hold a closing thread for long.
constexpr std::chrono::milliseconds kCloseTimeout{2000};

// The line that ends at `end` (the position of its LF), without its CR.
std::string lineEndingAt(const std::string& buffer, size_t end) {
    std::string line = buffer.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Connection::Connection(int fd)
    : fd_(fd), peerAddress_(peerAddressText(fd)), localAddress_(localAddressText(fd)) {
    // When non-blocking mode cannot be set the constructor throws and no destructor runs, so the
    // descriptor is closed here before rethrowing.
    try {
        socket_io::setNonBlocking(fd_);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

Connection::~Connection() { close(); }

int Connection::socket() const {
    if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "connection closed");
    return fd_;
}

void Connection::startTls(const TlsContext& context) {
    // Bytes a plain readLine already read ahead are handed to the new session before buffered_ is
    // cleared.
    auto session = std::make_unique<TlsSession>(context, buffered_);
    buffered_.clear();
    session->accept(socket(), wait());
    // tls_ is set only after accept returns, so a failed handshake leaves the connection plain.
    tls_ = std::move(session);
}

bool Connection::resumesTlsSessionOf(const Connection& first) const {
    if (!tls_ || !first.tls_ || !tls_->resumed()) return false;
    const std::string mark = tls_->ownerMark();
    // An empty mark never matches, so two sessions without marks are not taken for one.
    return !mark.empty() && mark == first.tls_->ownerMark();
}

size_t Connection::readSome(char* buffer, size_t size) {
    if (size == 0) return 0;
    if (!buffered_.empty()) {
        // Read-ahead bytes are served without touching the socket, and a call returns at most what
        // buffered_ holds.
        const size_t count = std::min(size, buffered_.size());
        std::memcpy(buffer, buffered_.data(), count);
        buffered_.erase(0, count);
        return count;
    }
    return receive(buffer, size, wait());
}

size_t Connection::receive(char* buffer, size_t size, socket_io::Wait wait) {
    if (tls_) return tls_->read(socket(), buffer, size, wait);
    return socket_io::receiveSome(socket(), buffer, size, wait);
}

std::optional<std::string> Connection::readLine(size_t maxLength) {
    // scanned is where the search for LF resumes, so each appended chunk is searched once.
    size_t scanned = 0;
    for (;;) {
        const size_t end = buffered_.find('\n', scanned);
        if (end != std::string::npos) {
            std::string line = lineEndingAt(buffered_, end);
            buffered_.erase(0, end + 1);
            if (line.size() > maxLength) throw LineTooLongError("line too long");
            return line;
        }
        // One byte more than the bound may be the CR of the line end.
        if (buffered_.size() > maxLength + 1) throw LineTooLongError("line too long");
        scanned = buffered_.size();
        char chunk[4096];
        const size_t got = receive(chunk, sizeof chunk, wait());
        // At the end of the stream, an unfinished line stays in buffered_ and nothing is returned.
        if (got == 0) return std::nullopt;
        buffered_.append(chunk, got);
    }
}

bool Connection::tlsInputBuffered() const { return tls_ && tls_->hasBufferedInput(); }

bool Connection::inputReady() const {
    if (inputBuffered()) return true;
    pollfd entry{socket(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

size_t Connection::unsentBytes() const {
    int queued = 0;
    if (ioctl(socket(), SIOCOUTQ, &queued) != 0)
        throw std::system_error(errno, std::generic_category(), "ioctl SIOCOUTQ");
    // A negative count is read as 0.
    return static_cast<size_t>(std::max(queued, 0));
}

std::optional<std::string> Connection::peekLine(size_t maxLength) {
    try {
        // Reading stops once an LF is buffered or more than maxLength+1 bytes sit there without
        // one; in the latter case a following readLine throws.
        while (buffered_.find('\n') == std::string::npos && buffered_.size() <= maxLength + 1) {
            char chunk[4096];
            // A zero wait makes receive throw TimeoutError at once when nothing has arrived, which
            // ends the loop.
            const size_t got = receive(chunk, sizeof chunk, std::chrono::milliseconds::zero());
            if (got == 0) return std::nullopt;
            buffered_.append(chunk, got);
        }
    } catch (const TimeoutError&) {
        // Nothing more has arrived yet.
    }
    const size_t end = buffered_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    // The line stays in buffered_, so the next readLine returns it again.
    return lineEndingAt(buffered_, end);
}

void Connection::interruptWaitsOnInput(const Connection& source, std::function<bool()> ends) {
    interrupt_ = socket_io::WaitInterrupt{source.socket(), std::move(ends)};
}

void Connection::writeAll(std::string_view data) {
    if (tls_)
        tls_->write(socket(), data, wait());
    else
        socket_io::sendAll(socket(), data, wait());
}

void Connection::close() noexcept {
    if (fd_ < 0) return;
    // After abort() the socket is already shut down, so close_notify is skipped; otherwise it
    // waits at most 2 s even under a longer time-out.
    if (tls_ && !aborted_) tls_->close(fd_, std::min(timeout_, kCloseTimeout));
    tls_.reset();
    // Under the lock, an abort() on another thread either finishes its shutdown before the
    // descriptor closes or sees fd_ at -1.
    std::lock_guard lock(fdMutex_);
    ::close(fd_);
    fd_ = -1;
}

void Connection::abort() noexcept {
    aborted_ = true;
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}
