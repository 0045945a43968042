#include "net/http/http_connection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/errors.h"

namespace {

using Clock = std::chrono::steady_clock;

// A client has this long for the TLS handshake and each request head: counted from the
// connection, from the previous reply, or from the first byte after an idle keep-alive
// pause (which only the idle time-out bounds; the connection is handed back and served
// again from that byte on). A head that drips in is cut off.
constexpr std::chrono::seconds kRequestHeadTime{10};
// After the same allowance, a body must keep up this average rate.
constexpr size_t kMinBodyBytesPerSecond = 1024;

// By when the request being read must have arrived.
class RequestDeadline {
  public:
    explicit RequestDeadline(Clock::time_point connected) : start_(connected) {}

    // A reply went out: the next request's time starts now, or at its first byte.
    void replied() {
        start_ = Clock::now();
        idle_ = true;
        inBody_ = false;
    }

    // True after a reply until the next request's first byte.
    bool betweenRequests() const { return idle_; }
    void requestBegan() {
        idle_ = false;
        start_ = Clock::now();
    }

    socket_io::Deadline next(const HttpRequestParser& parser) {
        const auto now = Clock::now();
        if (!parser.midRequest()) return start_ + kRequestHeadTime;
        if (idle_) requestBegan();
        if (!parser.readingBody()) return start_ + kRequestHeadTime;
        if (!inBody_) {
            inBody_ = true;
            bodyStart_ = now;
            bodyBytes_ = 0;
        }
        const auto allowance =
            std::chrono::milliseconds(bodyBytes_ * 1000 / kMinBodyBytesPerSecond);
        return bodyStart_ + kRequestHeadTime + allowance;
    }

    void received(size_t bytes) {
        if (inBody_) bodyBytes_ += bytes;
    }

  private:
    Clock::time_point start_;
    bool idle_ = false;  // the first request has no idle pause: it counts from the connection
    bool inBody_ = false;
    Clock::time_point bodyStart_;
    size_t bodyBytes_ = 0;
};

// Replies are written without a deadline: only the time-out bounds a slow reader.
size_t readWithin(Connection& connection, char* buffer, size_t size, socket_io::Deadline deadline) {
    connection.setDeadline(deadline);
    const size_t got = connection.readSome(buffer, size);
    connection.setDeadline(std::nullopt);
    return got;
}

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

namespace {

// A shared body up to this size goes out in one write with its head, as one TLS record:
// a copy costs less than a second record and send.
constexpr size_t kBodyCopiedIntoReply = 64 * 1024;

// The bytes of one reply: its head, with the body unless a shared body follows it.
struct Reply {
    std::string text;
    std::shared_ptr<const std::string> sharedBody;

