#include "service/skribolantiumservice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "fileutil/contract.h"
#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "fileutil/treeops.h"
#include "platform/fsquirks/names.h"
#include "platform/service/servicemanager.h"
#include "service/ftpservers.h"
#include "service/ports.h"

namespace {

const char* const description =
    "Der Service verwaltet die Adressbestände für \"Skribolantium\" (Rechte, Kopieren, "
    "Verschieben, Backups).";
const char* const configNotSaved = "Die Konfiguration wurde nicht gespeichert: ";
const char* const notConfigured =
    "Der Skribolantium-Service ist nicht konfiguriert. Der Service wird beendet";

// Running jobs end at their next file or block once asked; the stop waits this long for
// them, the CD image job included, then goes on without them.
constexpr std::chrono::milliseconds jobStopWait{5000};
// The wait goes in these steps, announcing each to the service manager.
constexpr std::chrono::milliseconds jobWaitStep{250};
constexpr uint32_t jobWaitHintMs = 2 * 1000;
// Between two looks at a running CD image job, and how often the stop's progress is
// reported meanwhile.
constexpr uint32_t imageJobPollMs = 50;
constexpr int imageJobPollsPerReport = 20;

std::string configFilePath(const std::string& folder) {
    return findCaseInsensitive(folder, contract::serviceConfigFile)
        .value_or(folder + "/" + contract::serviceConfigFile);
}

std::string rootFromConfig(const IniFile& ini, const char* key) {
    return stripbackslash(ini.readString(contract::rootsSection, key, ""));
}

}  // namespace

TSkribolantiumService::TSkribolantiumService(std::string programFolder)
    : skr::ServiceBase(serviceName, serviceDisplayName),
      programFolder_(std::move(programFolder)),
      log_(programFolder_) {
    DiscImage.MediaType = TMediaType::mtCdRW;
}

void TSkribolantiumService::ServiceAfterInstall() { writeDescription(description); }

void TSkribolantiumService::ServiceStart(bool&) {
    serverstatus = serverstatusRunning;
    logStep("Service wird gestartet");
    assignCertificates();
    logStep("Zertifikate wurden zugewiesen");
    TenantTable::Locked table = tenants_.lock();
    const std::string tableFault = readConfiguration(table);
    logStep("Initialisierungsdatei wurde gelesen");
    removeLeftovers();
    writePortsBack(table);
    logStep("Initialisierungsdatei wurde geschrieben");
    if (!tableFault.empty()) {
        writeerrorlog(startFailed + tableFault);
        requestTerminate();
        return;
    }
    if (rootMissing()) {
        writeerrorlog(notConfigured);
        nameUnusableRoots(table.IniFile1());
        requestTerminate(skr::notConfiguredExitStatus);
        return;
    }
    putTenantsBack(table);
    startJobs();
    jobs_->startkeydatajob(0, 0);
    openFtpRoots();
    activateHttpServer();
    activateFtpServers(*this);
    logStep("Skribolantium Service gestartet");
    if (!terminateRequested()) announcePorts();
}

// The lines after the error block say which root it is: the log file and the journal.
// The start cleared each root it could not use; the file still has what was there.
void TSkribolantiumService::nameUnusableRoots(const IniFile& ini) {
    const ServiceSettings& s = settings_;
    const std::array<const std::string*, contract::rootCount> used{
        &s.Skdatenlokalvz, &s.Skbackuplokalvz, &s.Skuserslokalvz, &s.isovz};
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]->empty()) continue;
        const std::string root = rootFromConfig(ini, contract::rootKeys[i]);
        const std::string line =
            "Ordner fehlt oder ist nicht beschreibbar: " + std::string(contract::rootKeys[i]) +
            "=" + (root.empty() ? "(leer)" : root);
        writelogfile(line);
        std::cerr << line << std::endl;
    }
}

// Someone who started the service in the foreground, or reads the journal, sees
// where it answers.
void TSkribolantiumService::announcePorts() const {
    const ServiceSettings& s = settings_;
    std::cerr << "Skribolantium Service bereit: Http " << s.httpPort1 << ", Ftp " << s.ftpPort1
              << " " << s.ftpPort2 << " " << s.ftpPort3 << " " << s.ftpport4 << std::endl;
}

