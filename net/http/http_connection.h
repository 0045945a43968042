#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "net/connection.h"
#include "net/http/http_parser.h"
#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "net/tcp_listener.h"
#include "net/tls_context.h"

// What one HTTP connection needs; shared by the connection threads of a server.
struct HttpConnectionSettings {
    std::shared_ptr<const TlsContext> tls;  // nullptr: plain
    std::function<HttpResponse(const HttpRequest&)> handler;
    std::chrono::milliseconds idleTimeout;
    HttpLimits limits;
};

// Serves requests on one connection until the client or a refused request ends it
// (done), or until it falls idle between requests (idle: call again when input arrives).
// A time-out or a broken stream ends it by exception.
TcpListener::Served serveHttpConnection(Connection& connection,
                                        const HttpConnectionSettings& settings);

// Serves the next request of a connection that fell idle and has input again, on the
// watching thread: idle once answered, busy (go on with serveHttpConnection on a thread of
// its own) when it would have to wait for the peer: a request still coming in, several
// pipelined, a reply that may not fit into the socket at once.
TcpListener::Served serveReadyHttpRequest(Connection& connection,
                                          const HttpConnectionSettings& settings);

// The answer to one parsed request: the handler's for GET, HEAD and POST, 501 otherwise,
// 500 with the message when the handler throws.
HttpResponse answer(const HttpRequest& request,
                    const std::function<HttpResponse(const HttpRequest&)>& handler);
