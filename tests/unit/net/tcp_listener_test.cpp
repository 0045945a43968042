/*
 * Tests TcpListener over plain TCP sockets and TLS clients. Handlers receive a Connection and
 * return a Served value: done ends the connection and idle hands it back to the listener until
 * more input arrives. The cases cover IPv4 and IPv6 on one port, port conflicts, reactivation,
 * handler exceptions, deactivation with and without waiting, TLS session resumption, per-address
 * and total connection limits, idle and first-input time-outs, and eviction of the longest-idle
 * connection when the port is full.
 */
#include "net/tcp_listener.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_tls.h"

using namespace std::chrono_literals;

namespace {

using Served = TcpListener::Served;

// Echoes lines back until the client ends the stream.
Served echoLines(Connection& connection) {
    while (auto line = connection.readLine(1000)) connection.writeAll(*line + "\n");
    // Reached when readLine returns nothing, which ends the handler and the connection.
    return Served::done;
}

// Sends data and returns what a single recv delivers, an empty string on end of stream or error;
// connectTcp's 10 s receive time-out bounds the wait.
std::string roundTrip(int fd, const std::string& data) {
    ::send(fd, data.data(), data.size(), 0);
    char buffer[1000];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return std::string(buffer, got > 0 ? size_t(got) : 0);
}

}  // namespace

TEST(TcpListener, ServesIpv4AndIpv6ClientsOnOnePort) {
    std::mutex mutex;
    std::vector<std::string> peers;
    // Port 0 lets the system choose a free port, which port() reports after activate.
    TcpListener listener(0, echoLines);
    listener.setConnectHook([&](const std::string& peer) {
        std::lock_guard lock(mutex);
        peers.push_back(peer);
    });
    listener.activate();
    ASSERT_NE(listener.port(), 0);
    for (const std::string host : {"127.0.0.1", "::1"}) {
        const int fd = connectTcp(host, listener.port());
        ASSERT_GE(fd, 0) << host;
        EXPECT_EQ(roundTrip(fd, "ping " + host + "\n"), "ping " + host + "\n");
        close(fd);
    }
    listener.deactivate(5s);
    // The hook reports the IPv4 and IPv6 peers in connection order.
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(TcpListener, PortInUseIsReportedByActivate) {
    TcpListener first(0, echoLines);
    first.activate();
    TcpListener second(first.port(), echoLines);
    try {
        second.activate();
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::address_in_use);
        // The message names the failure as well as carrying the error code.
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    // A failed activate leaves the listener inactive.
    EXPECT_FALSE(second.active());
}

TEST(TcpListener, CanBeActivatedAgainAfterDeactivate) {
    TcpListener listener(0, echoLines);
    listener.activate();
    const uint16_t port = listener.port();
    listener.deactivate(5s);
    EXPECT_LT(connectTcp("127.0.0.1", port), 0);
    // The new activation can get a different port, so port() is read again.
    listener.activate();
    const int fd = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(fd, "again\n"), "again\n");
    close(fd);
}

TEST(TcpListener, HandlerExceptionClosesOnlyItsConnection) {
    TcpListener listener(0, [](Connection& connection) {
        // The handler consumes the first line; for the working client that is "ok", so only "echo"
        // comes back.
        if (connection.readLine(100) == "fail") throw std::runtime_error("handler failed");
        return echoLines(connection);
    });
    listener.activate();
    const int failing = connectTcp("127.0.0.1", listener.port());
    const int working = connectTcp("127.0.0.1", listener.port());
    // The exception closes this connection, and roundTrip sees end of stream.
    EXPECT_EQ(roundTrip(failing, "fail\n"), "");  // end of stream
    EXPECT_EQ(roundTrip(working, "ok\necho\n"), "echo\n");
    close(failing);
    close(working);
}

