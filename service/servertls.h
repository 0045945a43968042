#pragma once
// The TLS layer shared by the HTTPS server and the FTP servers.

#include "net/tls_context.h"

class TSkribolantiumService;

// The module's IdServerIOHandlerSSLOpenSSL1, loaded on first use from tlsFiles() with
// the pass phrase of IdServerIOHandlerSSLOpenSSL1GetPassword. Call it from the start
// handler, before any server is activated. Throws std::runtime_error with OpenSSL's
// message when the certificate or key cannot be used; the next call tries again.
const TlsContext& serverTlsContext(TSkribolantiumService& service);
