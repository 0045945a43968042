#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/socket_io.h"
#include "net/tls_context.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

// The server side of one TLS session on a non-blocking socket. OpenSSL works on memory
// buffers and this class moves the bytes to and from the socket itself, so every wait
// is bounded by the time-out and no write can raise SIGPIPE. Used by Connection only.
class TlsSession {
  public:
    // `received` holds bytes already read from the socket that belong to the session.
    TlsSession(const TlsContext& context, std::string_view received);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Throws TlsError when the handshake fails or the peer leaves during it.
    void accept(int fd, socket_io::Wait wait);
    // Returns 0 when the peer ends the session or the stream.
    size_t read(int fd, char* buffer, size_t size, socket_io::Wait wait);
    void write(int fd, std::string_view data, socket_io::Wait wait);
    // True when this handshake resumed an earlier session.
    bool resumed() const;
    // The owner mark of the session (see tls_context.h); empty before the handshake.
    std::string ownerMark() const;
    // Decrypted or received bytes that wait inside the session, not in the socket.
    bool hasBufferedInput() const;
    // Sends close_notify; errors are ignored since the connection ends anyway.
    void close(int fd, std::chrono::milliseconds timeout) noexcept;

  private:
    enum class Step { Done, Ended };
    template <typename Operation>
    Step drive(int fd, socket_io::Wait wait, Operation operation, int& result);
    void flush(int fd, socket_io::Wait wait);
    void fill(int fd, socket_io::Wait wait);

    SSL* ssl_;
    BIO* in_;   // owned by ssl_
    BIO* out_;  // owned by ssl_
};
