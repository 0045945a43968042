#include "net/http/http_connection.h"

#include <exception>

namespace {

bool isServedMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "POST";
}

}  // namespace

HttpResponse answer(const HttpRequest& request,
                    const std::function<HttpResponse(const HttpRequest&)>& handler) {
    if (!isServedMethod(request.method)) return textResponse(501, "Not Implemented");
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return textResponse(500, error.what());
    } catch (...) {
        return textResponse(500, "unknown error");
    }
}

void serveHttpConnection(Connection& connection, const HttpConnectionSettings& settings) {
    connection.setTimeout(settings.idleTimeout);
    if (settings.tls) connection.startTls(*settings.tls);
    HttpRequestParser parser(settings.limits);
    char buffer[16 * 1024];
    for (;;) {
        try {
            while (auto request = parser.next()) {
                request->peerAddress = connection.peerAddress();
                const HttpResponse response = answer(*request, settings.handler);
                connection.writeAll(formatResponse(response, request->method == "HEAD",
                                                   request->keepAlive, request->minorVersion));
                if (!request->keepAlive) return;
            }
        } catch (const HttpParseError& error) {
            connection.writeAll(
                formatResponse(textResponse(error.status(), error.what()), false, false, 1));
            return;
        }
        if (parser.takeContinueRequest()) connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        const size_t got = connection.readSome(buffer, sizeof buffer);
        if (got == 0) return;
        parser.feed(std::string_view(buffer, got));
    }
}
