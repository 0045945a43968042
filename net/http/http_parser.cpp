/*
 * Turns a growing byte buffer into HTTP requests through a state machine. feed appends bytes, and
 * next runs one parse step per state until a step lacks bytes or the state returns to RequestLine,
 * when finish hands out the completed request. Every step consumes input by advancing pos_ over
 * buffer_, and feed drops the consumed prefix. Length checks reject oversized lines before their
 * end arrives, and every violation throws HttpParseError through reject. headerBytes_ and
 * headerCount_ cover headers and trailers together, so both count against the same limits.
 */
#include "net/http/http_parser.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "net/http/http_target.h"

namespace {

// Bounds the chunk-size line, including any chunk extension after the size.
constexpr size_t kMaxChunkSizeLine = 1024;

bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isTargetByte(char c) { return c != '\r' && c != '\n' && c != '\0' && c != ' ' && c != '\t'; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

[[noreturn]] void reject(int status, const std::string& message) {
    throw HttpParseError(status, message);
}

// "HTTP/1.1" -> 1. Other major versions: 505; anything else: 400.
int minorVersionOf(std::string_view version) {
    // For example, "HTTP/1.0" returns 0, "HTTP/2.0" is refused with 505, and "HTTP/1.10" fails the
    // length check with 400.
    const bool shaped = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                        std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                        std::isdigit(static_cast<unsigned char>(version[7]));
    if (!shaped) reject(400, "malformed request line");
    if (version[5] != '1') reject(505, "HTTP version not supported");
    return version[7] - '0';
}

// Every Content-Length field must hold the same digits-only value, and a missing field means 0.
size_t contentLengthOf(const HttpHeaders& headers, size_t maxBody) {
    std::optional<size_t> length;
    for (std::string_view value : headers.all("Content-Length")) {
        value = trimBlanks(value);
        if (value.empty() ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            reject(400, "malformed Content-Length");
        // Points at the first significant digit, or at the end when every digit is zero ("000"
        // gives 3). Leading zeros therefore do not count toward the 18-digit bound, and 18 digits
        // always fit in the 64-bit stoull result.
        const size_t first = std::min(value.find_first_not_of('0'), value.size());
        if (value.size() - first > 18) reject(413, "body too large");
        const size_t parsed = std::stoull(std::string(value));
        // Equal values in separate fields are accepted: "0005" and "5" agree.
        if (length && *length != parsed) reject(400, "conflicting Content-Length");
        length = parsed;
    }
    if (length.value_or(0) > maxBody) reject(413, "body too large");
    return length.value_or(0);
}

bool keepAliveOf(const HttpRequest& request) {
    const auto tokens = listElements(request.headers, "Connection");
    const auto has = [&](const char* token) {
        return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
    };
    if (has("close")) return false;
    return request.minorVersion >= 1 || has("keep-alive");
}

}  // namespace

// Compacts the buffer only here, so string views into buffer_ taken during next stay valid until
// the next feed.
void HttpRequestParser::feed(std::string_view bytes) {
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    buffer_.append(bytes);
}

bool HttpRequestParser::takeContinueRequest() { return std::exchange(continueRequested_, false); }

// In RequestLine state, leftover CR and LF bytes alone still count as idle, because
// parseRequestLine skips empty lines.
bool HttpRequestParser::midRequest() const {
    if (state_ != State::RequestLine) return true;
    return std::string_view(buffer_).find_first_not_of("\r\n", pos_) != std::string_view::npos;
}

bool HttpRequestParser::readingBody() const {
    return state_ != State::RequestLine && state_ != State::Headers;
}

// With maxLength 8192, an unfinished line of 8193 bytes may still be 8192 bytes plus its CR, so it
// waits; at 8194 bytes it is refused before the LF arrives. Once the LF is found, the CR-stripped
// line must fit maxLength. The returned view points into buffer_.
std::optional<std::string_view> HttpRequestParser::takeLine(size_t maxLength, int status) {
    const std::string_view rest = std::string_view(buffer_).substr(pos_);
    const size_t end = rest.find('\n');
    // One byte over the bound may be the CR of the line end.
    const size_t length = end == std::string_view::npos ? rest.size() : end;
    if (length > maxLength + 1) reject(status, "line too long");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > maxLength) reject(status, "line too long");
    pos_ += end + 1;
    return line;
}

// Returns nothing when a step needs more bytes and keeps the state for the next call; a step that
// moves the state back to RequestLine has completed a request.
std::optional<HttpRequest> HttpRequestParser::next() {
    for (;;) {
        bool progressed = false;
        switch (state_) {
            case State::RequestLine:
                progressed = parseRequestLine();
                break;
            case State::Headers:
                progressed = parseHeaders();
                break;
            case State::Body:
                progressed = parseBody();
                break;
            case State::ChunkSize:
                progressed = parseChunkSize();
                break;
            case State::ChunkData:
                progressed = parseChunkData();
                break;
            case State::Trailers:
                progressed = parseTrailers();
                break;
        }
        if (!progressed) return std::nullopt;
        if (state_ == State::RequestLine) return finish();
    }
}

bool HttpRequestParser::parseRequestLine() {
    std::optional<std::string_view> line;
    do {  // empty lines before a request are allowed
        line = takeLine(limits_.maxRequestLine, 414);
        if (!line) return false;
    } while (line->empty());

    // Each separator must be exactly one space: "GET /a HTTP/1.1" splits into GET, /a and
    // HTTP/1.1, while a double space leaves an empty target (400), and extra text after the
    // version lands in the version and fails minorVersionOf.
    const size_t firstSpace = line->find(' ');
    const size_t secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : line->find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) reject(400, "malformed request line");
    const std::string_view method = line->substr(0, firstSpace);
    const std::string_view target = line->substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string_view version = line->substr(secondSpace + 1);
    if (!isToken(method)) reject(400, "malformed method");
    if (target.empty() || !std::all_of(target.begin(), target.end(), isTargetByte))
        reject(400, "malformed request target");

