/*
 * Tests the TLS HTTP server end to end by writing raw HTTP/1.x bytes over a test TLS client and
 * parsing the replies with ReplyReader. The HttpServerTest fixture starts a server whose handler
 * is wrapped in a lambda holding a release probe token, and it records every peer the connect hook
 * reports. TearDown destroys the server and then checks the probe, so each test also shows that
 * the handler copy is freed with the server. The cases cover keep-alive, pipelining, parked
 * connections, handler failures, connection closing, 100-continue, idle time-outs, concurrency,
 * deactivation and a curl client.
 */
#include "net/http/http_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../test_tls.h"

using namespace std::chrono_literals;

namespace {

// One parsed response; status stays 0 when the stream ends before the header block is complete.
struct Reply {
    int status = 0;
    // Ends with the CRLF of the last field, so every field in it can be searched as "Name:
    // value\r\n".
    std::string head;  // status line and fields
    std::string body;
};

// Reads responses one after the other from a TLS client.
class ReplyReader {
  public:
    explicit ReplyReader(TestTlsClient& client) : client_(client) {}

    // Nothing (status 0) when the stream ends first.
    Reply next(bool headOnly = false) {
        Reply reply;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return reply;
        reply.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        // The code sits after "HTTP/1.1 ", so for "HTTP/1.1 200 OK" characters 9 to 11 give 200.
        reply.status = std::stoi(reply.head.substr(9, 3));
        // A reply without the field, such as "100 Continue", gets length 0 and an empty body.
        const size_t length = contentLength(reply.head);
        if (headOnly) return reply;
        while (buffer_.size() < length)
            if (!more()) return reply;
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }
    // True when the server closed the stream with nothing more to read.
    bool atEnd() { return buffer_.empty() && !more(); }

  private:
    // stoul stops at the CR after the digits, so "Content-Length: 19\r\n" gives 19.
    static size_t contentLength(const std::string& head) {
        const size_t at = head.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }
    // Reads one byte at a time, because a larger request would block until that many bytes arrive
    // even after the current reply is complete.
    bool more() {
        const std::string chunk = client_.read(1);
        buffer_ += chunk;
        return !chunk.empty();
    }

    TestTlsClient& client_;
    std::string buffer_;
};

// Describes what arrived: method|path|query|body|peer.
HttpResponse describeRequest(const HttpRequest& request) {
    // Both paths put CRLF into text that a careless server would copy into its header block.
    if (request.path == "/throw") throw std::runtime_error("kaputt\r\nX-Injected: 1");
    if (request.path == "/type") return HttpResponse{200, "x", "text/plain\r\nX-Injected: 1"};
    return HttpResponse{200,
                        request.method + "|" + request.path + "|" + request.query + "|" +
                            request.body + "|" + request.peerAddress,
                        "text/html"};
}

class HttpServerTest : public ::testing::Test {
  protected:
    // The token captured with the handler lets TearDown tell whether destroying the server
    // released this lambda.
    void start(HttpServer::Handler handler = describeRequest,
               std::chrono::milliseconds idleTimeout = 60s) {
        HttpServerSettings settings;
        settings.tls = files.context();
        settings.idleTimeout = idleTimeout;
        server = std::make_unique<HttpServer>(
            [handler = std::move(handler), token = probe.token()](const HttpRequest& request) {
                return handler(request);
            },
            settings);
        // Called once per accepted connection, so the number of peers equals the number of TCP
        // connections.
        server->setConnectHook([this](const std::string& peer) {
            std::lock_guard lock(mutex);
            peers.push_back(peer);
        });
        server->activate();
    }
    std::unique_ptr<TestTlsClient> connect() {
        auto client = std::make_unique<TestTlsClient>("127.0.0.1", server->port());
        EXPECT_TRUE(client->connected());
        return client;
    }

    void TearDown() override {
        // The server must be gone before the probe is checked, since it owns the handler that
        // holds the token.
        server.reset();
        EXPECT_TRUE(probe.released());
    }

    TestCertificate files;
    ReleaseProbe probe;
    std::unique_ptr<HttpServer> server;
    std::mutex mutex;
    std::vector<std::string> peers;
};

}  // namespace

