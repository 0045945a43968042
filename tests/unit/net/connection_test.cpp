/*
 * Tests Connection over real loopback sockets. LoopbackPair accepts the server side through
 * PassiveListener and keeps the raw client descriptor for sending, shutting down or closing. The
 * cases cover end addresses, bounded line reading, readSome after a readLine, timeouts, abort from
 * another thread, peekLine and inputReady, a wait cut short by input on a second connection, and a
 * peer reset. They also cover TLS from the first byte and after a plain AUTH TLS exchange, with
 * TestTlsClient run on an async thread. Tests that hand the client socket to TestTlsClient set
 * client to -1, so the destructor does not close it twice.
 */
#include "net/connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/data_connection.h"
#include "net/errors.h"
#include "test_tls.h"

using namespace std::chrono_literals;

namespace {

// A server-side Connection and the raw client socket at its other end.
struct LoopbackPair {
    explicit LoopbackPair(const std::string& host = "127.0.0.1") {
        PassiveListener listener(host);
        client = connectTcp(host, listener.port());
        // The listener is local to the constructor. By the time it goes out of scope, the
        // connection has already been accepted, within 5 seconds.
        server = listener.accept(5s);
    }
    ~LoopbackPair() {
        if (client >= 0) close(client);
    }
    void send(const std::string& data) const {
        // The whole string must go out in a single send call, or the test stops.
        ASSERT_EQ(::send(client, data.data(), data.size(), 0), ssize_t(data.size()));
    }
    std::unique_ptr<Connection> server;
    int client = -1;
};

std::string readToEnd(Connection& connection) {
    std::string data;
    char buffer[1000];
    while (size_t got = connection.readSome(buffer, sizeof buffer)) data.append(buffer, got);
    return data;
}

}  // namespace

TEST(Connection, AddressesOfBothEnds) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        LoopbackPair pair(host);
        EXPECT_EQ(pair.server->peerAddress(), host);
        EXPECT_EQ(pair.server->localAddress(), host);
    }
}

