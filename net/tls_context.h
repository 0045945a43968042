#pragma once

#include <functional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

// A server-side TLS configuration: certificate chain and private key, TLS 1.2 and 1.3,
// no client certificate. Immutable after construction, so one context may serve any
// number of servers and connections on any threads at once.
//
// The session cache is on with one fixed session id context, so a second connection of
// the same client (an FTP data connection) can resume the session of its first. A
// resumed TLS 1.3 handshake issues no new session tickets (see tls_context.cpp). Each
// session carries a random owner mark in its tickets and cache entry, so a server can
// tell whether a second connection resumed a particular first one.
class TlsContext {
  public:
    using PassPhrase = std::function<std::string()>;

    // Loads the PEM certificate (chain) file and the PEM private key file; an encrypted
    // key is opened with the text that passPhrase returns (called only if needed).
    // Throws std::runtime_error with OpenSSL's message when a file cannot be loaded or
    // the key does not belong to the certificate.
    TlsContext(const std::string& certificateFile, const std::string& keyFile,
               const PassPhrase& passPhrase);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return ctx_; }

  private:
    SSL_CTX* ctx_;
};

// Gives the session a random owner mark unless it has one; false when it cannot.
bool markSessionOwner(SSL_SESSION* session);
// The session's owner mark; empty when it has none.
std::string sessionOwnerMark(SSL_SESSION* session);
