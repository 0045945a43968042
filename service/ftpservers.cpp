/*
 * Builds the four FTP servers from one shared set of hooks, with settings that differ only in port
 * and in whether TLS must come before login. Each hook holds a pointer to the service and forwards
 * its FTP event to the shared handlers. Those handlers pick the served root by the server that
 * owns the session. Each activation makes all four servers anew, replacing any earlier ones, and
 * binds them from IdFTPServer4 down to IdFTPServer1. Deactivation skips any server not yet made,
 * so it may run after a failed or missing start.
 */
#include "service/ftpservers.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "net/ftp/ftp_server.h"
#include "service/ftphandlers.h"
#include "service/servertls.h"
#include "service/skribolantiumservice.h"

namespace {

using skr::ftp::FtpHooks;
using skr::ftp::FtpServer;
using skr::ftp::FtpSettings;

// This is the wait per server, so stopping all four may take up to 4 × 2500 ms = 10 s.
constexpr std::chrono::milliseconds connectionWait{2500};

FtpSettings ftpSettings(int32_t port, const TlsContext* tls, bool requireTls) {
    FtpSettings settings;
    settings.port = static_cast<uint16_t>(port);
    settings.greeting = "Indy FTP Server ready.";
    settings.unknownErrorText = "Unknown Internal Error";
    settings.unknownCommandText = "Syntax error, command unrecognized.";
    settings.unknownSiteCommandText = "Invalid SITE command.";
    settings.helpText = "Help follows";
    settings.systemType = "Windows_NT";
    settings.tls = tls;
    settings.requireTlsBeforeLogin = requireTls;
    return settings;
}

FtpHooks ftpHooks(TSkribolantiumService& service) {
    // The lambdas capture this raw pointer, so the service must outlive every server built from
    // these hooks.
    auto* s = &service;
    FtpHooks hooks;
    // The login check needs no service, so its function is assigned directly rather than wrapped.
    hooks.login = IdFTPServer1UserLogin;
    hooks.changeDirectory = [s](FtpSessionInfo& session, std::string& directory) {
        IdFTPServer1ChangeDirectory(*s, session, directory);
    };
    hooks.listDirectory = [s](FtpSessionInfo& session, const std::string& path,
                              FtpListing& listing) {
        IdFTPServer1ListDirectory(*s, session, path, listing);
    };
    hooks.retrieveFile = [s](FtpSessionInfo& session, const std::string& path) {
        return IdFTPServer1RetrieveFile(*s, session, path);
    };
    hooks.storeFile = [s](FtpSessionInfo& session, const std::string& path, bool append) {
        return IdFTPServer1StoreFile(*s, session, path, append);
    };
    hooks.deleteFile = [s](FtpSessionInfo& session, const std::string& path) {
        IdFTPServer1DeleteFile(*s, session, path);
    };
    hooks.makeDirectory = [s](FtpSessionInfo& session, std::string& directory) {
        IdFTPServer1MakeDirectory(*s, session, directory);
    };
    hooks.removeDirectory = [s](FtpSessionInfo& session, std::string& directory) {
        IdFTPServer1RemoveDirectory(*s, session, directory);
    };
    hooks.getFileSize = [s](FtpSessionInfo& session, const std::string& path) {
        return IdFTPServer1GetFileSize(*s, session, path);
    };
    // FTP connections are reported through the HTTPS server's connect handler, so both protocols
    // feed one connect hook.
    hooks.connect = [s](const std::string& peerAddress) { s->IdHTTPServer1Connect(peerAddress); };
    return hooks;
}

// Without usable certificate files the HTTPS start has already written the error block and
// asked the service to end; the FTP servers still start, without TLS, which they refuse to
// negotiate, so that the start runs to its end.
const TlsContext* tlsIfLoadable(TSkribolantiumService& service) {
    try {
        // Only std::runtime_error falls back to running without TLS; any other exception from
        // loading passes on to the caller.
        return &serverTlsContext(service);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

}  // namespace

void createFtpServers(TSkribolantiumService& service, const TlsContext* tls) {
    FtpHooks hooks = ftpHooks(service);
    const ServiceSettings& ports = service.settings();
    service.IdFTPServer1 =
        std::make_unique<FtpServer>(ftpSettings(ports.ftpPort1, tls, true), hooks);
    service.IdFTPServer2 =
        std::make_unique<FtpServer>(ftpSettings(ports.ftpPort2, tls, false), hooks);
    service.IdFTPServer3 =
        std::make_unique<FtpServer>(ftpSettings(ports.ftpPort3, tls, false), hooks);
    service.IdFTPServer4 =
        std::make_unique<FtpServer>(ftpSettings(ports.ftpport4, tls, false), hooks);
}

void activateFtpServers(TSkribolantiumService& service) {
    createFtpServers(service, tlsIfLoadable(service));
    // There is no rollback, so if a later activation throws, the servers already activated stay
    // active until deactivateFtpServers stops them.
    service.IdFTPServer4->activate();
    service.IdFTPServer3->activate();
    service.IdFTPServer2->activate();
    service.IdFTPServer1->activate();
}

void deactivateFtpServers(TSkribolantiumService& service) {
    for (auto* server : {&service.IdFTPServer1, &service.IdFTPServer2, &service.IdFTPServer3,
                         &service.IdFTPServer4}) {
        // The null check allows this to run when activateFtpServers never made the servers.
        if (*server) (*server)->deactivate(connectionWait);
    }
}
