/*
 * Runs the FTP server. A listener hands each accepted control connection to Shared::serve, which
 * builds an FtpSession on that connection's thread and registers it in a set while it runs. The
 * listener callback holds only a weak_ptr to Shared, so a connection that arrives after Shared is
 * gone is not served. deactivate aborts the registered sessions' transfers, and the destructor
 * then waits for the set to empty.
 */
#include "net/ftp/ftp_server.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "net/ftp/ftp_command.h"
#include "net/ftp/ftp_session.h"
#include "net/tcp_listener.h"

namespace skr::ftp {

// Lives as long as the last connection thread, which may end after the server.
struct FtpServer::Shared {
    FtpSettings settings;
    FtpHooks hooks;
    const FtpServer* server;
    std::unique_ptr<TcpListener> listener;
    std::mutex mutex;
    std::condition_variable sessionEnded;
    std::set<FtpSession*> sessions;
    bool serverGone = false;
    LoginThrottle loginThrottle;

    void serve(Connection& control) {
        FtpSession session(*server, settings, hooks, loginThrottle, control);
        {
            std::lock_guard lock(mutex);
            // Once the destructor has set serverGone, a new session returns at once instead of
            // using a server that is being destroyed.
            if (serverGone) return;
            sessions.insert(&session);
        }
        try {
            session.run();
        } catch (...) {
            // A throwing session must still leave the set; otherwise the destructor would wait
            // forever.
            leave(session);
            throw;
        }
        leave(session);
    }

    void leave(FtpSession& session) {
        std::lock_guard lock(mutex);
        sessions.erase(&session);
        sessionEnded.notify_all();
    }

    void abortTransfers() {
        std::lock_guard lock(mutex);
        for (auto* session : sessions) session->abortTransfer();
    }
};

FtpServer::FtpServer(FtpSettings settings, FtpHooks hooks) : shared_(std::make_shared<Shared>()) {
    shared_->settings = std::move(settings);
    shared_->hooks = std::move(hooks);
    shared_->server = this;
}

FtpServer::~FtpServer() {
    deactivate(std::chrono::milliseconds(0));
    // Sessions refer to this object; they are all aborted and end soon.
    std::unique_lock lock(shared_->mutex);
    shared_->serverGone = true;
    // There is no time limit on this wait. Each leave() wakes it to check the set again.
    shared_->sessionEnded.wait(lock, [this] { return shared_->sessions.empty(); });
}

const FtpSettings& FtpServer::settings() const { return shared_->settings; }
const FtpHooks& FtpServer::hooks() const { return shared_->hooks; }

void FtpServer::activate() {
    // A second activate does nothing while a listener exists.
    if (shared_->listener) return;
    std::weak_ptr<Shared> weak = shared_;
    auto listener =
        std::make_unique<TcpListener>(shared_->settings.port, [weak](Connection& control) {
            if (auto shared = weak.lock()) shared->serve(control);
            return TcpListener::Served::done;  // a session keeps its thread
        });
    listener->setConnectHook(shared_->hooks.connect);
    // This callback writes a 421 to connections over the per-address limit.
    listener->limitPerAddress(kMaxConnectionsPerAddress, [](Connection& control) {
        control.writeAll(formatReply(421, "Too many connections from your address."));
    });
    listener->activate();
    shared_->listener = std::move(listener);
}

void FtpServer::deactivate(std::chrono::milliseconds wait) {
    if (!shared_->listener) return;
    // Transfers are aborted before the listener stops, so its wait for connection threads is not
    // spent on a running transfer.
    shared_->abortTransfers();
    shared_->listener->deactivate(wait);
    shared_->listener.reset();
}

uint16_t FtpServer::port() const {
    // Before activate or after deactivate, this returns the configured port, which may be 0.
    return shared_->listener ? shared_->listener->port() : shared_->settings.port;
}

}  // namespace skr::ftp