// Connections blocked in a read must end when the listener goes, whether or not it
// waits for them, and the threads must not touch the destroyed listener (run under ASan).
TEST(TcpListener, DeactivateEndsOpenConnections) {
    for (const auto wait : {5000ms, 0ms}) {
        SCOPED_TRACE(wait.count());
        // The counter is shared so threads that outlive the listener still update a live object.
        auto ended = std::make_shared<std::atomic<int>>(0);
        std::vector<int> clients;
        {
            TcpListener listener(0, [ended](Connection& connection) {
                echoLines(connection);
                ++*ended;
                return Served::done;
            });
            listener.activate();
            for (int i = 0; i < 4; ++i) {
                clients.push_back(connectTcp("127.0.0.1", listener.port()));
                EXPECT_EQ(roundTrip(clients.back(), "hi\n"), "hi\n");
            }
            EXPECT_EQ(listener.openConnections(), 4u);
            listener.deactivate(wait);
            // Only a waiting deactivate guarantees all handlers ended before it returns; with 0 ms
            // they finish later.
            if (wait > 0ms) {
                EXPECT_EQ(*ended, 4);
            }
        }
        // Every handler ends in both variants, either before or after the listener's destruction.
        EXPECT_TRUE(waitUntil([&] { return *ended == 4; }));
        for (const int fd : clients) {
            // Each client sees its connection closed.
            EXPECT_EQ(roundTrip(fd, "late\n"), "");
            close(fd);
        }
    }
}

TEST(TcpListener, TlsSessionIsResumedByASecondConnection) {
    TestCertificate files;
    std::shared_ptr<TlsContext> context = files.context();
    ReleaseProbe probe;
    auto listener =
        std::make_unique<TcpListener>(0, [context, token = probe.token()](Connection& connection) {
            connection.startTls(*context);
            return echoLines(connection);
        });
    listener->activate();
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        // nullptr means a fresh session; version caps the protocol so each version is tested on
        // its own.
        TestTlsClient control("127.0.0.1", listener->port(), nullptr, version);
        ASSERT_TRUE(control.connected());
        // TLS 1.3 sends its ticket after the handshake: one exchange receives it.
        ASSERT_TRUE(control.write("first\n"));
        EXPECT_EQ(control.readUntil("\n"), "first\n");
        EXPECT_FALSE(control.resumed());
        // Offering the first connection's session must lead to an abbreviated, resumed handshake.
        TestTlsClient data("127.0.0.1", listener->port(), control.session(), version);
        ASSERT_TRUE(data.connected());
        EXPECT_TRUE(data.resumed());
        ASSERT_TRUE(data.write("second\n"));
        EXPECT_EQ(data.readUntil("\n"), "second\n");
    }
    // Destroying the listener must release the handler and its captured token.
    listener.reset();
    EXPECT_TRUE(probe.released());
}

TEST(TcpListener, RefusesConnectionsBeyondTheLimitOfOneAddress) {
    TcpListener listener(0, echoLines);
    // The refusal handler writes its message, after which the connection is closed.
    listener.limitPerAddress(2, [](Connection& connection) { connection.writeAll("busy\n"); });
    listener.activate();
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(connectTcp("127.0.0.1", listener.port()));
        EXPECT_EQ(roundTrip(held.back(), "held\n"), "held\n");
    }
    const int refused = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(refused, "more\n"), "busy\n");
    char byte;
    EXPECT_LE(recv(refused, &byte, 1, 0), 0) << "closed after the refusal";
    close(refused);

    const int other = connectTcp("::1", listener.port());  // another address has its own
    EXPECT_EQ(roundTrip(other, "other\n"), "other\n");
    close(other);

    // An ended connection makes room again.
    close(held.back());
    held.pop_back();
    // Polls up to 500 times 10 ms until the listener has noticed the closed connection.
    for (int wait = 0; listener.openConnections() > 1 && wait < 500; ++wait)
        std::this_thread::sleep_for(10ms);
    const int again = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(again, "again\n"), "again\n");
    close(again);
    for (int fd : held) close(fd);
    listener.deactivate(5s);
}

// A handler that answers one line, then gives its thread up until the next arrives.
Served answerOneLine(Connection& connection) {
    // No line means the client ended the stream or the read gave up, so the connection ends.
    const auto line = connection.readLine(1000);
    if (!line) return Served::done;
    connection.writeAll(*line + "\n");
    // Returning idle frees the thread; the listener calls the handler again when the next line
    // arrives.
    return Served::idle;
}

// answerOneLine, counting its calls.
TcpListener::Handler countingLineAnswers(std::atomic<int>& calls) {
    // Captures calls by reference, so the counter must outlive the listener.
    return [&calls](Connection& connection) {
        ++calls;
        return answerOneLine(connection);
    };
}

