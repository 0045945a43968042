/*
 * Installs a client-hello callback on the context. It zeroes the ticket count of any handshake
 * whose hello carries the pre-shared-key extension, which is how a resumption attempt shows.
 */
#include "net/tls_resumption.h"

#include <openssl/ssl.h>
#include <openssl/tls1.h>

namespace {

int onClientHello(SSL* ssl, int*, void*) {
    const unsigned char* extension = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_psk, &extension, &length) == 1)
        SSL_set_num_tickets(ssl, 0);
    return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

void issueNoTicketsOnResumption(const TlsContext& context) {
    SSL_CTX_set_client_hello_cb(context.native(), onClientHello, nullptr);
}
