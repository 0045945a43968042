#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "net/tls_context.h"

// Test fixtures for the network layer: a self-signed certificate with an encrypted key
// in a temporary folder, and a blocking TLS client built directly on OpenSSL.

inline const std::string kTestPassPhrase = "m3+q8W";

struct TestCertificate {
    TestCertificate();  // writes cert.pem, key.pem (encrypted) and other-key.pem
    ~TestCertificate();
    std::filesystem::path folder;
    std::string certificateFile;
    std::string keyFile;
    std::string otherKeyFile;  // a key that belongs to no certificate here, unencrypted

    std::shared_ptr<TlsContext> context() const;
};

// Polls `condition` for up to five seconds.
bool waitUntil(const std::function<bool()>& condition);

// Connection threads outlive the server that started them. A handler that holds token()
// is released only after the last of them let go of everything, sessions included;
// released() waits for that, so a test does not end (and leak-check) in the middle of it.
class ReleaseProbe {
  public:
    std::shared_ptr<const int> token() const { return token_; }
    bool released() {
        token_.reset();
        return waitUntil([this] { return watch_.expired(); });
    }

  private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
    std::weak_ptr<const int> watch_ = token_;
};

// A connected TCP socket to host:port, with receive and send time-outs so a test that
// goes wrong fails instead of hanging. Returns -1 on failure.
int connectTcp(const std::string& host, uint16_t port);

class TestTlsClient {
  public:
    // Connects and runs the handshake; with `resume` tries to resume that session.
    // maxVersion limits the protocol (TLS1_2_VERSION...; 0: newest).
    TestTlsClient(const std::string& host, uint16_t port, SSL_SESSION* resume = nullptr,
                  int maxVersion = 0);
    // Takes a connected socket; the handshake happens in handshake().
    explicit TestTlsClient(int fd);
    ~TestTlsClient();

    bool handshake();  // false if it fails
    bool connected() const { return connected_; }
    bool resumed() const;
    SSL_SESSION* session() const;  // owned by the client

    bool write(const std::string& data);
    // Reads until `size` bytes, the end of the stream or an error.
    std::string read(size_t size);
    // Reads everything until the end of the stream (or error / time-out).
    std::string readAll();
    // Reads until `marker` was seen (or the stream ends).
    std::string readUntil(const std::string& marker);
    // True once the peer ended the session with close_notify.
    bool sawCloseNotify() const { return closeNotify_; }
    void shutdown();

  private:
    std::string readChunk();

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    bool closeNotify_ = false;
};