    bool empty() const { return text.empty(); }
    size_t size() const { return text.size() + (sharedBody ? sharedBody->size() : 0); }
};

void writeReply(Connection& connection, Reply reply) {
    connection.writeAll(reply.text);
    if (reply.sharedBody) connection.writeAll(*reply.sharedBody);
}

// What one connection's parsing and timing keep between the calls that serve it.
struct HttpConnectionState {
    HttpConnectionState(const HttpLimits& limits, Clock::time_point connected)
        : parser(limits), deadline(connected) {}
    HttpRequestParser parser;
    RequestDeadline deadline;
    Reply pendingReply;  // answered on the watching thread, left to the connection's own
    bool closeAfterPending = false;
};

HttpConnectionState& stateOf(Connection& connection) {
    return *static_cast<HttpConnectionState*>(connection.protocolState().get());
}

// The reply to one parsed request.
Reply replyTo(HttpRequest& request, const Connection& connection,
              const HttpConnectionSettings& settings) {
    request.peerAddress = connection.peerAddress();
    HttpResponse response = answer(request, settings.handler);
    const bool headOnly = request.method == "HEAD";
    if (!response.sharedBody || response.sharedBody->size() <= kBodyCopiedIntoReply)
        return {formatResponse(response, headOnly, request.keepAlive, request.minorVersion), {}};
    Reply reply{formatResponseHead(response, request.keepAlive, request.minorVersion), {}};
    if (!headOnly && hasBody(response)) reply.sharedBody = std::move(response.sharedBody);
    return reply;
}

void refuseRequest(Connection& connection, const HttpParseError& error) {
    connection.writeAll(
        formatResponse(textResponse(error.status(), error.what()), false, false, 1));
}

// The watching thread writes a reply itself only when it surely fits into the socket at
// once: small, and nothing of earlier replies still waiting for the peer.
constexpr size_t kReplyWrittenAtOnce = 8 * 1024;

}  // namespace

TcpListener::Served serveHttpConnection(Connection& connection,
                                        const HttpConnectionSettings& settings) {
    using Served = TcpListener::Served;
    const auto now = Clock::now();
    connection.setTimeout(settings.idleTimeout);
    if (!connection.protocolState()) {
        if (settings.tls && !connection.isTls()) {
            connection.setDeadline(now + kRequestHeadTime);
            connection.startTls(*settings.tls);
            connection.setDeadline(std::nullopt);
        }
        connection.protocolState() = std::make_shared<HttpConnectionState>(settings.limits, now);
    }
    HttpConnectionState& state = stateOf(connection);
    auto& parser = state.parser;
    auto& deadline = state.deadline;
    if (!state.pendingReply.empty()) {
        writeReply(connection, std::exchange(state.pendingReply, Reply()));
        if (state.closeAfterPending) return Served::done;
        deadline.replied();
    } else if (!parser.midRequest()) {
        deadline = RequestDeadline(now);  // after an idle pause, from its first byte
    }
    char buffer[16 * 1024];
    for (;;) {
        try {
            while (auto request = parser.next()) {
                writeReply(connection, replyTo(*request, connection, settings));
                if (!request->keepAlive) return Served::done;
                deadline.replied();
            }
        } catch (const HttpParseError& error) {
            refuseRequest(connection, error);
            return Served::done;
        }
        if (parser.takeContinueRequest()) connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        // After a reply the connection goes back to the watching thread, unless the next
        // request already lies here where it cannot see it. Holding on to the thread
        // for a client that keeps asking would give every busy connection a thread of
        // its own, all taking turns on the same cores.
        if (deadline.betweenRequests() && !parser.midRequest() && !connection.inputBuffered())
            return Served::idle;
        const size_t got = readWithin(connection, buffer, sizeof buffer, deadline.next(parser));
        if (got == 0) return Served::done;
        parser.feed(std::string_view(buffer, got));
        deadline.received(got);
    }
}

TcpListener::Served serveReadyHttpRequest(Connection& connection,
                                          const HttpConnectionSettings& settings) {
    using Served = TcpListener::Served;
    if (!connection.protocolState()) return Served::busy;
    HttpConnectionState& state = stateOf(connection);
    auto& parser = state.parser;
    state.deadline = RequestDeadline(Clock::now());
    char buffer[16 * 1024];
    size_t got = 0;
    try {
        got = readWithin(connection, buffer, sizeof buffer, Clock::now());  // no waiting
    } catch (const TimeoutError&) {
        return Served::busy;  // part of a TLS record: the rest is waited for on a thread
    }
    if (got == 0) return Served::done;
    parser.feed(std::string_view(buffer, got));
    std::optional<HttpRequest> request;
    try {
        request = parser.next();
    } catch (const HttpParseError& error) {
        refuseRequest(connection, error);
        return Served::done;
    }
    if (!request) return Served::busy;
    Reply reply = replyTo(*request, connection, settings);
    if (reply.size() > kReplyWrittenAtOnce || connection.unsentBytes() > 0) {
        state.pendingReply = std::move(reply);
        state.closeAfterPending = !request->keepAlive;
        return Served::busy;
    }
    writeReply(connection, std::move(reply));
    if (!request->keepAlive) return Served::done;
    // Pipelined: more of it read already. What is still in the socket wakes a watching
    // thread again at once.
    if (parser.midRequest() || connection.inputBuffered()) return Served::busy;
    state.deadline.replied();
    return Served::idle;
}