void TSkribolantiumService::ServiceStop(bool&) {
    const auto jobsGone = std::chrono::steady_clock::now() + jobStopWait;
    stopJobs();
    waitForImageJob(jobsGone);
    waitForJobs(jobsGone);
    if (IdHTTPServer1) IdHTTPServer1->deactivate();
    deactivateFtpServers(*this);
    saveConfiguration();
    logStep("Skribolantium Service wird beendet");
}

std::string TSkribolantiumService::IdServerIOHandlerSSLOpenSSL1GetPassword() { return "m3+q8W"; }

void TSkribolantiumService::IdHTTPServer1Connect(const std::string& peerAddress) {
    if (peerAddress.empty()) return;
    std::lock_guard lock(gegenstelleMutex_);
    gegenstelle_ = peerAddress;
}

std::string TSkribolantiumService::gegenstelle() const {
    std::lock_guard lock(gegenstelleMutex_);
    return gegenstelle_;
}

bool TSkribolantiumService::notwritable(const std::string& folder) {
    if (folder.empty()) return true;
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string testFolder = stripbackslash(path) + "/test.fff";
    bool failed = mkdir(testFolder.c_str(), 0777) != 0;
    rmdir(testFolder.c_str());
    return failed;
}

void TSkribolantiumService::startJobs() {
    const auto tenantname = [this](int32_t n) {
        const TenantTable::Locked table = tenants_.lock();
        const TMandanten& mandanten = table.Mandanten();
        return mandanten.contains(n) ? mandanten[n].bezeichnung : std::string();
    };
    const ServiceSettings& s = settings_;
    jobs_ = std::make_unique<ServiceJobs>(
        JobContext{stripbackslash(s.Skdatenlokalvz), stripbackslash(s.Skbackuplokalvz),
                   stripbackslash(s.isovz), programFolder_, s.httpPort1, log_, tenantname,
                   serverstatus, DiscImage, jobStop_, deflatePool_});
}

ServiceJobs& TSkribolantiumService::jobs() {
    if (!jobs_) throw std::logic_error("jobs not started");
    return *jobs_;
}

void TSkribolantiumService::writelogfile(const std::string& text) { log_.writelogfile(text); }

void TSkribolantiumService::writeerrorlog(const std::string& text) { log_.writeerrorlog(text); }

void TSkribolantiumService::logStep(const std::string& text) {
    writelogfile(text);
    reportProgress();
}

void TSkribolantiumService::assignCertificates() {
    std::string folder = stripbackslash(programFolder_) + "/Zertifikate/";
    tlsFiles_ = {folder + "skribolantium.crt", folder + "skribolantium.crt",
                 folder + "skribolantium.key"};
}

std::string TSkribolantiumService::readConfiguration(TenantTable::Locked& table) {
    std::string tableFault;
    try {
        table.open(configFilePath(programFolder_));
    } catch (const std::length_error& e) {
        tableFault = e.what();
    }
    settings_ = readSettings(table.IniFile1());
    return tableFault;
}

ServiceSettings TSkribolantiumService::readSettings(const IniFile& ini) {
    ServiceSettings read;
    const auto& keys = contract::rootKeys;
    read.Skdatenlokalvz = rootFromConfig(ini, keys[0]);
    read.Skbackuplokalvz = rootFromConfig(ini, keys[1]);
    read.Skuserslokalvz = rootFromConfig(ini, keys[2]);
    read.isovz = rootFromConfig(ini, keys[contract::isoRoot]);
    for (std::string* root :
         {&read.Skdatenlokalvz, &read.Skbackuplokalvz, &read.isovz, &read.Skuserslokalvz}) {
        if (notwritable(*root)) root->clear();
    }
    read.sicherungen = readSicherungen(ini);
    const ServicePorts ports = validatePorts(readPorts(ini));
    read.httpPort1 = ports.http;
    read.ftpPort1 = ports.ftp1;
    read.ftpPort2 = ports.ftp2;
    read.ftpPort3 = ports.ftp3;
    read.ftpport4 = ports.ftp4;
    return read;
}

