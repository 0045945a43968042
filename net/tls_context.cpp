#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "net/tls_error_text.h"

namespace {

// Lets a resumed session (FTP data connection) find the session of its control connection.
const unsigned char kSessionIdContext[] = "skr-net";
// TLS 1.2 suites with an ephemeral key exchange only: a stolen server key must not open
// recorded sessions. TLS 1.3 suites all have it.
const char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!eNULL:!PSK";

[[noreturn]] void fail(const std::string& context) {
    throw std::runtime_error(takeTlsErrorText(context));
}

int passPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    const auto& passPhrase = *static_cast<const TlsContext::PassPhrase*>(userdata);
    if (!passPhrase) return -1;
    const std::string text = passPhrase();
    if (text.size() > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

EVP_PKEY* readPrivateKey(const std::string& keyFile, const TlsContext::PassPhrase& passPhrase) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(keyFile.c_str(), "r"), BIO_free);
    if (!bio) fail("cannot open key file " + keyFile);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhraseCallback,
                                            const_cast<TlsContext::PassPhrase*>(&passPhrase));
    if (!key) fail("cannot load key file " + keyFile);
    return key;
}

// A TLS 1.3 handshake that resumes a session issues no new tickets. FTP data connections
// resume the control connection's session; a client that uploads never reads from its data
// connection, so tickets sent there stay unread and its close turns into a reset, which
// can discard the end of the upload on our side.
int noTicketsOnResumption(SSL* ssl, int*, void*) {
    const unsigned char* extension = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &extension, &length) == 1)
        SSL_set_num_tickets(ssl, 0);
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Every ticket of a session carries its owner mark, so a connection that resumes the session
// can be told apart from one that only resumes a session of its own.
int markTicket(SSL* ssl, void*) { return markSessionOwner(SSL_get_session(ssl)) ? 1 : 0; }

}  // namespace

bool markSessionOwner(SSL_SESSION* session) {
    if (!session) return false;
    void* data = nullptr;
    size_t length = 0;
    if (SSL_SESSION_get0_ticket_appdata(session, &data, &length) == 1 && length > 0) return true;
    unsigned char mark[16];
    return RAND_bytes(mark, sizeof mark) == 1 &&
           SSL_SESSION_set1_ticket_appdata(session, mark, sizeof mark) == 1;
}

std::string sessionOwnerMark(SSL_SESSION* session) {
    void* data = nullptr;
    size_t length = 0;
    if (!session || SSL_SESSION_get0_ticket_appdata(session, &data, &length) != 1) return {};
    return std::string(static_cast<const char*>(data), length);
}

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile,
                       const PassPhrase& passPhrase)
    : ctx_(SSL_CTX_new(TLS_server_method())) {
    ERR_clear_error();
    if (!ctx_) fail("cannot create TLS context");
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> guard(ctx_, SSL_CTX_free);

    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(ctx_, kTls12Ciphers) != 1) fail("cannot set TLS 1.2 ciphers");
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(ctx_, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_client_hello_cb(ctx_, noTicketsOnResumption, nullptr);
    SSL_CTX_set_session_ticket_cb(ctx_, markTicket, nullptr, nullptr);
    // An idle connection then holds no read and write buffers (about 34 KiB each).
    SSL_CTX_set_mode(ctx_, SSL_MODE_RELEASE_BUFFERS);

    if (SSL_CTX_use_certificate_chain_file(ctx_, certificateFile.c_str()) != 1)
        fail("cannot load certificate file " + certificateFile);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(readPrivateKey(keyFile, passPhrase),
                                                            EVP_PKEY_free);
    if (SSL_CTX_use_PrivateKey(ctx_, key.get()) != 1 || SSL_CTX_check_private_key(ctx_) != 1)
        fail("key file " + keyFile + " does not match certificate " + certificateFile);
    guard.release();
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }
