// Completion notices against a local TLS server that answers slowly: the connection and
// each wait for reply data have their own time-out, so a reply that keeps coming in small
// gaps is read to its end, and a server that falls silent is given up.

#include "service/notice.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/net/test_tls.h"

namespace {

using std::chrono::milliseconds;

struct Pause {
    milliseconds before;
    std::string data;
};

// Serves one connection on 127.0.0.1: reads the request, then sends the reply pieces, each
// after its pause. Notes the request and whether the client left before the last piece.
class SlowReplyServer {
  public:
    explicit SlowReplyServer(std::vector<Pause> reply) : reply_(std::move(reply)) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that left must not end the test program
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowReplyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    int32_t port() const { return port_; }
    // Until the one connection is served.
    void wait() { thread_.join(); }
    std::string request;
    bool clientLeftEarly = false;

  private:
    void serve() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        SSL* ssl = SSL_new(certificate_.context()->native());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            for (const Pause& piece : reply_) {
                std::this_thread::sleep_for(piece.before);
                pollfd closed{fd, POLLIN, 0};
                if (::poll(&closed, 1, 0) > 0) {
                    clientLeftEarly = true;
                    break;
                }
                SSL_write(ssl, piece.data.data(), static_cast<int>(piece.data.size()));
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    TestCertificate certificate_;
    std::vector<Pause> reply_;
    int listener_ = -1;
    int32_t port_ = 0;
    std::thread thread_;
};

const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n";

TEST(Notice, ReadsAReplyThatComesInGapsShorterThanTheReadTimeOut) {
    // 1.5 s in all, more than either time-out, but never 1 s without data.
    SlowReplyServer server({{milliseconds(300), head},
                            {milliseconds(300), "Re"},
                            {milliseconds(300), "ad"},
                            {milliseconds(300), "y\r"},
                            {milliseconds(300), "\n"}});
    postnotice(server.port(), "/istkopiert?quelle=3@ziel=12");
    server.wait();
    EXPECT_EQ(server.request.rfind("POST /istkopiert?quelle=3@ziel=12 HTTP/1.1\r\n", 0), 0u)
        << server.request;
    EXPECT_NE(server.request.find("\r\nHost: localhost:"), std::string::npos) << server.request;
    EXPECT_FALSE(server.clientLeftEarly);
}

TEST(Notice, GivesUpAServerThatFallsSilent) {
    // Well past the read time-out, but short of the second that a check made only about
    // once a second while idle may add to it.
    SlowReplyServer server({{milliseconds(0), head.substr(0, 17)}, {milliseconds(1700), "x"}});
    postnotice(server.port(), "/backupfertig?nr=1@newstatus=1");
    server.wait();
    EXPECT_FALSE(server.request.empty());
    EXPECT_TRUE(server.clientLeftEarly);
}

}  // namespace
