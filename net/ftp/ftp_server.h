#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/ftp/ftp_listing.h"
#include "net/ftp/ftp_stream.h"

class TlsContext;

namespace skr::ftp {

class FtpServer;

// What a hook learns about the connection it serves.
class FtpSessionInfo {
  public:
    virtual ~FtpSessionInfo() = default;
    virtual const FtpServer& server() const = 0;
    // A client path: absolute, "/"-separated.
    virtual const std::string& currentDirectory() const = 0;
    virtual const std::string& peerAddress() const = 0;
    virtual const std::string& userName() const = 0;
};

// The owner's handlers. Paths handed to them are client paths (absolute, "/"-separated,
// never above "/"). An exception thrown by a file hook becomes a 550 reply (551 for
// XMKD and XRMD) carrying the exception's message. Hooks left empty refuse their
// commands with 502.
struct FtpHooks {
    std::function<bool(FtpSessionInfo&, const std::string& user, const std::string& password)>
        login;
    // May change `directory`; the session then moves to it. CWD, XCWD, CDUP, XCUP.
    std::function<void(FtpSessionInfo&, std::string& directory)> changeDirectory;
    // `path` ends with "/". LIST, NLST, MLSD, MLST.
    std::function<void(FtpSessionInfo&, const std::string& path, FtpListing&)> listDirectory;
    std::function<FtpStreamPtr(FtpSessionInfo&, const std::string& path)> retrieveFile;
    // `append` for APPE (the engine writes at the end of the stream) and for a STOR that a
    // REST resumes (the engine writes from the offset).
    std::function<FtpStreamPtr(FtpSessionInfo&, const std::string& path, bool append)> storeFile;
    std::function<void(FtpSessionInfo&, const std::string& path)> deleteFile;
    std::function<void(FtpSessionInfo&, std::string& directory)> makeDirectory;
    std::function<void(FtpSessionInfo&, std::string& directory)> removeDirectory;
    // 213 with the size when >= 0, 550 when negative.
    std::function<int64_t(FtpSessionInfo&, const std::string& path)> getFileSize;
    // Called for every accepted connection with the peer's address.
    std::function<void(const std::string& peerAddress)> connect;
};

struct FtpSettings {
    uint16_t port = 21;
    std::string greeting = "FTP server ready.";
    std::string unknownErrorText = "Unknown Internal Error";
    std::string unknownCommandText = "Syntax error, command unrecognized.";
    std::string unknownSiteCommandText = "Invalid SITE command.";
    std::string helpText = "Help follows";
    std::string systemType = "UNIX Type: L8";
    // Offered through AUTH TLS when set; must outlive the server.
    const TlsContext* tls = nullptr;
    // USER and PASS on a plain control connection are answered 421 and end it.
    bool requireTlsBeforeLogin = false;
    std::chrono::seconds idleTimeout{600};
    // How long a data connection may take to open; once open, five idle minutes close it.
    std::chrono::seconds dataTimeout{60};
    // Reads a client's file name that is not valid UTF-8; Windows-1252 unless replaced.
    std::function<std::string(std::string_view)> legacyNameToUtf8;
};

// One FTP/FTPS server on one port: a listener on all addresses and one thread per
// control connection.
class FtpServer {
  public:
    FtpServer(FtpSettings settings, FtpHooks hooks);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    const FtpSettings& settings() const;
    const FtpHooks& hooks() const;

    // Starts listening; throws std::system_error when the port cannot be bound.
    void activate();
    // Stops listening, aborts the open control and data connections and waits up to
    // `wait` for their threads. The destructor waits for every session to end.
    void deactivate(std::chrono::milliseconds wait = std::chrono::milliseconds(2500));
    // The bound port (useful with port 0).
    uint16_t port() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace skr::ftp
