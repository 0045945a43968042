#pragma once

#include <string>

struct HttpResponse {
    int status = 200;  // 200 to 599; anything else is sent as 500
    std::string body;  // final bytes, sent as they are
    std::string contentType = "text/html";
};

// A response whose body is plain text, for the server's own error answers.
HttpResponse textResponse(int status, std::string body);

// The bytes of a response: status line, Date, Content-Type, Content-Length, Connection
// (when it differs from the version's default), then the body unless headOnly.
// Control characters in the content type are dropped so no header can be injected.
std::string formatResponse(const HttpResponse& response, bool headOnly, bool keepAlive,
                           int minorVersion);

const char* reasonPhrase(int status);