TEST(Connection, ReadsLinesWithinTheirBound) {
    struct Case {
        const char* name;
        std::string sent;  // then the client closes
        std::vector<std::string> lines;
        bool tooLong;  // after those lines
    };
    const Case cases[] = {
        {"CRLF and LF", "USER a\r\nPASS b\nNOOP\r\n", {"USER a", "PASS b", "NOOP"}, false},
        {"empty lines", "\r\n\n", {"", ""}, false},
        {"unfinished last line dropped", "QUIT\r\nNOO", {"QUIT"}, false},
        {"exactly the bound", "0123456789\r\n", {"0123456789"}, false},
        {"bound plus CR without LF yet", "0123456789\r", {}, false},
        {"one byte over", "0123456789A\r\n", {}, true},
        {"over without line end", std::string(100, 'x'), {}, true},
        {"lone CR stays in the line", "a\rb\r\n", {"a\rb"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        pair.send(c.sent);
        // Shutting down the write side makes the server see end of stream right after the data.
        shutdown(pair.client, SHUT_WR);
        // The bound is 10 and counts the line without its terminator, so "0123456789" fits and
        // eleven characters throw LineTooLongError. A CR right after the bound may still start a
        // CRLF, and at end of stream gives nullopt instead.
        for (const auto& line : c.lines) EXPECT_EQ(pair.server->readLine(10), line);
        if (c.tooLong)
            EXPECT_THROW(pair.server->readLine(10), LineTooLongError);
        else
            EXPECT_EQ(pair.server->readLine(10), std::nullopt);
    }
}

TEST(Connection, ReadSomeReturnsWhatReadLineReadAhead) {
    LoopbackPair pair;
    pair.send("RETR x\r\nrest of the data");
    shutdown(pair.client, SHUT_WR);
    EXPECT_EQ(pair.server->readLine(100), "RETR x");
    // readLine had already buffered the rest, and readSome returns that before reading the socket.
    EXPECT_EQ(readToEnd(*pair.server), "rest of the data");
}

TEST(Connection, ReadTimesOut) {
    LoopbackPair pair;
    pair.server->setTimeout(50ms);
    char byte;
    EXPECT_THROW(pair.server->readSome(&byte, 1), TimeoutError);
    EXPECT_THROW(pair.server->readLine(10), TimeoutError);
}

TEST(Connection, WriteTimesOutWhenPeerDoesNotRead) {
    LoopbackPair pair;
    pair.server->setTimeout(100ms);
    const std::string block(1 << 20, 'x');
    // The client never reads, so once the socket buffers fill, writeAll blocks and must time out
    // after 100ms, well within 64 MiB.
    EXPECT_THROW(for (int i = 0; i < 64; ++i) pair.server->writeAll(block), TimeoutError);
}

TEST(Connection, AbortUnblocksReaderOnAnotherThread) {
    LoopbackPair pair;
    auto reader = std::async(std::launch::async, [&] {
        char byte;
        return pair.server->readSome(&byte, 1);
    });
    // The pause gives the reader time to block before abort is called.
    std::this_thread::sleep_for(50ms);
    pair.server->abort();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0u);
    EXPECT_TRUE(pair.server->aborted());
}

TEST(Connection, PeekLineTakesWhatArrivedWithoutWaitingOrConsuming) {
    LoopbackPair pair;
    EXPECT_FALSE(pair.server->inputReady());
    // Neither call waits: with no data, both return at once.
    EXPECT_EQ(pair.server->peekLine(100), std::nullopt);
    pair.send("NOO");
    EXPECT_TRUE(waitUntil([&] { return pair.server->inputReady(); }));
    // A partial line is seen as input but is not yet a line.
    EXPECT_EQ(pair.server->peekLine(100), std::nullopt);  // not a whole line yet
    pair.send("P\r\nABOR\r\n");
    EXPECT_TRUE(waitUntil([&] { return pair.server->peekLine(100) == "NOOP"; }));
    EXPECT_EQ(pair.server->peekLine(100), "NOOP");
    // Peeking does not consume, so readLine still gets NOOP.
    EXPECT_EQ(pair.server->readLine(100), "NOOP");
    EXPECT_EQ(pair.server->peekLine(100), "ABOR");
    EXPECT_EQ(pair.server->readLine(100), "ABOR");
    EXPECT_FALSE(pair.server->inputReady());
}

// A wait on one connection (a transfer) watches another (its control connection): input
// there ends the wait only when the check says so.
TEST(Connection, InputElsewhereEndsAWaitOnlyWhenTheCheckSaysSo) {
    LoopbackPair data, control;
    // The check is true only when the control connection's next line is ABOR. peekLine leaves that
    // line unread.
    data.server->interruptWaitsOnInput(*control.server,
                                       [&] { return control.server->peekLine(100) == "ABOR"; });
    auto reader = std::async(std::launch::async, [&] { return readToEnd(*data.server); });
    // NOOP does not end the data read, and it stays unread for the readLine further on.
    control.send("NOOP\r\n");
    std::this_thread::sleep_for(50ms);
    data.send("payload");
    shutdown(data.client, SHUT_WR);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "payload");
    EXPECT_EQ(control.server->readLine(100), "NOOP");

    // A writer blocked on a peer that stopped reading is cut short as well.
    auto writer = std::async(std::launch::async, [&] {
        // Writes until writeAll throws. The data client never reads, so the writes soon block.
        for (;;) data.server->writeAll(std::string(1 << 20, 'x'));
    });
    std::this_thread::sleep_for(50ms);
    control.send("ABOR\r\n");
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(writer.get(), InterruptedError);
}

