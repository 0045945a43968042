#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/connection.h"

// Keep-alive connections that wait for their next request, held without a thread of
// their own: one thread watches them all (epoll) and hands each back when input or the
// end of its stream arrives, or gives it up after the idle time-out.
class IdleConnections {
  public:
    using Callback = std::function<void(std::shared_ptr<Connection>)>;

    // `wake` and `expire` run on the watching thread, one connection at a time; `wake`
    // may add its connection again.
    IdleConnections(std::chrono::milliseconds timeout, Callback wake, Callback expire);
    // Stops (see stop()).
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Watches `connection` from now on. False after stop() or when the system refuses:
    // the caller keeps the connection.
    bool add(std::shared_ptr<Connection> connection);
    // Ends the watching thread and expires every connection still held. Never call it
    // from a callback.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        std::shared_ptr<Connection> connection;
        Clock::time_point since;
    };

    void run();
    std::shared_ptr<Connection> take(int fd);
    void expireOlderThan(Clock::time_point limit);

    const std::chrono::milliseconds timeout_;
    const Callback wake_;
    const Callback expire_;
    int epoll_ = -1;
    int stopEvent_ = -1;
    std::mutex mutex_;
    bool stopped_ = false;      // guarded by mutex_
    std::map<int, Held> held_;  // guarded by mutex_; by socket
    std::thread thread_;
};
