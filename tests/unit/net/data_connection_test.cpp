/*
 * Exercises the data-channel primitives over real loopback sockets. PassiveListener binds a port
 * on a given numeric address and hands out accepted connections, and connectTo dials out,
 * optionally from a chosen local address. Each test that can runs over both IPv4 and IPv6
 * loopback, checks the peer address and moves bytes across. Timeouts must raise TimeoutError,
 * while bind, connect and abort failures must surface as std::system_error.
 */
#include "net/data_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <system_error>

#include "net/errors.h"
#include "test_tls.h"

using namespace std::chrono_literals;

TEST(PassiveListener, AcceptsOneClientOnItsAddress) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        PassiveListener listener(host);
        // A zero port would leave the client nothing to connect to.
        ASSERT_NE(listener.port(), 0);
        const int client = connectTcp(host, listener.port());
        auto connection = listener.accept(5s);
        EXPECT_EQ(connection->peerAddress(), host);
        ::send(client, "data", 4, 0);
        char buffer[8];
        EXPECT_EQ(connection->readSome(buffer, sizeof buffer), 4u);
        close(client);
    }
}

TEST(PassiveListener, AcceptTimesOutWithoutClient) {
    PassiveListener listener("127.0.0.1");
    EXPECT_THROW(listener.accept(50ms), TimeoutError);
}

TEST(PassiveListener, AbortWakesAcceptOnAnotherThread) {
    PassiveListener listener("127.0.0.1");
    auto waiting = std::async(std::launch::async, [&] { return listener.accept(10s); });
    // The pause lets the async task block inside accept first, so the test checks waking a blocked
    // call rather than an abort that came before it.
    std::this_thread::sleep_for(50ms);
    listener.abort();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), std::system_error);
}

TEST(PassiveListener, RejectsAddressesItCannotBind) {
    // An empty string, a host name that would need resolving, and an address this host does not
    // own must all fail at construction.
    for (const char* address : {"", "localhost", "192.0.2.1"}) {
        EXPECT_THROW(PassiveListener listener(address), std::system_error) << address;
    }
}

TEST(ConnectTo, ReachesAListeningClient) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        PassiveListener client(host);  // plays the FTP client's listening port
        // The last argument names the local address to connect from; here it has the same family
        // as the target.
        auto connection = connectTo(host, client.port(), 5s, host);
        auto accepted = client.accept(5s);
        EXPECT_EQ(connection->peerAddress(), host);
        connection->writeAll("x");
        char byte = 0;
        EXPECT_EQ(accepted->readSome(&byte, 1), 1u);
        EXPECT_EQ(byte, 'x');
    }
}

TEST(ConnectTo, FailuresAreSystemErrors) {
    uint16_t closedPort;
    {
        // Closing the listener at the end of this scope leaves a port that was just in use and now
        // has nobody accepting on it.
        PassiveListener gone("127.0.0.1");
        closedPort = gone.port();
    }
    EXPECT_THROW(connectTo("127.0.0.1", closedPort, 5s), std::system_error);
    EXPECT_THROW(connectTo("no-address", 21, 5s), std::system_error);
    // A local address the host cannot bind makes the connection fail with the same exception type.
    EXPECT_THROW(connectTo("127.0.0.1", 21, 5s, "192.0.2.1"), std::system_error);
}
