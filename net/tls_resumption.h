#pragma once

#include "net/tls_context.h"

// Makes a TLS 1.3 handshake that resumes an earlier session issue no new session
// tickets. FTP data connections resume the control connection's session; a client that
// uploads never reads from its data connection, so tickets sent there stay unread and
// its close turns into a reset, which can discard the end of the upload on our side.
// Call once, before the context serves its first connection.
void issueNoTicketsOnResumption(const TlsContext& context);
