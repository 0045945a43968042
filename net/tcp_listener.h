#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/connection.h"

// A TCP server on one port of every local address (IPv4 and IPv6) that runs each
// connection on a thread of its own: first the connect hook with the peer address, then
// the handler. The connection is closed when the handler returns done or throws
// (exceptions end the connection and go no further). A handler that returns idle gives
// its thread up: the connection waits without one (see IdleConnections) and the handler
// is called again on a new thread when input arrives; or, with a ready handler, that one
// is called first on the watching thread, and it may return busy to go on with the
// handler on a thread of its own.
//
// Connection threads share ownership of everything they touch (hook, handler, their
// Connection), so deactivate() may return, and the listener may be destroyed, while
// they still run. Whatever the handler itself captures must outlive them.
// Well above what one workstation opens, far below the descriptors of the process.
constexpr size_t kMaxConnectionsPerAddress = 64;

class TcpListener {
  public:
    // The peer address is empty when the system cannot tell it.
    using ConnectHook = std::function<void(const std::string& peerAddress)>;
    enum class Served { done, idle, busy };
    using Handler = std::function<Served(Connection&)>;
    using Refusal = std::function<void(Connection&)>;

    // Port 0 picks a free port (see port()). Idle connections are closed after
    // idleTimeout.
    TcpListener(uint16_t port, Handler handler,
                std::chrono::milliseconds idleTimeout = Connection::kDefaultTimeout);
    // Deactivates without waiting.
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Takes effect at the next activate().
    void setConnectHook(ConnectHook hook) { connectHook_ = std::move(hook); }
    // Called on the watching thread when an idle connection's input arrives; must not
    // wait for the peer (other connections wait for the thread). One thread is enough:
    // the commands behind it take one lock in turn anyway, and a second thread only
    // trades the same connections across cores. Takes effect at the next activate().
    void setReadyHandler(Handler handler) { readyHandler_ = std::move(handler); }
    // At most `maxConnections` open at once from one peer address: one client must not
    // take every descriptor or thread. A connection beyond it is handed to `refuse` on the
    // accept thread (which must not wait: the connection's time-out is zero) and closed.
    // Takes effect at the next activate().
    void limitPerAddress(size_t maxConnections, Refusal refuse = {}) {
        maxPerAddress_ = maxConnections;
        refuse_ = std::move(refuse);
    }
    // At most `maxConnections` open at once on this port, from all addresses together. At
    // the limit, the connection that has waited longest without a thread (for its first
    // bytes or its next request) is closed to make room; with none such, the new one is
    // refused. Takes effect at the next activate().
    void limitConnections(size_t maxConnections) { maxConnections_ = maxConnections; }
    // New connections wait without a thread until their first bytes arrive, and are
    // closed when none come within `within`; a server that speaks first must not use it.
    // Takes effect at the next activate().
    void waitForFirstInput(std::chrono::milliseconds within) { firstInputWait_ = within; }

    // Starts listening and accepting. Throws std::system_error when the port cannot be
    // bound ("port 8035 in use: Address already in use"). No effect when active.
    void activate();
    // Stops accepting, aborts every open connection and waits up to `wait` for their
    // threads to end (0: do not wait). No effect when inactive.
    void deactivate(std::chrono::milliseconds wait);
    bool active() const { return shared_ != nullptr; }

    // The configured port, or once active the port actually bound.
    uint16_t port() const { return port_; }
    // Connections whose threads have not ended yet.
    size_t openConnections() const;

  private:
    struct Shared;
    static void acceptLoop(std::shared_ptr<Shared> shared);
    enum class Admission { admitted, addressFull, portFull };
    static Admission admit(Shared& shared, const std::shared_ptr<Connection>& connection);
    static bool admitMakingRoom(Shared& shared, const std::shared_ptr<Connection>& connection);
    static bool watchUntilFirstInput(Shared& shared, const std::shared_ptr<Connection>& connection);
    static void forget(Shared& shared, const std::shared_ptr<Connection>& connection);
    static void refuse(Shared& shared, Connection& connection);
    static void serve(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection,
                      bool resumed);
    static bool startThread(const std::shared_ptr<Shared>& shared,
                            const std::shared_ptr<Connection>& connection, bool resumed);
    static void end(Shared& shared, std::shared_ptr<Connection> connection);
    static void expire(Shared& shared, std::shared_ptr<Connection> connection);
    static void wake(Shared& shared, std::shared_ptr<Connection> connection);
    static void continueServed(Shared& shared, Served served,
                               std::shared_ptr<Connection> connection);

    uint16_t port_;
    Handler handler_;
    Handler readyHandler_;
    std::chrono::milliseconds idleTimeout_;
    ConnectHook connectHook_;
    size_t maxPerAddress_ = SIZE_MAX;
    size_t maxConnections_ = SIZE_MAX;
    std::chrono::milliseconds firstInputWait_{0};
    Refusal refuse_;
    std::shared_ptr<Shared> shared_;
    std::thread acceptThread_;
};

// How many connections one of `ports` ports may hold so that all of them together, at
// `descriptorsPerConnection` each, stay below the descriptor limit of the process, with
// room kept for files, logs and the moments between a close and an accept.
size_t connectionLimitPerPort(size_t ports, size_t descriptorsPerConnection);
