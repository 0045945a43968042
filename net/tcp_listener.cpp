#include "net/tcp_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "net/idle_connections.h"
#include "net/listen_socket.h"

namespace {

// Descriptors never given to connections, at least: files, logs, the listeners themselves.
constexpr size_t kReservedDescriptors = 128;

}  // namespace

// Everything the accept thread and the connection threads touch. Each holds a
// shared_ptr, so this outlives the listener when they do.
struct TcpListener::Shared : std::enable_shared_from_this<Shared> {
    int listenFd = -1;
    Handler handler;
    Handler readyHandler;
    ConnectHook connectHook;
    std::mutex mutex;
    std::condition_variable allEnded;
    bool stopping = false;                              // guarded by mutex
    std::set<std::shared_ptr<Connection>> connections;  // guarded by mutex; to abort them
    size_t running = 0;  // guarded by mutex; connections not ended yet, idle ones included
    size_t maxPerAddress = SIZE_MAX;
    size_t maxConnections = SIZE_MAX;
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::milliseconds firstInputWait{0};
    Refusal refuse;
    std::unique_ptr<IdleConnections> idle;     // stopped by deactivate() before it returns
    std::map<std::string, size_t> perAddress;  // guarded by mutex; open connections
};

TcpListener::TcpListener(uint16_t port, Handler handler, std::chrono::milliseconds idleTimeout)
    : port_(port), handler_(std::move(handler)), idleTimeout_(idleTimeout) {}

TcpListener::~TcpListener() { deactivate(std::chrono::milliseconds::zero()); }

void TcpListener::activate() {
    if (shared_) return;
    auto shared = std::make_shared<Shared>();
    shared->listenFd = openListeningSocketOnAllAddresses(port_);
    shared->handler = handler_;
    shared->readyHandler = readyHandler_;
    shared->connectHook = connectHook_;
    shared->maxPerAddress = maxPerAddress_;
    shared->maxConnections = maxConnections_;
    shared->idleTimeout = idleTimeout_;
    shared->firstInputWait = firstInputWait_;
    shared->refuse = refuse_;
    try {
        // The watching thread ends in deactivate(), before the last reference to Shared
        // can go, so it may use the plain pointer.
        Shared* raw = shared.get();
        shared->idle = std::make_unique<IdleConnections>(
            [raw](std::shared_ptr<Connection> connection) { wake(*raw, std::move(connection)); },
            [raw](std::shared_ptr<Connection> connection) { expire(*raw, std::move(connection)); });
        acceptThread_ = std::thread(acceptLoop, shared);
    } catch (...) {
        close(shared->listenFd);
        throw;
    }
    port_ = boundPort(shared->listenFd);
    shared_ = std::move(shared);
}

void TcpListener::deactivate(std::chrono::milliseconds wait) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shutdown(shared_->listenFd, SHUT_RDWR);  // wakes the blocked accept()
    acceptThread_.join();
    close(shared_->listenFd);

    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& connection : shared_->connections) connection->abort();
    }
    shared_->idle->stop();  // ends the idle connections
    std::unique_lock lock(shared_->mutex);
    if (wait > std::chrono::milliseconds::zero())
        shared_->allEnded.wait_for(lock, wait, [&] { return shared_->running == 0; });
    lock.unlock();
    shared_.reset();
}

size_t TcpListener::openConnections() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

void TcpListener::acceptLoop(std::shared_ptr<Shared> shared) {
    for (;;) {
        const int fd = accept4(shared->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopping) return;
            }
            // Out of descriptors: give running connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Replies are whole messages: send them at once rather than waiting for the
        // peer's acknowledgement of the previous segment.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Urgent data (the Telnet Synch some FTP clients send with ABOR) stays in the
        // stream; otherwise its byte would vanish from the command line.
        setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(fd);
        } catch (const std::exception&) {
            continue;  // the connection closed its socket
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) return;
        }
        if (!admitMakingRoom(*shared, connection)) {
            refuse(*shared, *connection);
            continue;
        }
        if (shared->firstInputWait.count() > 0 && watchUntilFirstInput(*shared, connection))
            continue;
        startThread(shared, connection, false);
    }
}

bool TcpListener::startThread(const std::shared_ptr<Shared>& shared,
                              const std::shared_ptr<Connection>& connection, bool resumed) {
    try {
        std::thread(serve, shared, connection, resumed).detach();
        return true;
    } catch (const std::system_error&) {
        end(*shared, connection);
        return false;
    }
}

