#pragma once
// The service module: settings, tenant table, jobs and the start and stop of the
// service. The program makes exactly one instance and destroys it at its end.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "discimage/disc_image.h"
#include "fileutil/contract.h"
#include "fileutil/inifile.h"
#include "fileutil/servedroot.h"
#include "net/ftp/ftp_server.h"
#include "net/http/http_server.h"
#include "net/tls_context.h"
#include "platform/service/serviceframe.h"
#include "service/jobs/dispatch.h"
#include "service/log.h"
#include "service/mandanten.h"
#include "service/ports.h"
#include "service/tenantreply.h"

// Certificate and key of the TLS layer shared by all servers, below the
// program folder's "Zertifikate".
struct TlsFiles {
    std::string certFile;
    std::string rootCertFile;
    std::string keyFile;
};

// What the start reads from the configuration, once: the roots (empty where unusable), the
// ports as made usable, and the backup mode. Nothing changes it while the service runs, so
// the commands, the FTP servers and the jobs read it without a lock.
struct ServiceSettings {
    std::string Skdatenlokalvz;
    std::string Skbackuplokalvz;
    std::string Skuserslokalvz;
    std::string isovz;
    int32_t httpPort1 = 8079;
    int32_t ftpPort1 = 0;
    int32_t ftpPort2 = 0;
    int32_t ftpPort3 = 0;
    int32_t ftpport4 = 0;
    int32_t sicherungen = 1;
};

class TSkribolantiumService : public skr::ServiceBase {
  public:
    static constexpr const char* serviceName = contract::serviceName;
    static constexpr const char* serviceDisplayName = "MPX40 Service";

    explicit TSkribolantiumService(std::string programFolder);

    void ServiceAfterInstall() override;
    void ServiceStart(bool& started) override;
    void ServiceStop(bool& stopped) override;

    static std::string IdServerIOHandlerSSLOpenSSL1GetPassword();
    // Connect handler of every server: remembers the latest peer address.
    void IdHTTPServer1Connect(const std::string& peerAddress);
    std::string gegenstelle() const;

    // Tenants 1 to datensaetze with status 2 or 3. Takes mandantenMutex.
    int32_t busycount();
    // True when the folder is empty or no folder "test.fff" can be made in it.
    static bool notwritable(const std::string& folder);
    // Writes the counts and tenants a to e into IniFile1 and saves the file.
    // The caller holds mandantenMutex.
    void writeinifile(int32_t a, int32_t e);
    // Saves IniFile1; what is saved becomes the state undoChange returns to. The caller
    // holds mandantenMutex.
    void saveinifile();

    // A command's changes to the tenant table, its count and IniFile1 begin here; until
    // they are saved, undoChange takes them back. The caller holds mandantenMutex.
    void beginChange();
    void undoChange();

    // Sets serverstatus from 0 to value in one step; false when it was not 0.
    bool claimstatus(int32_t value);

    void writelogfile(const std::string& text);
    void writeerrorlog(const std::string& text);

    const std::string& programFolder() const { return programFolder_; }
    const TlsFiles& tlsFiles() const { return tlsFiles_; }
    const ServiceSettings& settings() const { return settings_; }
    // The start sets them from the configuration; a module that is not started (a test)
    // is given its own before anything reads them.
    void setSettings(ServiceSettings settings) { settings_ = std::move(settings); }

    // Makes the jobs' context of the roots and port as they are now and the runner; the
    // start does it once the configuration is read.
    void startJobs();
    // Throws std::logic_error before startJobs.
    ServiceJobs& jobs();

    // Opens the roots IdFTPServer1 to IdFTPServer4 serve (Skdatenlokalvz, Skbackuplokalvz,
    // Skuserslokalvz, isovz) once, so that every FTP command resolves beneath the folder
    // opened at start. Throws std::runtime_error for a root that is no folder.
    void openFtpRoots();
    // The root of IdFTPServer1 to IdFTPServer4 for index 0 to 3; throws
    // std::runtime_error before openFtpRoots.
    const ServedRoot& ftpRoot(std::size_t index) const;

    // Members of the module; the tenant table, its count, the reply of "global" and
    // IniFile1 are guarded by mandantenMutex.
    std::atomic<int32_t> serverstatus{serverstatusRunning};
    int32_t datensaetze = 0;
    std::unique_ptr<IniFile> IniFile1;
    TMandanten Mandanten;
    GlobalReply globalReply;
    std::mutex mandantenMutex;
    // The one disc image builder; only the CD image job that holds serverstatus 10 uses it.
    TDiscImage DiscImage{"DiscImage"};
    // Shared by every server; see service/servertls.h.
    std::unique_ptr<TlsContext> IdServerIOHandlerSSLOpenSSL1;
    // The HTTPS command server; see service/commandserver.cpp.
    std::unique_ptr<HttpServer> IdHTTPServer1;
    // After the TLS context, which they use until they end; see service/ftpservers.h.
    std::unique_ptr<skr::ftp::FtpServer> IdFTPServer1;
    std::unique_ptr<skr::ftp::FtpServer> IdFTPServer2;
    std::unique_ptr<skr::ftp::FtpServer> IdFTPServer3;
    std::unique_ptr<skr::ftp::FtpServer> IdFTPServer4;

  private:
    void activateHttpServer();
    void assignCertificates();
    void readConfiguration();
    ServiceSettings readSettings() const;
    void writePortsBack();
    bool rootMissing() const;
    void putTenantsBack();
    void removeLeftovers() const;
    void logStep(const std::string& text);

    void waitForImageJob();
    void waitForJobs();
    void saveConfiguration();

    std::string programFolder_;
    ServiceLog log_;
    TlsFiles tlsFiles_;
    ServiceSettings settings_;
    int32_t savedDatensaetze_ = 0;
    mutable std::mutex gegenstelleMutex_;
    std::string gegenstelle_;
    std::array<std::optional<ServedRoot>, 4> ftpRoots_;
    // Last, so that it is destroyed first: its jobs use the members above until it has
    // joined them.
    std::unique_ptr<ServiceJobs> jobs_;
};
