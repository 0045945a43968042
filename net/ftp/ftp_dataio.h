#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/data_connection.h"
#include "net/ftp/ftp_data_format.h"

namespace skr::ftp {

// Where the next data connection comes from: a passive listener (PASV, EPSV) or the
// client's announced port (PORT, EPRT), and the data connection while it is open. The
// session's thread uses it; abort() may come from any thread.
class DataEndpoint {
  public:
    // The listener is given up when no transfer takes it by `unusedUntil`.
    void listenOn(const std::string& localAddress,
                  std::chrono::steady_clock::time_point unusedUntil);
    void connectLater(const std::string& address, uint16_t port);
    bool empty() const;
    // When a prepared passive listener expires; nothing without one.
    std::optional<std::chrono::steady_clock::time_point> passiveExpiry() const;
    uint16_t passivePort() const;
    // Forgets the prepared endpoint and closes an open data connection; a `broken` one
    // is cut off without the TLS close.
    void clear(bool broken = false);
    // Accepts or connects; a passive peer other than `expectedPeer` is refused, so no
    // third party can take over a transfer. The endpoint keeps the connection until
    // clear(); the prepared listener or address is used up.
    Connection& open(const std::string& expectedPeer, const std::string& localAddress,
                     std::chrono::milliseconds timeout);
    // Wakes a waiting accept and breaks the open connection; later opens fail.
    void abort();

  private:
    mutable std::mutex mutex_;
    bool aborted_ = false;
    std::unique_ptr<PassiveListener> passive_;
    std::chrono::steady_clock::time_point passiveExpiry_;
    std::string activeAddress_;
    uint16_t activePort_ = 0;
    std::unique_ptr<Connection> connection_;
};

}  // namespace skr::ftp