void TSkribolantiumService::writePortsBack(TenantTable::Locked& table) const {
    const ServiceSettings& s = settings_;
    writePorts(table.IniFile1(), {s.httpPort1, s.ftpPort1, s.ftpPort2, s.ftpPort3, s.ftpport4});
    table.IniFile1().updateFile();
}

bool TSkribolantiumService::rootMissing() const {
    const ServiceSettings& s = settings_;
    return s.Skdatenlokalvz.empty() || s.Skbackuplokalvz.empty() || s.Skuserslokalvz.empty() ||
           s.isovz.empty();
}

// Into memory only; the values reach the file with the next save.
void TSkribolantiumService::putTenantsBack(TenantTable::Locked& table) {
    putMandanten(table.IniFile1(), table.Mandanten(), 1, table.datensaetze());
}

// Temporaries of saves, copies, backups and images a killed run left behind, each in the
// temporary folder of its root: no tree is walked.
void TSkribolantiumService::removeLeftovers() const {
    for (const std::string& folder :
         {programFolder(), settings_.Skdatenlokalvz, settings_.Skbackuplokalvz,
          settings_.Skuserslokalvz, settings_.isovz}) {
        if (!folder.empty()) removeleftovers(stripbackslash(folder));
    }
}

void TSkribolantiumService::openFtpRoots() {
    const ServiceSettings& s = settings_;
    const std::string* roots[] = {&s.Skdatenlokalvz, &s.Skbackuplokalvz, &s.Skuserslokalvz,
                                  &s.isovz};
    for (std::size_t i = 0; i < ftpRoots_.size(); ++i)
        ftpRoots_[i].emplace(stripbackslash(*roots[i]));
}

const ServedRoot& TSkribolantiumService::ftpRoot(std::size_t index) const {
    if (index >= ftpRoots_.size() || !ftpRoots_[index])
        throw std::runtime_error("Unknown Internal Error");
    return *ftpRoots_[index];
}

// New orders are refused from here on (a command that orders a job holds the table's lock,
// so none is half done), queued jobs that never started are dropped, and the running ones
// are asked to end at their next file or block. What a dropped or stopped job leaves is a
// tenant at status 3, which the next start makes 1 again.
void TSkribolantiumService::stopJobs() {
    jobStop_.request();
    if (!jobs_) return;
    const TenantTable::Locked table = tenants_.lock();
    jobs_->runner().close();
}

// Takes the status from 0 to 9 in one step, so that no CD image job can claim it between
// the end of the wait and the stop. A job that outlasts the deadline no longer holds the
// stop up.
void TSkribolantiumService::waitForImageJob(std::chrono::steady_clock::time_point deadline) {
    for (int polls = 1; !claimstatus(serverstatusStopping) && serverstatus != serverstatusStopping;
         ++polls) {
        if (std::chrono::steady_clock::now() >= deadline) {
            serverstatus = serverstatusStopping;
            break;
        }
        msgdelay(imageJobPollMs);
        if (polls % imageJobPollsPerReport == 0) reportProgress(jobWaitHintMs);
    }
    reportProgress();
}

bool TSkribolantiumService::claimstatus(int32_t value) {
    return ::claimstatus(serverstatus, value);
}

// Running jobs end and deliver their notices while the HTTPS server still runs; one that
// outlasts the deadline is left to end on its own before the module is gone.
void TSkribolantiumService::waitForJobs(std::chrono::steady_clock::time_point deadline) {
    if (!jobs_) return;
    while (!jobs_->runner().waitIdle(jobWaitStep)) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        processRequests();
        reportProgress(jobWaitHintMs);
    }
    reportProgress();
}

// A failed save ends the stop with the reason: the frame reports it on standard error and
// in the exit status.
void TSkribolantiumService::saveConfiguration() {
    TenantTable::Locked table = tenants_.lock();
    try {
        table.writeinifile(1, table.datensaetze());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(configNotSaved) + e.what());
    }
    table.release();
    reportProgress();
}
