#pragma once

#include <string>

#include "net/http/http_headers.h"

struct HttpRequest {
    std::string method;     // as sent, case-sensitive ("GET")
    std::string target;     // the request target exactly as sent
    std::string path;       // the target before its first "?", percent-decoded
    std::string query;      // everything after the first "?", raw: not decoded
    bool hasQuery = false;  // the target holds a "?" (query may still be empty)
    int minorVersion = 1;   // HTTP/1.x
    HttpHeaders headers;
    std::string body;         // de-chunked
    std::string peerAddress;  // set by the server
    bool keepAlive = true;    // the connection stays open after the response
};

// The parameter text of a command request: the raw query, or for a POST whose body is
// application/x-www-form-urlencoded the body, followed by "&" and the query when both
// are non-empty.
std::string parameterText(const HttpRequest& request);