    // Per-request counters reset here, so limits apply to each request on a kept-alive connection
    // separately.
    request_ = HttpRequest{};
    request_.minorVersion = minorVersionOf(version);
    request_.method = method;
    request_.target = target;
    headerBytes_ = 0;
    headerCount_ = 0;
    state_ = State::Headers;
    return true;
}

void HttpRequestParser::addHeaderLine(std::string_view line, bool trailer) {
    // Counts the line before checking it, trailer lines included.
    if (++headerCount_ > limits_.maxHeaderCount) reject(431, "too many header fields");
    // line is never empty here, because parseFieldLines returns at the empty line.
    if (isBlank(line.front())) reject(400, "folded header line");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) reject(400, "malformed header line");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isToken(name)) reject(400, "malformed header name");
    // LF cannot occur inside a line since takeLine splits at it; CR can remain only in the middle,
    // as a trailing CR is stripped.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
        reject(400, "malformed header value");
    // Trailer fields are checked and counted but not kept.
    if (!trailer) request_.headers.add(std::string(name), std::string(value));
}

bool HttpRequestParser::parseFieldLines(bool trailers) {
    for (;;) {
        // The room shrinks as lines accumulate: with 16384 allowed and 16000 used, the next line
        // may hold 384 bytes. Once the budget is spent, only the empty line that ends the fields
        // still fits.
        const size_t room =
            limits_.maxHeaderBytes > headerBytes_ ? limits_.maxHeaderBytes - headerBytes_ : 0;
        const auto line = takeLine(room, 431);
        if (!line) return false;
        if (line->empty()) return true;
        headerBytes_ += line->size();
        addHeaderLine(*line, trailers);
    }
}

bool HttpRequestParser::parseHeaders() {
    if (!parseFieldLines(false)) return false;
    startBody();
    return true;
}

