/*
 * Declares FtpSession, which reads commands from one control connection, looks each verb up in a
 * table of handlers, runs the handler and replies on the same connection. The handlers share the
 * session's state: login, current directory, transfer type, REST offsets and the data endpoint
 * that PASV or PORT prepares for the next transfer. File work goes through the owner's hooks via
 * callHook, which turns an exception into an error reply. FtpServer creates one session per
 * connection and may call abortTransfer from another thread.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "net/connection.h"
#include "net/ftp/ftp_command.h"
#include "net/ftp/ftp_dataio.h"
#include "net/ftp/ftp_listing.h"
#include "net/ftp/ftp_login_throttle.h"
#include "net/ftp/ftp_server.h"

namespace skr::ftp {

// One control connection from greeting to QUIT or disconnect. The members are spread
// over one file per concern: command I/O, commands before and after login, data
// connections and transfers, TLS.
class FtpSession final : public FtpSessionInfo {
  public:
    // Touches `server` only to hand it to the hooks.
    FtpSession(const FtpServer& server, const FtpSettings& settings, const FtpHooks& hooks,
               LoginThrottle& loginThrottle, Connection& control);
    ~FtpSession() override;

    void run();
    // Breaks a running or pending transfer; any thread.
    void abortTransfer();

    const FtpServer& server() const override { return server_; }
    const std::string& currentDirectory() const override { return currentDirectory_; }
    const std::string& peerAddress() const override { return control_.peerAddress(); }
    const std::string& userName() const override { return userName_; }

  private:
    // One row of the command table: the verb, the member handler that serves it, and whether a
    // prior login is required.
    struct CommandEntry {
        std::string_view verb;
        void (FtpSession::*handler)(const std::string&);
        bool needsLogin;
    };
    static const CommandEntry* findCommand(std::string_view verb);

    // ftp_cmdio.cpp
    std::optional<FtpCommand> readCommandOrExpirePassive();
    std::optional<FtpCommand> readCommand();
    void reply(int code, std::string_view text);
    void replyRaw(const std::string& text);
    void dispatch(const FtpCommand& command);
    std::string clientText(const std::string& argument) const;
    std::string clientPath(const std::string& argument) const;
    template <typename Hook>
    bool callHook(int errorCode, Hook&& hook);

    // ftp_prelogin.cpp
    void user(const std::string& argument);
    void pass(const std::string& argument);
    bool refusePlainLogin();
    void pause(std::chrono::milliseconds duration);
    void syst(const std::string& argument);
    void feat(const std::string& argument);
    void help(const std::string& argument);
    void noop(const std::string& argument);
    void quit(const std::string& argument);
    void opts(const std::string& argument);
    void type(const std::string& argument);
    void mode(const std::string& argument);
    void stru(const std::string& argument);
    void allo(const std::string& argument);
    void site(const std::string& argument);
    void stat(const std::string& argument);
    void refused(const std::string& argument);

    // ftp_tls.cpp
    void auth(const std::string& argument);
    void pbsz(const std::string& argument);
    void prot(const std::string& argument);

    // ftp_postlogin.cpp
    void cwd(const std::string& argument);
    void cdup(const std::string& argument);
    void changeDirectory(const std::string& target);
    void pwd(const std::string& argument);
    void mkd(const std::string& argument);
    void xmkd(const std::string& argument);
    void makeDirectory(const std::string& argument, int errorCode);
    void rmd(const std::string& argument);
    void xrmd(const std::string& argument);
    void removeDirectory(const std::string& argument, int errorCode);
    void dele(const std::string& argument);
    void size(const std::string& argument);
    void rest(const std::string& argument);
    void abor(const std::string& argument);
    void list(const std::string& argument);
    void nlst(const std::string& argument);
    void mlsd(const std::string& argument);
    void mlst(const std::string& argument);
    void sendListing(const std::string& argument, ListingKind kind);
    std::optional<FtpListing> listFolder(const std::string& path);
    void retr(const std::string& argument);
    void stor(const std::string& argument);
    void appe(const std::string& argument);
    void stou(const std::string& argument);
    void store(const std::string& path, bool append, const std::string& announcement);
    int64_t restartPosition(FtpStream& stream) const;

    // ftp_dataio.cpp
    void pasv(const std::string& argument);
    void epsv(const std::string& argument);
    void port(const std::string& argument);
    void eprt(const std::string& argument);
    bool listenPassive();
    using AddressParser = bool (*)(std::string_view, std::string&, uint16_t&);
    void activeMode(const std::string& argument, AddressParser parse, std::string_view malformed);
    Connection* openDataConnection(const std::string& announcement);
    void sendListingText(const std::string& announcement, FtpListing& items, ListingKind kind);
    void sendFile(const std::string& announcement, FtpStream& source);
    void receiveFile(const std::string& announcement, FtpStream& target);
    bool abortRequested();
    void breakOnAbort();
    void finishTransfer(FtpStream* stream);
    void failTransfer(FtpStream* stream, int code, std::string_view text);
    static void closeQuietly(FtpStream* stream);

    // These references point into the server's Shared state. They remain valid because the
    // server's destructor waits for every session to end.
    const FtpServer& server_;
    const FtpSettings& settings_;
    const FtpHooks& hooks_;
    LoginThrottle& loginThrottle_;
    Connection& control_;
    std::string currentDirectory_ = "/";
    std::string userName_;
    // Set by USER and consumed by PASS. When empty, a PASS is out of order and gets 503.
    std::optional<std::string> pendingUser_;
    // Cleared by USER and set only by an accepted PASS.
    bool loggedIn_ = false;
    // Binary until TYPE A: a client that never sends TYPE must still get its files unchanged.
    bool asciiType_ = false;
    // Reported by STAT as private or clear.
    bool protectData_ = false;
    bool extendedPassiveOnly_ = false;
    // Set by QUIT and by refusePlainLogin.
    bool quitting_ = false;
    bool transferAborted_ = false;  // by an ABOR that is the next command to be read
    int64_t restartOffset_ = 0;     // set by REST, for the next command only
    int64_t transferOffset_ = 0;    // the REST offset that applies to the current command
    // Prepared by the data-connection commands. It is cleared when a command fails before its
    // transfer starts, and by ABOR.
    DataEndpoint data_;
    // Supplies the random part of STOU file names.
    std::mt19937 random_;
};

// Runs an owner's hook; its exception becomes the reply `errorCode` with its message.
template <typename Hook>
bool FtpSession::callHook(int errorCode, Hook&& hook) {
    // Returns true only when the hook returns normally. Every failure path has already replied.
    try {
        hook();
        return true;
    } catch (const std::exception& error) {
        std::string_view text = error.what();
        // An exception with an empty message gives 500 with the configured unknown-error text,
        // never an empty reply.
        if (text.empty())
            reply(500, settings_.unknownErrorText);
        else
            reply(errorCode, text);
    } catch (...) {
        // Exceptions not derived from std::exception also give 500, since they carry no message.
        reply(500, settings_.unknownErrorText);
    }
    return false;
}

}  // namespace skr::ftp
