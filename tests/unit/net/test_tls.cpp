/*
 * Provides the helpers the network tests share. TestCertificate creates a temporary folder holding
 * a one-hour self-signed certificate, its private key encrypted with kTestPassPhrase and a second
 * unencrypted key, and builds a TlsContext from them; the destructor removes the folder.
 * connectTcp opens a TCP connection with send and receive time-outs, and TestTlsClient runs a TLS
 * handshake over such a socket without verifying the certificate, optionally resuming a session or
 * capping the protocol version. The read methods stop at end of stream and record whether the peer
 * sent a TLS close_notify.
 */
#include "test_tls.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

EVP_PKEY* makeKey() { return EVP_EC_gen("P-256"); }

void writePem(const std::string& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    // Throws when the file cannot be opened or the write callback does not return 1.
    if (!file || write(file) != 1) throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

}  // namespace

TestCertificate::TestCertificate() {
    // mkdtemp replaces the trailing XXXXXX to create a new folder, so concurrent test processes do
    // not share files.
    char pattern[] = "/tmp/skr-net-certs-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    certificateFile = folder / "cert.pem";
    keyFile = folder / "key.pem";
    otherKeyFile = folder / "other-key.pem";

    EVP_PKEY* key = makeKey();
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from now for 3600 seconds.
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject and the certificate is signed with its own key, which makes it
    // self-signed.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());

    writePem(certificateFile, [&](FILE* file) { return PEM_write_X509(file, certificate); });
    writePem(keyFile, [&](FILE* file) {
        // The key is written encrypted, so loading it needs the pass phrase that context()
        // supplies.
        return PEM_write_PrivateKey(file, key, EVP_aes_256_cbc(),
                                    reinterpret_cast<const unsigned char*>(kTestPassPhrase.data()),
                                    static_cast<int>(kTestPassPhrase.size()), nullptr, nullptr);
    });
    EVP_PKEY* otherKey = makeKey();
    writePem(otherKeyFile, [&](FILE* file) {
        // The second key is stored unencrypted.
        return PEM_write_PrivateKey(file, otherKey, nullptr, nullptr, 0, nullptr, nullptr);
    });
    EVP_PKEY_free(otherKey);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TestCertificate::~TestCertificate() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::shared_ptr<TlsContext> TestCertificate::context() const {
    // Each call builds a new context from the files; the callback supplies the pass phrase for the
    // encrypted key.
    return std::make_shared<TlsContext>(certificateFile, keyFile, [] { return kTestPassPhrase; });
}

// Checks up to 500 times 10 ms apart, about 5 s, and returns the condition's final result.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

int connectTcp(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are accepted, so no name lookup takes place.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    // Only the first address found is tried.
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    // -1 covers a failed lookup, socket or connect, and the socket is closed before returning.
    if (!ok) {
        if (fd >= 0) close(fd);
        return -1;
    }
    // 10 s send and receive time-outs keep a silent server from blocking a test forever.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

TestTlsClient::TestTlsClient(int fd) : fd_(fd), ctx_(SSL_CTX_new(TLS_client_method())) {
    // No certificate verification, since the server uses the self-signed test certificate.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // A client session cache keeps the session after the handshake so session() can offer it to a
    // later connection.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
}

TestTlsClient::TestTlsClient(const std::string& host, uint16_t port, SSL_SESSION* resume,
                             int maxVersion)
    : TestTlsClient(connectTcp(host, port)) {
    // Without a socket no handshake is attempted and connected() reports false.
    if (fd_ < 0) return;
    // A maxVersion of 0 leaves the protocol range unchanged.
    if (maxVersion) SSL_set_max_proto_version(ssl_, maxVersion);
    // The session must be set before SSL_connect for resumption to be offered.
    if (resume) SSL_set_session(ssl_, resume);
    handshake();
}

TestTlsClient::~TestTlsClient() {
    // The SSL object is freed before the context it was created from.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
}

bool TestTlsClient::handshake() {
    connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
    return connected_;
}

bool TestTlsClient::resumed() const { return SSL_session_reused(ssl_) == 1; }

SSL_SESSION* TestTlsClient::session() const { return SSL_get_session(ssl_); }

bool TestTlsClient::write(const std::string& data) {
    size_t written = 0;
    // Empty data returns true without calling OpenSSL; otherwise every byte must be written.
    return data.empty() ||
           (SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1 && written == data.size());
}

std::string TestTlsClient::readChunk() {
    char buffer[16384];
    size_t got = 0;
    // Returns whatever one record read yields, up to 16384 bytes.
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) return std::string(buffer, got);
    // An empty result means end of stream or an error; a close_notify from the peer is remembered.
    if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) closeNotify_ = true;
    return {};
}

std::string TestTlsClient::read(size_t size) {
    std::string data;
    while (data.size() < size) {
        char buffer[16384];
        size_t got = 0;
        // Never asks for more than is still missing, so the call returns as soon as size bytes
        // have arrived.
        const size_t want = std::min(sizeof buffer, size - data.size());
        // On end of stream or an error, the bytes read so far are returned.
        if (SSL_read_ex(ssl_, buffer, want, &got) != 1) {
            if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) closeNotify_ = true;
            break;
        }
        data.append(buffer, got);
    }
    return data;
}

std::string TestTlsClient::readAll() {
    std::string data;
    // Collects chunks until the stream ends.
    for (std::string chunk = readChunk(); !chunk.empty(); chunk = readChunk()) data += chunk;
    return data;
}

std::string TestTlsClient::readUntil(const std::string& marker) {
    std::string data;
    // Stops at the first chunk that completes the marker or at end of stream; bytes after the
    // marker in that chunk are returned too.
    while (data.find(marker) == std::string::npos) {
        const std::string chunk = readChunk();
        if (chunk.empty()) break;
        data += chunk;
    }
    return data;
}

void TestTlsClient::shutdown() {
    // Sends the TLS close_notify, then half-closes the socket so the server sees end of input
    // while replies can still be read.
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
}
