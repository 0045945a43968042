// Activation of the HTTPS command server in the service's start.

#include <exception>
#include <memory>

#include "service/commands.h"
#include "service/servertls.h"
#include "service/skribolantiumservice.h"

namespace {

// The module owns the context and deactivates the server before releasing it.
std::shared_ptr<const TlsContext> borrowed(const TlsContext& context) {
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing when the server drops it.
    return std::shared_ptr<const TlsContext>(std::shared_ptr<const TlsContext>(), &context);
}

}  // namespace

void TSkribolantiumService::activateHttpServer() {
    try {
        // The server is made only once; a later activation reuses it and only sets the TLS context
        // and port again.
        if (!IdHTTPServer1) {
            IdHTTPServer1 = std::make_unique<HttpServer>(
                [this](const HttpRequest& request) {
                    return IdHTTPServer1CommandGet(*this, request);
                },
                HttpServerSettings{});
            IdHTTPServer1->setConnectHook(
                [this](const std::string& peer) { IdHTTPServer1Connect(peer); });
        }
        IdHTTPServer1->setTlsContext(borrowed(serverTlsContext(*this)));
        IdHTTPServer1->setPort(static_cast<uint16_t>(settings().httpPort1));
        IdHTTPServer1->activate();
    } catch (const std::exception& e) {
        // A failure while making, configuring or binding the server is logged, and the service is
        // asked to end; "Http gestartet" is logged only on success.
        writeerrorlog(startFailed + std::string(e.what()));
        requestTerminate();
        return;
    }
    logStep("Http gestartet");
}