TcpListener::Admission TcpListener::admit(Shared& shared,
                                          const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(shared.mutex);
    const auto fromPeer = shared.perAddress.find(connection->peerAddress());
    if (fromPeer != shared.perAddress.end() && fromPeer->second >= shared.maxPerAddress)
        return Admission::addressFull;
    if (shared.running >= shared.maxConnections) return Admission::portFull;
    ++shared.perAddress[connection->peerAddress()];
    shared.connections.insert(connection);
    ++shared.running;
    return Admission::admitted;
}

// A full port takes a new client in place of the connection that has waited longest
// without doing anything: many addresses together must not lock everyone out.
bool TcpListener::admitMakingRoom(Shared& shared, const std::shared_ptr<Connection>& connection) {
    Admission admission = admit(shared, connection);
    if (admission == Admission::portFull && shared.idle->evictOldest())
        admission = admit(shared, connection);
    return admission == Admission::admitted;
}

// The connect hook runs here, on the accept thread, since the connection may never reach
// a thread of its own.
bool TcpListener::watchUntilFirstInput(Shared& shared,
                                       const std::shared_ptr<Connection>& connection) {
    if (!shared.idle->add(connection, IdleConnections::Clock::now() + shared.firstInputWait))
        return false;
    try {
        if (shared.connectHook) shared.connectHook(connection->peerAddress());
    } catch (...) {
        // The hook only takes note; the connection goes on without it.
    }
    return true;
}

// With shared.mutex held.
void TcpListener::forget(Shared& shared, const std::shared_ptr<Connection>& connection) {
    shared.connections.erase(connection);
    const auto fromPeer = shared.perAddress.find(connection->peerAddress());
    if (--fromPeer->second == 0) shared.perAddress.erase(fromPeer);
}

void TcpListener::refuse(Shared& shared, Connection& connection) {
    if (shared.refuse) {
        connection.setTimeout(std::chrono::milliseconds::zero());
        try {
            shared.refuse(connection);
        } catch (...) {
            // A refusal that cannot be said is still a refusal: the connection closes.
        }
    }
    connection.close();
}

void TcpListener::serve(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection,
                        bool resumed) {
    Served served = Served::done;
    try {
        if (shared->connectHook && !resumed) shared->connectHook(connection->peerAddress());
        served = shared->handler(*connection);
    } catch (...) {
        // The connection ends either way; the handler reports what it wants reported.
    }
    continueServed(*shared, served, std::move(connection));
}

void TcpListener::wake(Shared& shared, std::shared_ptr<Connection> connection) {
    if (!shared.readyHandler) {
        startThread(shared.shared_from_this(), connection, true);
        return;
    }
    Served served = Served::done;
    try {
        served = shared.readyHandler(*connection);
    } catch (...) {
        // As in serve(): the connection ends.
    }
    continueServed(shared, served, std::move(connection));
}

void TcpListener::continueServed(Shared& shared, Served served,
                                 std::shared_ptr<Connection> connection) {
    if (!connection->aborted()) {
        if (served == Served::busy) {
            startThread(shared.shared_from_this(), connection, true);
            return;
        }
        if (served == Served::idle &&
            shared.idle->add(connection, IdleConnections::Clock::now() + shared.idleTimeout))
            return;
    }
    end(shared, std::move(connection));
}

// On the watching thread, which every idle connection waits for: the goodbye (TLS
// close_notify) goes out only if the socket takes it at once. A peer that stopped reading
// would otherwise hold the thread for the close's time-out, once per such connection.
void TcpListener::expire(Shared& shared, std::shared_ptr<Connection> connection) {
    connection->setTimeout(std::chrono::milliseconds::zero());
    end(shared, std::move(connection));
}

void TcpListener::end(Shared& shared, std::shared_ptr<Connection> connection) {
    connection->close();
    {
        std::lock_guard lock(shared.mutex);
        forget(shared, connection);
    }
    // Free the session before counting the connection as ended, so a caller that waited
    // (or a process that exits after waiting) finds nothing of it half released.
    connection.reset();
    {
        std::lock_guard lock(shared.mutex);
        --shared.running;
    }
    shared.allEnded.notify_all();
}

size_t connectionLimitPerPort(size_t ports, size_t descriptorsPerConnection) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t descriptors = limit.rlim_cur;
    const size_t reserve = std::max<size_t>(kReservedDescriptors, descriptors / 10);
    if (descriptors <= reserve) return 1;
    return std::max<size_t>(1, (descriptors - reserve) / (ports * descriptorsPerConnection));
}
