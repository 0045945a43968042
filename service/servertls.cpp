/*
 * Builds the service's shared TLS context on the first call and returns that same object on every
 * later one, keeping it in the service's own member.
 */
#include "service/servertls.h"

#include <memory>

#include "service/skribolantiumservice.h"

const TlsContext& serverTlsContext(TSkribolantiumService& service) {
    if (!service.IdServerIOHandlerSSLOpenSSL1) {
        const TlsFiles& files = service.tlsFiles();
        service.IdServerIOHandlerSSLOpenSSL1 = std::make_unique<TlsContext>(
            files.certFile, files.keyFile,
            &TSkribolantiumService::IdServerIOHandlerSSLOpenSSL1GetPassword);
    }
    return *service.IdServerIOHandlerSSLOpenSSL1;
}