TEST(TcpListener, IdleConnectionsWaitWithoutAThreadAndComeBackWithInput) {
    std::atomic<int> calls{0};
    // The third argument is the idle time-out after which a parked connection is closed.
    TcpListener listener(0, countingLineAnswers(calls), 300ms);
    listener.activate();
    const int client = connectTcp("127.0.0.1", listener.port());
    for (const std::string line : {"one\n", "two\n", "three\n"})
        EXPECT_EQ(roundTrip(client, line), line);
    // Three calls for three lines show the handler returned between lines instead of looping.
    EXPECT_EQ(calls, 3);  // one call per line: the connection went idle in between
    EXPECT_EQ(listener.openConnections(), 1u);

    // The idle time-out closes it.
    EXPECT_TRUE(waitUntil([&] { return listener.openConnections() == 0; }));
    char byte;
    // recv returning 0 is an orderly close by the listener.
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);

    // Idle connections end with the listener too.
    const int idle = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(idle, "x\n"), "x\n");
    // Deactivating also closes a parked connection that has no thread.
    listener.deactivate(5s);
    EXPECT_EQ(recv(idle, &byte, 1, 0), 0);
    close(idle);
}

TEST(TcpListener, SilentNewConnectionsWaitWithoutAThreadUntilTheirTime) {
    std::atomic<int> calls{0};
    TcpListener listener(0, countingLineAnswers(calls), 10s);
    // A new connection that sends nothing within 300 ms is closed without reaching the handler,
    // although the idle time-out is 10 s.
    listener.waitForFirstInput(300ms);
    listener.activate();
    const int silent = connectTcp("127.0.0.1", listener.port());
    const int talking = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(talking, "x\n"), "x\n");
    EXPECT_EQ(calls, 1);  // the silent one was never handed to the handler
    char byte;
    // Blocks until the 300 ms first-input time-out closes the silent connection.
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0);  // closed when its time was over
    EXPECT_EQ(calls, 1);
    // The talking connection is still served after the silent one was closed.
    EXPECT_EQ(roundTrip(talking, "y\n"), "y\n");
    close(silent);
    close(talking);
}

TEST(TcpListener, AFullPortClosesItsLongestIdleConnectionForANewOne) {
    TcpListener listener(0, answerOneLine, 10s);
    // At most two connections at once; waiting for first input counts a silent connection as idle.
    listener.limitConnections(2);
    listener.waitForFirstInput(10s);
    listener.activate();
    const int oldest = connectTcp("127.0.0.1", listener.port());  // silent
    const int answered = connectTcp("127.0.0.1", listener.port());
    // After its answer this connection is idle again, but more recently than the silent one.
    EXPECT_EQ(roundTrip(answered, "a\n"), "a\n");  // idle again, but since later
    const int newcomer = connectTcp("127.0.0.1", listener.port());
    EXPECT_EQ(roundTrip(newcomer, "b\n"), "b\n");
    char byte;
    // The newcomer displaced the silent connection, the one idle the longest.
    EXPECT_EQ(recv(oldest, &byte, 1, 0), 0);
    EXPECT_EQ(roundTrip(answered, "c\n"), "c\n");
    // The limit still holds after the eviction.
    EXPECT_EQ(listener.openConnections(), 2u);
    for (const int fd : {oldest, answered, newcomer}) close(fd);
}

TEST(TcpListener, AFullPortWithoutIdleConnectionsRefusesTheNewOne) {
    std::atomic<bool> release{false};
    // The handler holds its thread until release is set, so the connection is never idle.
    TcpListener listener(0, [&](Connection&) {
        while (!release) std::this_thread::sleep_for(10ms);
        return Served::done;
    });
    listener.limitConnections(1);
    listener.activate();
    const int busy = connectTcp("127.0.0.1", listener.port());
    // Waits until the busy connection is counted before trying a second one.
    EXPECT_TRUE(waitUntil([&] { return listener.openConnections() == 1; }));
    const int refused = connectTcp("127.0.0.1", listener.port());
    char byte;
    // With no idle connection to close, the new one is closed instead.
    EXPECT_EQ(recv(refused, &byte, 1, 0), 0);
    EXPECT_EQ(listener.openConnections(), 1u);
    release = true;
    close(refused);
    close(busy);
}
