#pragma once
// Completion notices: a job tells the service it has finished by an HTTPS request to the
// service's own command port.

#include <cstdint>
#include <string>

// "https://localhost:" + port + target: "localhost" always names this machine, whatever
// the resolver says of its host name.
std::string noticeurl(int32_t port, const std::string& target);

// POSTs an empty body to target (path and query, e.g. "/istkopiert?quelle=3@ziel=12") on
// the local machine's port, with no certificate check. The connection (TCP and TLS) may
// take 1000 ms; after that each wait for reply data may take 1000 ms on its own. The reply
// is thrown away and every failure is swallowed: a lost notice is not repeated.
void postnotice(int32_t port, const std::string& target);
