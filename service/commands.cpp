#include "service/commands.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "fileutil/contract.h"
#include "platform/codepage/codepage.h"
#include "platform/version/version.h"
#include "service/jobcommands.h"
#include "service/jobs/dispatch.h"
#include "service/skribolantiumservice.h"
#include "service/tenantreply.h"

namespace {

// In the order of testing; a command of another file goes in at its place in this list.
const Command commands[] = {
    {"global", cmdGlobal},
    {"anforderung:cdbackup", cmdCdbackup},
    {"anforderung:konfiguration", cmdReady},
    {"anforderung:beenden", cmdReady},
    {"serverstatus", cmdServerstatus},
    {"ports", cmdPorts},
    {"neuereintrag", cmdNeuereintrag},
    {"setmandant", cmdSetmandant},
    {"letztenloeschen", cmdLetztenloeschen},
    {"changestatus", cmdChangestatus},
    {"autobackup", cmdAutobackup},
    {"verschieben", cmdVerschieben},
    {"dateienloeschen", cmdDateienloeschen},
    {"istverschoben", cmdIstverschoben},
    {"kopieren", cmdKopieren},
    {"istkopiert", cmdIstkopiert},
    {"backupfertig", cmdBackupfertig},
};

const Command* findCommand(const std::string& path) {
    for (const Command& command : commandTable()) {
        if (path.find(command.word) != std::string::npos) return &command;
    }
    return nullptr;
}

std::string statusReply(const TSkribolantiumService& service) {
    return "Status=" + std::to_string(service.serverstatus.load());
}

std::string runCommand(TSkribolantiumService& service, const HttpRequest& request) {
    TParams params = readparams(parameterText(request));
    const Command* command = findCommand(request.path);
    if (!command) return statusReply(service);
    std::lock_guard lock(service.mandantenMutex);
    // The stop releases the configuration; a request that waited for it finds none.
    if (!service.IniFile1) throw std::runtime_error("Der Service wird beendet");
    // A command that fails, its save above all, leaves the table as it was last saved.
    service.beginChange();
    try {
        return command->handler({service, request.path, params});
    } catch (...) {
        service.undoChange();
        throw;
    }
}

// The version of the running program does not change; read its file once.
const std::string& runningVersion() {
    static const std::string version = versionstring();
    return version;
}

}  // namespace

std::span<const Command> commandTable() { return commands; }

HttpResponse IdHTTPServer1CommandGet(TSkribolantiumService& service, const HttpRequest& request) {
    try {
        return {200, runCommand(service, request)};
    } catch (const std::exception& e) {
        return {500, utf8ToCp1252(e.what())};
    }
}

TMandant& mandantAt(TSkribolantiumService& service, int32_t nr) {
    if (!service.Mandanten.contains(nr))
        throw std::out_of_range("Mandant " + std::to_string(nr) + " existiert nicht");
    return service.Mandanten[nr];
}

std::string mandantenReply(const TSkribolantiumService& service) {
    return mandantenliste(service.serverstatus, service.Mandanten, service.datensaetze);
}

std::string cmdGlobal(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    return s.globalReply.get(s.serverstatus, runningVersion(), s.Mandanten, s.datensaetze);
}

std::string cmdReady(const CommandRequest&) { return "Ready"; }

std::string cmdServerstatus(const CommandRequest& request) { return statusReply(request.service); }

std::string cmdPorts(const CommandRequest& request) {
    const ServiceSettings& ports = request.service.settings();
    return "Ftp1=" + std::to_string(ports.ftpPort1) + " Ftp2=" + std::to_string(ports.ftpPort2) +
           " Ftp3=" + std::to_string(ports.ftpPort3) + " Ftp4=" + std::to_string(ports.ftpport4);
}

std::string cmdNeuereintrag(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    const int32_t d = s.datensaetze + 1;
    s.Mandanten.resizeFor(d);  // may refuse; the count follows only a resize that happened
    s.datensaetze = d;
    s.Mandanten[d] = {d, 0, "unbenutzt", "", ""};
    s.writeinifile(d, d);
    return mandantenReply(s);
}

std::string cmdSetmandant(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    const TParams& p = request.params;
    TMandant& m = mandantAt(s, p.nr);
    // The stored form of a password is its complemented Windows-1252 bytes; one that would
    // not read back equal is refused rather than silently changed in the file.
    if (!passwordStorable(p.pw))
        throw std::invalid_argument(
            "Das Kennwort enthält Zeichen, die nicht gespeichert "
            "werden können");
    m = {p.nr, p.status, p.bez, p.pw, p.user};
    s.writeinifile(p.nr, p.nr);
    return mandantenReply(s);
}

std::string cmdLetztenloeschen(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    const int32_t d = s.datensaetze;
    const TMandanten& table = s.Mandanten;
    if (d > 1 && (table[d].status == 0 || table[d].status == 4)) {
        const bool deleteData = table[d].status == 4;
        s.datensaetze = d - 1;
        s.Mandanten.resizeFor(d - 1);
        s.IniFile1->writeInteger(contract::countSection, contract::countKey, d - 1);
        s.IniFile1->eraseSection(std::to_string(d));
        s.saveinifile();
        // Only once the tenant is gone from the file: a failed save starts no delete.
        if (deleteData) s.jobs().dispatchjob(jobDelete, d, d);
    }
    return mandantenReply(s);
}

std::string cmdChangestatus(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    const std::string& path = request.path;
    const std::string word = "changestatus";
    const std::size_t statusAt = path.find(word) + word.size();
    const std::size_t m = path.find('M');
    const std::string tenantText = m == std::string::npos ? "" : path.substr(m + 1);
    const std::string statusText =
        m == std::string::npos || m < statusAt ? "" : path.substr(statusAt, m - statusAt);
    const int32_t t = strtoint(tenantText);
    const int32_t status = strtoint(statusText);
    TMandant& tenant = mandantAt(s, t);
    tenant.status = status;
    tenant.user = status == 2 || status == 3 ? request.params.user : "";
    s.IniFile1->writeInteger(std::to_string(t), contract::tenantStatusKey, status);
    return mandantenReply(s);
}
