#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/http/http_request.h"

struct HttpLimits {
    size_t maxRequestLine = 8 * 1024;   // longer: 414
    size_t maxHeaderBytes = 16 * 1024;  // field lines, trailers included; more: 431
    size_t maxHeaderCount = 100;        // fields, trailers included; more: 431
    // A command's form POST is a few KiB; a larger body is refused from its head, before
    // it is buffered.
    size_t maxBodyBytes = 64 * 1024;  // more: 413
};

// A request the server must refuse; status() is the answer (400, 413, 414, 431, 501,
// 505). The connection is closed after answering.
class HttpParseError : public std::runtime_error {
  public:
    HttpParseError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// Reads HTTP/1.x requests from a byte stream fed in pieces of any size. Several requests
// in one piece (pipelining) come out one by one, in order.
//
// The request target is taken as sent: every byte except CR, LF, NUL, space and tab is
// accepted, byte 127 and bytes above 127 included, since the command protocol carries
// such bytes raw. Everything else follows HTTP/1.1 strictly: bounded sizes,
// Content-Length or chunked bodies, no obsolete line folding. Bare LF line ends and empty
// lines before a request line are tolerated.
class HttpRequestParser {
  public:
    explicit HttpRequestParser(const HttpLimits& limits = {}) : limits_(limits) {}

    void feed(std::string_view bytes);
    // The next complete request, or nothing until more bytes arrive. Throws
    // HttpParseError; the parser is unusable afterwards.
    std::optional<HttpRequest> next();
    // True once for a request whose headers asked for "100-continue" while its body has
    // not arrived yet: the server sends the interim response.
    bool takeContinueRequest();
    // True while bytes of an unfinished request wait (line ends before a request line do
    // not count).
    bool midRequest() const;
    // True once the head of the unfinished request is complete: its body is on the way.
    bool readingBody() const;

  private:
    enum class State { RequestLine, Headers, Body, ChunkSize, ChunkData, Trailers };

    std::optional<std::string_view> takeLine(size_t maxLength, int status);
    bool parseRequestLine();
    bool parseFieldLines(bool trailers);  // true at the empty line that ends them
    bool parseHeaders();
    bool parseTrailers();
    bool parseChunkSize();
    bool parseChunkData();
    bool parseBody();
    void addHeaderLine(std::string_view line, bool trailer);
    void startBody();
    HttpRequest finish();

    HttpLimits limits_;
    std::string buffer_;
    size_t pos_ = 0;  // bytes of buffer_ already parsed
    State state_ = State::RequestLine;
    HttpRequest request_;
    size_t headerBytes_ = 0;  // field line contents, line ends not counted
    size_t headerCount_ = 0;
    size_t remaining_ = 0;  // of the body or the current chunk
    bool continueRequested_ = false;
};
