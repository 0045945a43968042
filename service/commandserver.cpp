// Activation of the HTTPS command server in the service's start.

#include <cstddef>
#include <exception>
#include <memory>

#include "net/tcp_listener.h"
#include "service/commands.h"
#include "service/servertls.h"
#include "service/skribolantiumservice.h"

namespace {

// The module owns the context and deactivates the server before releasing it.
std::shared_ptr<const TlsContext> borrowed(const TlsContext& context) {
    return std::shared_ptr<const TlsContext>(std::shared_ptr<const TlsContext>(), &context);
}

// The HTTPS port and the four FTP ports share the descriptors of the process; an HTTPS
// connection takes one of the port's share.
HttpServerSettings commandServerSettings() {
    constexpr size_t servedPorts = 5;
    HttpServerSettings settings;
    settings.maxConnections = connectionLimitPerPort(servedPorts, 1);
    return settings;
}

}  // namespace

void TSkribolantiumService::activateHttpServer() {
    try {
        if (!IdHTTPServer1) {
            IdHTTPServer1 = std::make_unique<HttpServer>(
                [this](const HttpRequest& request) {
                    return IdHTTPServer1CommandGet(*this, request);
                },
                commandServerSettings());
            IdHTTPServer1->setConnectHook(
                [this](const std::string& peer) { IdHTTPServer1Connect(peer); });
        }
        IdHTTPServer1->setTlsContext(borrowed(serverTlsContext(*this)));
        IdHTTPServer1->setPort(static_cast<uint16_t>(settings().httpPort1));
        IdHTTPServer1->activate();
    } catch (const std::exception& e) {
        writeerrorlog(startFailed + std::string(e.what()));
        requestTerminate();
        return;
    }
    logStep("Http gestartet");
}
