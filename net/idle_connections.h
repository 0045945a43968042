#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "net/connection.h"

// Connections that wait for their next request (or their first bytes), held without a
// thread of their own: one thread watches them all (epoll) and hands each back when input
// or the end of its stream arrives, or gives it up when its time is over.
class IdleConnections {
  public:
    using Callback = std::function<void(std::shared_ptr<Connection>)>;

    using Clock = std::chrono::steady_clock;

    // `wake` runs on the watching thread, one connection at a time, and may add its
    // connection again; `expire` too, or on the thread that calls evictOldest().
    IdleConnections(Callback wake, Callback expire);
    // Stops (see stop()).
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Watches `connection` from now on until `expires`. False after stop() or when the
    // system refuses: the caller keeps the connection.
    bool add(std::shared_ptr<Connection> connection, Clock::time_point expires);
    // Expires the connection that has waited longest, to make room for a new one. False
    // when none waits.
    bool evictOldest();
    // Ends the watching thread and expires every connection still held. Never call it
    // from a callback.
    void stop();

  private:
    struct Held {
        std::shared_ptr<Connection> connection;
        Clock::time_point since;
        Clock::time_point expires;
    };

    void run();
    std::shared_ptr<Connection> take(int fd);
    // With mutex_ held: stops watching the entry and hands its connection over.
    std::shared_ptr<Connection> release(std::map<int, Held>::iterator entry);
    void expireDue(Clock::time_point now);

    const Callback wake_;
    const Callback expire_;
    int epoll_ = -1;
    int stopEvent_ = -1;
    std::mutex mutex_;
    bool stopped_ = false;                                 // guarded by mutex_
    std::map<int, Held> held_;                             // guarded by mutex_; by socket
    std::set<std::pair<Clock::time_point, int>> bySince_;  // guarded by mutex_; held_'s order
    std::thread thread_;
};
