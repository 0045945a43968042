/*
 * Answers the control requests of the service's HTTP server: the request path selects a command by
 * a word it contains, the command runs with the tenant table locked, and its text or error message
 * becomes the response body. IdHTTPServer1CommandGet wraps runCommand, which parses the parameters
 * and finds the command. For a known command it also locks the table, opens a change and undoes
 * that change if the handler throws. Handlers receive the service, locked table, path and
 * parameters in one CommandRequest, and most answer with the tenant list after changing it.
 */
#include "service/commands.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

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

// Matching is by substring, not by path segment: the first word found anywhere in the path wins,
// so entry order decides between words that overlap.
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
    // An unknown path is not an error; it is answered with the status, without taking the table
    // lock.
    if (!command) return statusReply(service);
    TenantTable::Locked table = service.tenants().lock();
    // The stop releases the configuration; a request that waited for it finds none.
    if (!table.loaded()) throw std::runtime_error("Der Service wird beendet");
    // A command that fails, its save above all, leaves the table as it was last saved.
    table.beginChange();
    try {
        return command->handler({service, table, request.path, params});
    } catch (...) {
        // After the undo the exception is rethrown, so IdHTTPServer1CommandGet still answers 500
        // with its text.
        table.undoChange();
        throw;
    }
}

// The version of the running program does not change; read its file once.
const std::string& runningVersion() {
    // This function-local static is set up on the first call, only once even with concurrent
    // requests. If finding the program file throws, the next call tries again.
    static const std::string version = versionstring();
    return version;
}

}  // namespace

std::span<const Command> commandTable() { return commands; }

HttpResponse IdHTTPServer1CommandGet(TSkribolantiumService& service, const HttpRequest& request) {
    try {
        return {200, runCommand(service, request)};
    } catch (const std::exception& e) {
        // e.what() is taken as UTF-8, as this file's messages are, and converted to Windows-1252
        // for the client.
        return {500, utf8ToCp1252(e.what())};
    }
}

TMandant& mandantAt(TenantTable::Locked& table, int32_t nr) {
    // An unknown number throws out_of_range, whose text becomes the 500 response body, instead of
    // returning an entry for it.
    if (!table.Mandanten().contains(nr))
        throw std::out_of_range("Mandant " + std::to_string(nr) + " existiert nicht");
    return table.Mandanten()[nr];
}

std::string mandantenReply(const CommandRequest& request) {
    return mandantenliste(request.service.serverstatus, request.table);
}

std::string cmdGlobal(const CommandRequest& request) {
    return keptgloballiste(request.service.serverstatus, runningVersion(), request.table);
}

std::string cmdReady(const CommandRequest&) { return "Ready"; }

std::string cmdServerstatus(const CommandRequest& request) { return statusReply(request.service); }

std::string cmdPorts(const CommandRequest& request) {
    const ServiceSettings& ports = request.service.settings();
    return "Ftp1=" + std::to_string(ports.ftpPort1) + " Ftp2=" + std::to_string(ports.ftpPort2) +
           " Ftp3=" + std::to_string(ports.ftpPort3) + " Ftp4=" + std::to_string(ports.ftpport4);
}

std::string cmdNeuereintrag(const CommandRequest& request) {
    TenantTable::Locked& table = request.table;
    // The new record takes the number after the stored count: a count of 3 gives record 4, with
    // status 0 and the name unbenutzt.
    const int32_t d = table.datensaetze() + 1;
    table.setDatensaetze(d);
    table.Mandanten()[d] = {d, 0, "unbenutzt", "", ""};
    table.writeinifile(d, d);
    return mandantenReply(request);
}

std::string cmdSetmandant(const CommandRequest& request) {
    const TParams& p = request.params;
    TMandant& m = mandantAt(request.table, p.nr);
    // The stored form of a password is its complemented Windows-1252 bytes; one that would
    // not read back equal is refused rather than silently changed in the file.
    if (!passwordStorable(p.pw))
        throw std::invalid_argument(
            "Das Kennwort enthält Zeichen, die nicht gespeichert "
            "werden können");
    // The whole record is replaced from the parameters, its number included, and writeinifile then
    // stores that record.
    m = {p.nr, p.status, p.bez, p.pw, p.user};
    request.table.writeinifile(p.nr, p.nr);
    return mandantenReply(request);
}

std::string cmdLetztenloeschen(const CommandRequest& request) {
    TenantTable::Locked& table = request.table;
    const int32_t d = table.datensaetze();
    const TMandanten& mandanten = std::as_const(table).Mandanten();
    // d > 1 always keeps the first tenant. Only the last record is removed, and only with status 0
    // or 4; with any other status the list is answered unchanged.
    if (d > 1 && (mandanten[d].status == 0 || mandanten[d].status == 4)) {
        // The delete job first: when it cannot start, the tenant stays as it was.
        if (mandanten[d].status == 4) request.service.jobs().dispatchjob(jobDelete, d, d);
        table.setDatensaetze(d - 1);
        // After the count in memory, the stored count key and the record's section are changed,
        // and then the file is saved.
        table.IniFile1().writeInteger(contract::countSection, contract::countKey, d - 1);
        table.IniFile1().eraseSection(std::to_string(d));
        table.saveinifile();
    }
    return mandantenReply(request);
}

std::string cmdChangestatus(const CommandRequest& request) {
    const std::string& path = request.path;
    const std::string word = "changestatus";
    // Status and tenant follow the word in the path. For example, in /changestatus3M7 statusAt is
    // 13 and the first M is at 14, which gives status 3 and tenant 7. The search takes the first
    // capital M anywhere in the path, and with no M both texts are empty.
    const std::size_t statusAt = path.find(word) + word.size();
    const std::size_t m = path.find('M');
    const std::string tenantText = m == std::string::npos ? "" : path.substr(m + 1);
    const std::string statusText =
        m == std::string::npos || m < statusAt ? "" : path.substr(statusAt, m - statusAt);
    const int32_t t = strtoint(tenantText);
    const int32_t status = strtoint(statusText);
    TMandant& tenant = mandantAt(request.table, t);
    tenant.status = status;
    // Only statuses 2 and 3 keep a user, taken from the request parameters; any other status
    // clears it.
    tenant.user = status == 2 || status == 3 ? request.params.user : "";
    // Only the status key of the tenant's section is written here, while the user changed above
    // stays in memory.
    request.table.IniFile1().writeInteger(std::to_string(t), contract::tenantStatusKey, status);
    return mandantenReply(request);
}
