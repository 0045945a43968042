#pragma once
// The service module: settings, tenant table, jobs and the start and stop of the
// service. The program makes exactly one instance and destroys it at its end.

#include <array>
#include <atomic>
#include <chrono>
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
#include "service/ports.h"
#include "service/tenanttable.h"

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
    static constexpr const char* serviceDisplayName = "Skribolantium Service";
    // Begins the error block of a start that cannot go on; the reason follows.
    static constexpr const char* startFailed =
        "Der Skribolantium-Service konnte nicht gestartet werden. Fehler: ";

    explicit TSkribolantiumService(std::string programFolder);

    void ServiceAfterInstall() override;
    void ServiceStart(bool& started) override;
    void ServiceStop(bool& stopped) override;

    static std::string IdServerIOHandlerSSLOpenSSL1GetPassword();
    // Connect handler of every server: remembers the latest peer address.
    void IdHTTPServer1Connect(const std::string& peerAddress);
    std::string gegenstelle() const;

    // True when the folder is empty or no folder "test.fff" can be made in it.
    static bool notwritable(const std::string& folder);

    // The tenant table, its count and IniFile1; reached only through its lock.
    TenantTable& tenants() { return tenants_; }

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

    std::atomic<int32_t> serverstatus{serverstatusRunning};

  private:
    // Before the servers and the jobs, which reach it until they end.
    TenantTable tenants_;

  public:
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
    // Reads the settings and the tenants; answers why the tenants could not be read (a
    // count beyond what the table holds), empty when they were.
    std::string readConfiguration(TenantTable::Locked& table);
    static ServiceSettings readSettings(const IniFile& ini);
    void writePortsBack(TenantTable::Locked& table) const;
    bool rootMissing() const;
    void nameUnusableRoots(const IniFile& ini);
    void announcePorts() const;
    static void putTenantsBack(TenantTable::Locked& table);
    void removeLeftovers() const;
    void logStep(const std::string& text);

    void stopJobs();
    void waitForImageJob(std::chrono::steady_clock::time_point deadline);
    void waitForJobs(std::chrono::steady_clock::time_point deadline);
    void saveConfiguration();

    std::string programFolder_;
    ServiceLog log_;
    TlsFiles tlsFiles_;
    ServiceSettings settings_;
    mutable std::mutex gegenstelleMutex_;
    std::string gegenstelle_;
    std::array<std::optional<ServedRoot>, 4> ftpRoots_;
    // Asked of the running jobs when the service stops; outlives them.
    StopRequest jobStop_;
    // The compression threads of every job's archives; outlives the jobs.
    DeflatePool deflatePool_;
    // Last, so that it is destroyed first: its jobs use the members above until it has
    // joined them.
    std::unique_ptr<ServiceJobs> jobs_;
};
