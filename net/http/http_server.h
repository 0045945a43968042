#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/http/http_parser.h"
#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "net/tcp_listener.h"
#include "net/tls_context.h"

struct HttpServerSettings {
    uint16_t port = 0;                             // 0 picks a free port
    std::shared_ptr<const TlsContext> tls;         // required: every connection is TLS
    std::chrono::milliseconds idleTimeout{60000};  // between requests; bounds each read and write
    std::chrono::milliseconds deactivateWait{0};   // for open connections
    HttpLimits limits;
    // Open connections at once; at the limit, idle ones make room (see TcpListener).
    size_t maxConnections = SIZE_MAX;
};

// An HTTPS/1.1 server, TLS from the first byte, keep-alive with pipelining. A connection
// has a thread while a request is under way; between requests it waits without one. GET, HEAD and
// POST go to the handler; HEAD answers carry no body. Other methods are answered 501. A handler
// that throws is answered 500 with the exception's message as a plain-text body. A request the
// parser refuses is answered with its status and ends the connection, as does an idle time-out.
class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // The handler runs on connection threads, concurrently, and may still run after
    // deactivate() returns: what it captures must outlive it.
    HttpServer(Handler handler, HttpServerSettings settings);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Setters take effect at the next activate().
    void setPort(uint16_t port) { settings_.port = port; }
    void setTlsContext(std::shared_ptr<const TlsContext> tls) { settings_.tls = std::move(tls); }
    // Called on the connection's thread with the peer address, before the TLS handshake.
    void setConnectHook(TcpListener::ConnectHook hook) { connectHook_ = std::move(hook); }

    // Throws std::system_error when the port cannot be bound, std::logic_error without a
    // TLS context. No effect when active.
    void activate();
    // Stops accepting and aborts open connections, waiting settings.deactivateWait.
    void deactivate();
    bool active() const { return listener_ && listener_->active(); }
    // The configured port, or the bound one while active.
    uint16_t port() const { return active() ? listener_->port() : settings_.port; }

  private:
    Handler handler_;
    HttpServerSettings settings_;
    TcpListener::ConnectHook connectHook_;
    std::unique_ptr<TcpListener> listener_;
};
