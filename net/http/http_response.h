#pragma once

#include <memory>
#include <string>
#include <string_view>

struct HttpResponse {
    int status = 200;  // 200 to 599; anything else is sent as 500
    std::string body;  // final bytes, sent as they are
    std::string contentType = "text/html";
    // When set, sent instead of body: a large reply that many connections send at once is
    // shared by them, never copied into each.
    std::shared_ptr<const std::string> sharedBody = nullptr;

    std::string_view bodyBytes() const { return sharedBody ? *sharedBody : body; }
};

// A response whose body is plain text, for the server's own error answers.
HttpResponse textResponse(int status, std::string body);

// The bytes of a response: status line, Date, Content-Type, Content-Length, Connection
// (when it differs from the version's default), then the body unless headOnly.
// Control characters in the content type are dropped so no header can be injected.
std::string formatResponse(const HttpResponse& response, bool headOnly, bool keepAlive,
                           int minorVersion);
// The same without the body.
std::string formatResponseHead(const HttpResponse& response, bool keepAlive, int minorVersion);
// Whether a response of this status carries a body at all.
bool hasBody(const HttpResponse& response);

const char* reasonPhrase(int status);