TEST(Connection, PeerResetSurfacesAsError) {
    LoopbackPair pair;
    linger abortive{1, 0};
    // A linger of zero makes close reset the connection instead of ending it normally.
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(pair.client);
    pair.client = -1;
    std::this_thread::sleep_for(20ms);
    // Repeated writes give the reset time to show up as a system_error.
    EXPECT_THROW(for (int i = 0; i < 100; ++i) pair.server->writeAll(std::string(1000, 'x')),
                 std::system_error);
}

class TlsConnection : public ::testing::Test {
  protected:
    TestCertificate files;
    std::shared_ptr<TlsContext> context = files.context();
};

TEST_F(TlsConnection, TlsFromFirstByteCarriesDataBothWays) {
    LoopbackPair pair;
    auto client = std::async(std::launch::async, [&] {
        TestTlsClient tls(pair.client);
        pair.client = -1;  // the client owns the socket now
        EXPECT_TRUE(tls.handshake());
        EXPECT_TRUE(tls.write("hello\r\n"));
        // Reads 2 MiB and then drains to the end. The server's close must send close_notify, which
        // sawCloseNotify reports.
        const std::string reply = tls.read(2 << 20);
        tls.readAll();
        return std::make_pair(reply, tls.sawCloseNotify());
    });
    pair.server->startTls(*context);
    EXPECT_TRUE(pair.server->isTls());
    EXPECT_EQ(pair.server->readLine(100), "hello");
    // More than one TLS record, more than a socket buffer.
    std::string big(2 << 20, '\0');
    // The pattern i*7 % 251 gives neighbouring bytes different values, so a lost or reordered
    // chunk is noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
    pair.server->writeAll(big);
    pair.server->close();
    const auto [reply, closeNotify] = client.get();
    EXPECT_TRUE(reply == big);
    EXPECT_TRUE(closeNotify);
}

TEST_F(TlsConnection, ExplicitTlsAfterPlainExchange) {
    LoopbackPair pair;
    auto client = std::async(std::launch::async, [&] {
        const std::string command = "AUTH TLS\r\n";
        ::send(pair.client, command.data(), command.size(), 0);
        char reply[64];
        const ssize_t got = recv(pair.client, reply, sizeof reply, 0);
        // The plain reply must arrive before the handshake starts on the same socket.
        EXPECT_EQ(std::string(reply, got > 0 ? got : 0), "234 ok\r\n");
        TestTlsClient tls(pair.client);
        pair.client = -1;
        EXPECT_TRUE(tls.handshake());
        EXPECT_TRUE(tls.write("PBSZ 0\r\n"));
        // The client's TLS shutdown sends close_notify. The server's readLine then returns
        // nullopt, and the client receives nothing more.
        tls.shutdown();
        return tls.readAll();
    });
    EXPECT_EQ(pair.server->readLine(100), "AUTH TLS");
    pair.server->writeAll("234 ok\r\n");
    pair.server->startTls(*context);
    EXPECT_EQ(pair.server->readLine(100), "PBSZ 0");
    EXPECT_EQ(pair.server->readLine(100), std::nullopt);  // close_notify ends the stream
    pair.server->close();
    EXPECT_EQ(client.get(), "");
}

TEST_F(TlsConnection, HandshakeFailuresThrowTlsError) {
    struct Case {
        const char* name;
        std::string sent;  // then the client closes
    };
    const Case cases[] = {
        {"plain text instead of TLS", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"closed before the handshake", ""},
        {"truncated client hello", std::string("\x16\x03\x01\x02\x00\x01", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        pair.send(c.sent);
        shutdown(pair.client, SHUT_WR);
        // Each input, or no input at all, makes startTls throw TlsError instead of hanging.
        EXPECT_THROW(pair.server->startTls(*context), TlsError);
    }
}

TEST_F(TlsConnection, HandshakeTimesOutWhenClientStaysSilent) {
    LoopbackPair pair;
    pair.server->setTimeout(50ms);
    // The client never starts a handshake, so startTls gives up after 50ms with TimeoutError.
    EXPECT_THROW(pair.server->startTls(*context), TimeoutError);
}
