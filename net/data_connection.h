#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/connection.h"

// Connections an FTP server opens for file transfers.

// Passive mode: listens on a free port of one local address (give it the control
// connection's localAddress()) for a single connection.
class PassiveListener {
  public:
    // Throws std::system_error when the address is malformed or cannot be bound.
    explicit PassiveListener(const std::string& localAddress);
    ~PassiveListener();
    PassiveListener(const PassiveListener&) = delete;
    PassiveListener& operator=(const PassiveListener&) = delete;

    uint16_t port() const { return port_; }
    // Waits up to `timeout` for the client and returns its connection (plain; call
    // startTls() on it for a protected transfer). Throws TimeoutError, or
    // std::system_error after abort().
    std::unique_ptr<Connection> accept(std::chrono::milliseconds timeout);
    // Wakes a waiting accept() on another thread.
    void abort() noexcept;

  private:
    std::mutex fdMutex_;  // orders abort() against the destructor
    int fd_;
    uint16_t port_;
};

// Active mode: connects to a client's address and port within `timeout`. With a
// localAddress the connection leaves from that address (any free port). Throws
// TimeoutError, or std::system_error when the address is malformed or refuses.
std::unique_ptr<Connection> connectTo(const std::string& address, uint16_t port,
                                      std::chrono::milliseconds timeout,
                                      const std::string& localAddress = {});
