/*
 * Turns an HttpResponse into HTTP/1.1 bytes. formatResponse builds on formatResponseHead, and both
 * go through effectiveStatus, so the status line, the reason phrase and hasBody's choice all use
 * the same number. The body is read through bodyBytes, so a shared body is sent exactly like an
 * own one.
 */
#include "net/http/http_response.h"

#include <ctime>

namespace {

std::string withoutControlCharacters(const std::string& text) {
    std::string clean;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    return clean;
}

std::string httpDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // strftime returns the length written; the format is fixed-width and fits well within the 64
    // bytes.
    const size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(text, length);
}

bool hasNoBody(int status) { return status == 204 || status == 304; }

int effectiveStatus(const HttpResponse& response) {
    // A status of 0 or 600 is sent as 500.
    return response.status >= 200 && response.status <= 599 ? response.status : 500;
}

}  // namespace

HttpResponse textResponse(int status, std::string body) {
    return HttpResponse{status, std::move(body), "text/plain"};
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // Unlisted codes get a phrase by class: 302 gives "OK", 418 "Client Error", 599
            // "Server Error".
            return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

bool hasBody(const HttpResponse& response) { return !hasNoBody(effectiveStatus(response)); }

std::string formatResponseHead(const HttpResponse& response, bool keepAlive, int minorVersion) {
    const int status = effectiveStatus(response);
    const std::string_view body = response.bodyBytes();
    std::string text;
    // 256 covers the fixed headers; a body under 4096 bytes is reserved for too, so formatResponse
    // can append it to this string without growing it again.
    text.reserve(256 + response.contentType.size() + (body.size() < 4096 ? body.size() : 0));
    // The status line always says HTTP/1.1; minorVersion only changes the Connection header.
    text += "HTTP/1.1 ";
    text += std::to_string(status);
    text += ' ';
    text += reasonPhrase(status);
    text += "\r\nDate: ";
    text += httpDate();
    text += "\r\n";
    // 204 and 304 answers carry neither Content-Type nor Content-Length.
    if (hasBody(response)) {
        text += "Content-Type: ";
        text += withoutControlCharacters(response.contentType);
        text += "\r\nContent-Length: ";
        text += std::to_string(body.size());
        text += "\r\n";
    }
    if (!keepAlive)
        text += "Connection: close\r\n";
    else if (minorVersion == 0)
        text += "Connection: keep-alive\r\n";
    text += "\r\n";
    return text;
}

std::string formatResponse(const HttpResponse& response, bool headOnly, bool keepAlive,
                           int minorVersion) {
    std::string text = formatResponseHead(response, keepAlive, minorVersion);
    // A HEAD answer keeps the Content-Length of the body it leaves out.
    if (!headOnly && hasBody(response)) text += response.bodyBytes();
    return text;
}