void HttpRequestParser::startBody() {
    // Transfer-Encoding takes precedence: "chunked" is accepted, "gzip, chunked" is refused with
    // 501, and "chunked, gzip" with 400 because the body length is unknown.
    const auto codings = listElements(request_.headers, "Transfer-Encoding");
    if (!codings.empty()) {
        if (request_.headers.has("Content-Length"))
            reject(400, "both Transfer-Encoding and Content-Length");
        if (codings.back() != "chunked") reject(400, "body length unknown");
        if (codings.size() > 1) reject(501, "transfer coding not supported");
        state_ = State::ChunkSize;
    } else {
        remaining_ = contentLengthOf(request_.headers, limits_.maxBodyBytes);
        state_ = State::Body;
    }
    const std::string* expect = request_.headers.find("Expect");
    // Only HTTP/1.1 and later with an actual body ask for 100 Continue; Content-Length 0 or none
    // does not.
    continueRequested_ = request_.minorVersion >= 1 && expect &&
                         equalsIgnoringCase(*expect, "100-continue") &&
                         (state_ == State::ChunkSize || remaining_ > 0);
}

bool HttpRequestParser::parseBody() {
    // Waits for the whole body, which contentLengthOf has already limited to maxBodyBytes.
    if (buffer_.size() - pos_ < remaining_) return false;
    request_.body.assign(buffer_, pos_, remaining_);
    pos_ += remaining_;
    state_ = State::RequestLine;
    return true;
}

bool HttpRequestParser::parseChunkSize() {
    const auto line = takeLine(kMaxChunkSizeLine, 400);
    if (!line) return false;
    size_t size = 0;
    size_t digits = 0;
    // The check after each digit stops oversized sizes early: with the default 65536, "10001"
    // (65537) is refused at its fifth digit.
    for (; digits < line->size() && hexDigitValue((*line)[digits]) >= 0; ++digits) {
        size = size * 16 + size_t(hexDigitValue((*line)[digits]));
        if (size > limits_.maxBodyBytes) reject(413, "body too large");
    }
    const std::string_view rest = trimBlanks(line->substr(digits));
    // A chunk extension after ';' is ignored: "1A;name=v" is accepted, while "1A x" and ";x" are
    // rejected.
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) reject(400, "malformed chunk size");
    // The limit applies to the sum of all chunks, not to each chunk alone.
    if (request_.body.size() + size > limits_.maxBodyBytes) reject(413, "body too large");
    remaining_ = size;
    state_ = size == 0 ? State::Trailers : State::ChunkData;
    return true;
}

bool HttpRequestParser::parseChunkData() {
    const std::string_view rest = std::string_view(buffer_).substr(pos_);
    // Needs one byte past the data to see the line end; when that byte is CR, a further byte is
    // needed for the LF, and a bare LF is also accepted.
    if (rest.size() < remaining_ + 1) return false;
    size_t end = remaining_;
    if (rest[end] == '\r') {
        if (rest.size() < remaining_ + 2) return false;
        ++end;
    }
    if (rest[end] != '\n') reject(400, "chunk not followed by line end");
    request_.body.append(rest.substr(0, remaining_));
    pos_ += end + 1;
    state_ = State::ChunkSize;
    return true;
}

bool HttpRequestParser::parseTrailers() {
    if (!parseFieldLines(true)) return false;
    state_ = State::RequestLine;
    return true;
}

// Clears the 100-continue flag so a request that completed before takeContinueRequest was called
// does not leave it set for the next one; the exchange leaves request_ empty.
HttpRequest HttpRequestParser::finish() {
    continueRequested_ = false;
    SplitTarget split = splitTarget(request_.target);
    request_.path = std::move(split.path);
    request_.query = std::move(split.query);
    request_.hasQuery = split.hasQuery;
    request_.keepAlive = keepAliveOf(request_);
    return std::exchange(request_, HttpRequest{});
}
