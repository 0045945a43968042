#include "net/connection.h"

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

}  // namespace

Connection::Connection(int fd)
    : fd_(fd), peerAddress_(peerAddressText(fd)), localAddress_(localAddressText(fd)) {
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
    auto session = std::make_unique<TlsSession>(context, buffered_);
    buffered_.clear();
    session->accept(socket(), timeout_);
    tls_ = std::move(session);
}

size_t Connection::readSome(char* buffer, size_t size) {
    if (size == 0) return 0;
    if (!buffered_.empty()) {
        const size_t count = std::min(size, buffered_.size());
        std::memcpy(buffer, buffered_.data(), count);
        buffered_.erase(0, count);
        return count;
    }
    return receive(buffer, size);
}

size_t Connection::receive(char* buffer, size_t size) {
    if (tls_) return tls_->read(socket(), buffer, size, timeout_);
    return socket_io::receiveSome(socket(), buffer, size, timeout_);
}

std::optional<std::string> Connection::readLine(size_t maxLength) {
    size_t scanned = 0;
    for (;;) {
        const size_t end = buffered_.find('\n', scanned);
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > maxLength) throw LineTooLongError("line too long");
            return line;
        }
        // One byte more than the bound may be the CR of the line end.
        if (buffered_.size() > maxLength + 1) throw LineTooLongError("line too long");
        scanned = buffered_.size();
        char chunk[4096];
        const size_t got = receive(chunk, sizeof chunk);
        if (got == 0) return std::nullopt;
        buffered_.append(chunk, got);
    }
}

void Connection::writeAll(std::string_view data) {
    if (tls_)
        tls_->write(socket(), data, timeout_);
    else
        socket_io::sendAll(socket(), data, timeout_);
}

void Connection::close() noexcept {
    if (fd_ < 0) return;
    if (tls_ && !aborted_) tls_->close(fd_, std::min(timeout_, kCloseTimeout));
    tls_.reset();
    std::lock_guard lock(fdMutex_);
    ::close(fd_);
    fd_ = -1;
}

void Connection::abort() noexcept {
    aborted_ = true;
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}
