#include "net/http/http_server.h"

#include <stdexcept>

#include "net/http/http_connection.h"

namespace {

constexpr std::chrono::seconds kFirstBytesTime{10};

}  // namespace

HttpServer::HttpServer(Handler handler, HttpServerSettings settings)
    : handler_(std::move(handler)), settings_(std::move(settings)) {}

void HttpServer::activate() {
    if (active()) return;
    if (!settings_.tls) throw std::logic_error("HTTPS server without TLS context");
    // Connection threads may outlive this server: they share these settings.
    auto shared = std::make_shared<const HttpConnectionSettings>(
        HttpConnectionSettings{settings_.tls, handler_, settings_.idleTimeout, settings_.limits});
    auto listener = std::make_unique<TcpListener>(
        settings_.port,
        [shared](Connection& connection) { return serveHttpConnection(connection, *shared); },
        settings_.idleTimeout);
    listener->setReadyHandler(
        [shared](Connection& connection) { return serveReadyHttpRequest(connection, *shared); });
    listener->setConnectHook(connectHook_);
    listener->limitPerAddress(kMaxConnectionsPerAddress);
    listener->limitConnections(settings_.maxConnections);
    // A connection that has sent nothing costs no thread; it has as long for its first
    // bytes as a request head has to arrive.
    listener->waitForFirstInput(kFirstBytesTime);
    listener->activate();
    listener_ = std::move(listener);
}

void HttpServer::deactivate() {
    if (listener_) listener_->deactivate(settings_.deactivateWait);
}
