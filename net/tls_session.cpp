#include "net/tls_session.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <stdexcept>

#include "net/errors.h"
#include "net/socket_io.h"
#include "net/tls_error_text.h"

namespace {

// Plain text is encrypted at most this much at a time (OpenSSL cuts it into records), so a
// large write never piles up in memory before it reaches the socket, while one send
// carries several records.
constexpr size_t kWriteChunk = 64 * 1024;
// Bytes taken from the socket at once: several records of a bulk transfer.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

TlsSession::TlsSession(const TlsContext& context, std::string_view received)
    : ssl_(SSL_new(context.native())), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())) {
    if (!ssl_ || !in_ || !out_) {
        SSL_free(ssl_);
        BIO_free(in_);
        BIO_free(out_);
        throw TlsError(takeTlsErrorText("cannot create TLS session"));
    }
    SSL_set_bio(ssl_, in_, out_);
    // A peer that drops the TCP stream without close_notify ends the stream like one
    // that sends it; every protocol on top frames its own data.
    SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_accept_state(ssl_);
    if (!received.empty()) BIO_write(in_, received.data(), static_cast<int>(received.size()));
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

void TlsSession::flush(int fd, socket_io::Wait wait) {
    char* pending = nullptr;
    const long size = BIO_get_mem_data(out_, &pending);
    if (size <= 0) return;
    std::string_view data(pending, static_cast<size_t>(size));
    try {
        socket_io::sendAll(fd, data, wait);
    } catch (...) {
        (void)BIO_reset(out_);
        throw;
    }
    (void)BIO_reset(out_);
}

void TlsSession::fill(int fd, socket_io::Wait wait) {
    char buffer[kReadChunk];
    const size_t got = socket_io::receiveSome(fd, buffer, sizeof buffer, wait);
    if (got == 0)
        BIO_set_mem_eof_return(in_, 0);  // lets OpenSSL see the end of the stream
    else
        BIO_write(in_, buffer, static_cast<int>(got));
}

template <typename Operation>
TlsSession::Step TlsSession::drive(int fd, socket_io::Wait wait, Operation operation, int& result) {
    for (;;) {
        ERR_clear_error();
        result = operation();
        const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
        flush(fd, wait);
        switch (error) {
            case SSL_ERROR_NONE:
                return Step::Done;
            case SSL_ERROR_ZERO_RETURN:
                return Step::Ended;
            case SSL_ERROR_WANT_READ:
                fill(fd, wait);
                break;
            default:
                throw TlsError(takeTlsErrorText("TLS error"));
        }
    }
}

void TlsSession::accept(int fd, socket_io::Wait wait) {
    int result = 0;
    if (drive(
            fd, wait, [this] { return SSL_accept(ssl_); }, result) == Step::Ended)
        throw TlsError("connection closed during TLS handshake");
    // A TLS 1.2 session resumed by its id (no ticket) gets its mark here, in the cache.
    if (!resumed()) markSessionOwner(SSL_get_session(ssl_));
}

bool TlsSession::resumed() const { return SSL_session_reused(ssl_) == 1; }

std::string TlsSession::ownerMark() const { return sessionOwnerMark(SSL_get_session(ssl_)); }

size_t TlsSession::read(int fd, char* buffer, size_t size, socket_io::Wait wait) {
    const int limit = static_cast<int>(std::min<size_t>(size, 0x7fffffff));
    int result = 0;
    if (drive(
            fd, wait, [&] { return SSL_read(ssl_, buffer, limit); }, result) == Step::Ended)
        return 0;
    return static_cast<size_t>(result);
}

void TlsSession::write(int fd, std::string_view data, socket_io::Wait wait) {
    while (!data.empty()) {
        const int chunk = static_cast<int>(std::min(data.size(), kWriteChunk));
        int result = 0;
        if (drive(
                fd, wait, [&] { return SSL_write(ssl_, data.data(), chunk); }, result) ==
            Step::Ended)
            throw TlsError("TLS session closed by peer");
        data.remove_prefix(static_cast<size_t>(result));
    }
}

bool TlsSession::hasBufferedInput() const {
    return SSL_pending(ssl_) > 0 || BIO_ctrl_pending(in_) > 0;
}

void TlsSession::close(int fd, std::chrono::milliseconds timeout) noexcept {
    try {
        ERR_clear_error();
        if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
        flush(fd, timeout);
    } catch (...) {
    }
    ERR_clear_error();
}