TEST_F(HttpServerTest, KeepAliveConnectionServesSeveralRequests) {
    start();
    auto client = connect();
    ReplyReader reader(*client);
    for (const std::string query : {"nr=1",
                                    "nr=2@bez=B\x7f"
                                    "FCro?x#y"}) {
        // The second query contains unusual characters and must come back in the body byte for
        // byte.
        ASSERT_TRUE(client->write("GET /global?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        const Reply reply = reader.next();
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.head.find("Content-Type: text/html\r\n"), std::string::npos);
        // A keep-alive HTTP/1.1 reply carries no Connection field.
        EXPECT_EQ(reply.head.find("Connection:"), std::string::npos);
        EXPECT_EQ(reply.body, "GET|/global|" + query + "||127.0.0.1");
    }
    std::lock_guard lock(mutex);
    // One entry shows that both requests used the same connection.
    EXPECT_EQ(peers, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    start();
    auto client = connect();
    ASSERT_TRUE(
        client->write("GET /a HTTP/1.1\r\n\r\n"
                      "HEAD /b HTTP/1.1\r\n\r\n"
                      "POST /c?q HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 7\r\n\r\nnr=1@ab"
                      "DELETE /d HTTP/1.1\r\n\r\n"
                      "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n"
                      "GET /f HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ReplyReader reader(*client);
    EXPECT_EQ(reader.next().body, "GET|/a|||127.0.0.1");
    // A HEAD reply has no body, so reading one would swallow the start of the next reply.
    const Reply head = reader.next(true);
    EXPECT_EQ(head.status, 200);
    // 19 is the length of the body the GET would have had: 4 + 1 + 2 + 3 + 9 characters.
    EXPECT_NE(head.head.find("Content-Length: 19\r\n"),
              std::string::npos);  // "HEAD|/b|||127.0.0.1"
    EXPECT_EQ(reader.next().body, "POST|/c|q|nr=1@ab|127.0.0.1");
    // The DELETE is answered 501 without ending the connection, since the following requests are
    // still served.
    EXPECT_EQ(reader.next().status, 501);
    // The chunked body "2\r\nxy\r\n0\r\n\r\n" reaches the handler decoded as "xy".
    EXPECT_EQ(reader.next().body, "POST|/e||xy|127.0.0.1");
    const Reply last = reader.next();
    EXPECT_EQ(last.body, "GET|/f|||127.0.0.1");
    EXPECT_NE(last.head.find("Connection: close\r\n"), std::string::npos);
    // The Connection: close on the last request ends the stream after its reply.
    EXPECT_TRUE(reader.atEnd());
}

// After a reply the connection waits without a thread; what arrives then is served by the
// watching thread, or handed to a thread of its own where that would have to wait.
TEST_F(HttpServerTest, ParkedConnectionServesWhatArrivesNext) {
    // 64 KiB is enough that the reply does not go out in a single TLS record.
    const std::string big(64 * 1024, 'b');
    start([&big](const HttpRequest& request) {
        if (request.path == "/big") return HttpResponse{200, big, "text/plain"};
        return describeRequest(request);
    });
    const struct {
        const char* name;
        // Sleeping 50 ms before each part lets the connection go idle first, so every part reaches
        // a connection that waits for input.
        std::vector<std::string> parts;  // written with a pause between them
        std::vector<std::string> bodies;
        bool ends;
    } cases[] = {
        {"one request", {"GET /a HTTP/1.1\r\n\r\n"}, {"GET|/a|||127.0.0.1"}, false},
        {"by parts",
         {"POST /p HTTP/1.1\r\nContent-", "Length: 3\r\n\r\nx", "yz"},
         {"POST|/p||xyz|127.0.0.1"},
         false},
        {"pipelined",
         {"GET /1 HTTP/1.1\r\n\r\nGET /big HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"},
         {"GET|/1|||127.0.0.1", big, "GET|/2|||127.0.0.1"},
         false},
        {"large reply", {"GET /big HTTP/1.1\r\n\r\n"}, {big}, false},
        {"closing", {"GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"}, {"GET|/c|||127.0.0.1"},
         true},
        {"refused", {"GET /a b HTTP/1.1\r\n\r\n"}, {"malformed request line"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        ReplyReader reader(*client);
        // The first request and its reply leave the connection parked before the case's parts are
        // sent.
        ASSERT_TRUE(client->write("GET /first HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(reader.next().body, "GET|/first|||127.0.0.1");
        for (const auto& part : c.parts) {
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(client->write(part));
        }
        for (const auto& body : c.bodies) EXPECT_EQ(reader.next().body, body);
        if (c.ends) {
            EXPECT_TRUE(reader.atEnd());
            continue;
        }
        // A further request still being answered shows that the connection survived the case.
        ASSERT_TRUE(client->write("GET /after HTTP/1.1\r\n\r\n"));  // still served
        EXPECT_EQ(reader.next().body, "GET|/after|||127.0.0.1");
    }
}

TEST_F(HttpServerTest, HandlerFailureAnswers500WithItsMessageInTheBodyOnly) {
    start();
    auto client = connect();
    ReplyReader reader(*client);
    for (const char* path : {"/throw", "/type"}) {
        ASSERT_TRUE(client->write(std::string("GET ") + path + " HTTP/1.1\r\n\r\n"));
        const Reply reply = reader.next();
        // Neither the exception text nor the content type may add a field to the head.
        EXPECT_EQ(reply.head.find("\r\nX-Injected"), std::string::npos) << reply.head;
        if (std::string(path) == "/throw") {
            EXPECT_EQ(reply.status, 500);
            // The message, CRLF included, is returned only as the 500 body.
            EXPECT_EQ(reply.body, "kaputt\r\nX-Injected: 1");
        }
    }
    ASSERT_TRUE(client->write("GET /after HTTP/1.1\r\n\r\n"));  // still open
    EXPECT_EQ(reader.next().status, 200);
}

TEST_F(HttpServerTest, ConnectionEndsAfterRefusalOrWhenAsked) {
    start();
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"malformed", "GET /a b HTTP/1.1\r\n\r\n", 400},
        {"too large", "POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
        {"close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        ReplyReader reader(*client);
        ASSERT_TRUE(client->write(c.request));
        const Reply reply = reader.next();
        EXPECT_EQ(reply.status, c.status);
        // Each of these replies announces the close before the stream ends.
        EXPECT_NE(reply.head.find("Connection: close\r\n"), std::string::npos);
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST_F(HttpServerTest, Http10KeepAliveIsConfirmed) {
    start();
    auto client = connect();
    ReplyReader reader(*client);
    // The second round trip proves the connection stayed open after the first.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client->write("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
        const Reply reply = reader.next();
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.head.find("Connection: keep-alive\r\n"), std::string::npos);
    }
}

TEST_F(HttpServerTest, ContinueIsSentBeforeTheBody) {
    start();
    auto client = connect();
    ReplyReader reader(*client);
    ASSERT_TRUE(
        client->write("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // The interim reply has no Content-Length, so ReplyReader returns it with an empty body.
    EXPECT_EQ(reader.next().status, 100);
    ASSERT_TRUE(client->write("body"));
    EXPECT_EQ(reader.next().body, "POST|/p||body|127.0.0.1");
}

TEST_F(HttpServerTest, IdleConnectionTimesOut) {
    // The 100 ms idle time-out is far below the client's 10 s receive time-out.
    start(describeRequest, 100ms);
    auto client = connect();
    ReplyReader reader(*client);
    ASSERT_TRUE(client->write("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(reader.next().status, 200);
    // A true result means the server closed the connection, not that the client's read timed out.
    EXPECT_TRUE(reader.atEnd());  // closed by the server, well before the client's time-out
}

TEST_F(HttpServerTest, ServesConcurrentClients) {
    std::atomic<int> inHandler{0};
    std::atomic<int> mostAtOnce{0};
    start([&](const HttpRequest& request) {
        // Counts handler calls running at once; the loop raises mostAtOnce to now unless another
        // thread already stored a larger value, and on a failed exchange seen is reloaded and
        // compared again.
        const int now = ++inHandler;
        for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
        }
        // The 2 ms pause makes calls from different clients overlap.
        std::this_thread::sleep_for(2ms);
        --inHandler;
        return describeRequest(request);
    });
    std::vector<std::future<int>> clients;
    for (int c = 0; c < 6; ++c) {
        clients.push_back(std::async(std::launch::async, [&, c] {
            auto client = connect();
            ReplyReader reader(*client);
            int correct = 0;
            for (int i = 0; i < 20; ++i) {
                const std::string query = std::to_string(c) + "-" + std::to_string(i);
                client->write("GET /n?" + query + " HTTP/1.1\r\n\r\n");
                // Each request carries its own client and index, so a reply sent to the wrong
                // request would not match.
                correct += reader.next().body == "GET|/n|" + query + "||127.0.0.1";
            }
            return correct;
        }));
    }
    for (auto& client : clients) EXPECT_EQ(client.get(), 20);
    // A value above 1 shows that at least two handler calls overlapped.
    EXPECT_GT(mostAtOnce, 1);
}

// Deactivating must end idle and busy connections without waiting and without touching
// the destroyed server afterwards (run under ASan).
TEST_F(HttpServerTest, DeactivateEndsOpenConnections) {
    std::promise<void> entered;
    // The handler holds a copy of the shared future, so its wait stays valid after the test's own
    // objects change.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    start([&entered, released](const HttpRequest& request) {
        if (request.path == "/slow") {
            entered.set_value();
            released.wait();
        }
        return describeRequest(request);
    });
    auto idle = connect();
    auto busy = connect();
    ASSERT_TRUE(busy->write("GET /slow HTTP/1.1\r\n\r\n"));
    entered.get_future().wait();
    // The port is saved first to check later that it no longer accepts connections.
    const uint16_t port = server->port();
    // Returns while the /slow handler is still blocked.
    server->deactivate();
    EXPECT_FALSE(server->active());
    ReplyReader idleReader(*idle);
    EXPECT_TRUE(idleReader.atEnd());
    // A refused connection shows that the listening socket is closed.
    EXPECT_LT(connectTcp("127.0.0.1", port), 0);
    server.reset();
    // The handler only finishes here, after the server is destroyed.
    release->set_value();  // the busy handler ends after the server is gone
    ReplyReader busyReader(*busy);
    EXPECT_TRUE(busyReader.atEnd());
}

TEST_F(HttpServerTest, ActivateNeedsTlsAndAFreePort) {
    // Default settings carry no TLS context, so activating is refused with logic_error.
    HttpServer plain(describeRequest, HttpServerSettings{});
    EXPECT_THROW(plain.activate(), std::logic_error);
    start();
    HttpServerSettings settings;
    // Binding the port the running server already holds fails with system_error.
    settings.port = server->port();
    settings.tls = files.context();
    HttpServer second(describeRequest, settings);
    EXPECT_THROW(second.activate(), std::system_error);
}

namespace {

// Runs a shell command and returns everything it writes to standard output; an empty string when
// the pipe cannot be opened.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    pclose(pipe);
    return output;
}

}  // namespace

TEST_F(HttpServerTest, CurlReusesTheConnectionAndWaitsForContinue) {
    // The test is skipped rather than failed on hosts without curl.
    if (system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is missing";
    start();
    const std::string base = "https://127.0.0.1:" + std::to_string(server->port());
    // -k accepts the self-signed test certificate, and --max-time keeps a stuck exchange from
    // blocking the test.
    const std::string curl = "curl -sk --max-time 20 ";
    // Two URLs in one curl call are fetched one after the other; the replies come back joined
    // without a separator.
    EXPECT_EQ(run(curl + "'" + base + "/global?nr=1?x' '" + base + "/ports'"),
              "GET|/global|nr=1?x||127.0.0.1GET|/ports|||127.0.0.1");
    {
        std::lock_guard lock(mutex);
        // A single connect hook call shows that curl reused the connection for both URLs.
        EXPECT_EQ(peers.size(), 1u);  // one connection for both
    }
    const std::string body(5000, 'b');
    // With a 20 s expect-100 time-out, curl sends the body only after the server's 100 Continue;
    // -w appends the final status code.
    EXPECT_EQ(run("printf %s " + body + " | " + curl +
                  "-H 'Expect: 100-continue' --expect100-timeout 20 --data-binary @- '" + base +
                  "/p?q' -w '|%{http_code}'"),
              "POST|/p|q|" + body + "|127.0.0.1|200");
    const std::string head = run(curl + "-I '" + base + "/h'");
    EXPECT_NE(head.find("Content-Length: 19\r\n"), std::string::npos) << head;
}
