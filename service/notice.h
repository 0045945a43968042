#pragma once
// Completion notices: a job tells the service it has finished by an HTTPS request to the
// service's own command port.

#include <cstdint>
#include <string>

// The name of the local machine, or "localhost" when that name does not resolve.
std::string localhostname();

// "https://" + host + ":" + port + target.
std::string noticeurl(const std::string& host, int32_t port, const std::string& target);

// POSTs an empty body to target (path and query, e.g. "/istkopiert?quelle=3@ziel=12") on
// the local machine's port, with connect and read time-outs of 1000 ms and no certificate
// check. The reply is thrown away and every failure is swallowed: a lost notice is not
// repeated.
void postnotice(int32_t port, const std::string& target);
