/*
 * Runs one configuration session from loading the file to starting the service again. load opens
 * the configuration file and keeps it open in IniFile1 until save writes it back, so keys the
 * session does not change pass through untouched. choices_ holds what the fields show, and
 * oldroots_ holds the roots as read. finish runs save, relocate, allowwriting and the service
 * start in that order, and each later step is shaped by whether the earlier ones succeeded.
 */
#include "config/session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "config/failuretext.h"
#include "config/folders.h"
#include "config/servicecontrol.h"
#include "fileutil/inifile.h"

KonfSession::KonfSession(KonfOptions options, ServiceControl& services)
    : options_(std::move(options)), services_(services) {}

KonfSession::~KonfSession() = default;

bool KonfSession::stopservice(const KonfTell& tell) {
    // A service that is not running counts as stopped; only a failed stop of a running one refuses
    // the session.
    if (services_.servicerunning("", servicename) && !services_.servicestopwait(servicename)) {
        tell(konftext::stopfailed, true);
        return false;
    }
    return true;
}

bool KonfSession::load(const KonfTell& tell) {
    const std::string path = configfilepath(options_.programfolder);
    try {
        // The file object outlives load: save writes into this same object, so the tenant table
        // and the other keys read here go back out unchanged.
        IniFile1 = std::make_unique<IniFile>(path);
        settings_ = readsettings(*IniFile1);
    } catch (const std::exception& e) {
        // Saving over a file that could not be read would cost the tenant table.
        IniFile1.reset();
        tell(konftext::readfailed + path + ": " + failuretext(e), true);
        return false;
    }
    loaded_ = true;
    const auto defaults = defaultroots(options_.defaultbase);
    // A root the file leaves empty shows its default under options_.defaultbase, for example the
    // first root becomes defaultbase followed by DATA.
    for (int i = 0; i < rootcount; ++i)
        choices_.roots[i] = settings_.roots[i].empty() ? defaults[i] : settings_.roots[i];
    // Taken after the defaults are filled in, so a defaulted root counts as unchanged when
    // relocation compares against it.
    oldroots_ = choices_.roots;
    // A stored port of 70000 shows as "32767" and 0 as "1"; from here on the fields hold text.
    for (int i = 0; i < portcount; ++i)
        choices_.ports[i] = std::to_string(std::clamp(settings_.ports[i], portmin, portmax));
    choices_.relocate = false;
    choices_.move = false;
    choices_.isoimage = settings_.sicherungen & modusisoimage;
    // In the window's order: keep-3 first, then keep-6, which clears it.
    setkeep3(settings_.sicherungen & moduskeep3);
    // With both bits stored (sicherungen 6), setkeep3 sets keep3, then setkeep6 sets keep6 and
    // clears keep3, so only keep6 stays.
    setkeep6(settings_.sicherungen & moduskeep6);
    return true;
}

bool KonfSession::setroot(int root, const std::string& text, const KonfTell& tell) {
    // Empty text is taken without a creation trial.
    if (text.empty() || trialcreate(text)) {
        choices_.roots[root] = text;
        return true;
    }
    tell(konftext::cannotcreate, true);
    // Falls back to the root as loaded, not to the last text taken for it.
    choices_.roots[root] = oldroots_[root];
    return false;
}

void KonfSession::setrelocation(bool relocate, bool move) {
    choices_.relocate = relocate;
    choices_.move = move;
}

void KonfSession::setkeep3(bool on) {
    choices_.keep3 = on;
    if (on) choices_.keep6 = false;
}

void KonfSession::setkeep6(bool on) {
    choices_.keep6 = on;
    if (on) choices_.keep3 = false;
}

bool KonfSession::finish(const AskOverwrite& ask, const KonfTell& tell) {
    // IniFile1 is null when load failed, so nothing is then saved or relocated; a failed save also
    // skips relocation.
    const bool saved = IniFile1 && save(tell);
    const bool ok = saved && relocate(ask, tell);
    // Runs even when save or relocation failed, with the roots the file then holds; skipped when
    // load never read the file.
    if (loaded_) allowwriting(saved);
    // The start is tried whatever happened before; its failure is told without the error mark and
    // makes finish answer false.
    if (options_.startservice && !services_.servicestartwait("", servicename)) {
        tell(konftext::startfailed, false);
        return false;
    }
    return ok;
}

bool KonfSession::save(const KonfTell& tell) {
    KonfFields fields;
    // For example isoimage with keep6 gives 1 + 4 = 5.
    fields.sicherungen = modusfromboxes(choices_.isoimage, choices_.keep3, choices_.keep6);
    fields.roots = choices_.roots;
    fields.ports = choices_.ports;
    // Taken before the try because the catch reports it, and IniFile1 may already be reset by
    // then.
    const std::string path = IniFile1->fileName();
    try {
        writesettings(*IniFile1, fields);
        IniFile1->updateFile();
        // Releasing the file here means a second finish does not save again, since finish tests
        // IniFile1 first.
        IniFile1.reset();
        // Written anew by root, the file would be root's; the service saves it at its stop.
        ServiceOwnership(options_.programfolder).give(configfilepath(options_.programfolder));
        return true;
    } catch (const std::exception& e) {
        // Without the new roots on disk, moving data to them would strand it.
        tell(konftext::writefailed + path + ": " + failuretext(e), true);
        return false;
    }
}

bool KonfSession::relocate(const AskOverwrite& ask, const KonfTell& tell) {
    RelocationRequest request;
    request.fields = choices_.roots;
    request.oldroots = oldroots_;
    request.relocate = choices_.relocate;
    request.move = choices_.move;
    request.datensaetze = settings_.datensaetze;
    request.owner = ServiceOwnership(options_.programfolder);
    bool ok = true;
    try {
        relocateonclose(request, ask);
    } catch (const RelocationError& e) {
        tell(konftext::relocationfailed + std::string(e.what()), true);
        ok = false;
    }
    // Copied back even after a RelocationError, so the fields show the roots the relocation
    // settled on.
    choices_.roots = request.fields;
    report_ = std::move(request.report);
    if (!report_.failed.empty()) {
        // Each failed entry goes on its own line below the notcarried heading.
        std::string text = konftext::notcarried;
        for (const std::string& line : report_.failed) text += "\n" + line;
        tell(text, true);
        ok = false;
    }
    return ok;
}

// Only roots the file holds: a save that failed left the roots read at opening there.
// A failure here shows as a service that cannot start, which finish tells.
void KonfSession::allowwriting(bool saved) {
    std::vector<std::string> roots;
    for (const std::string& root : saved ? choices_.roots : oldroots_) {
        const std::string path = normalpath(root);
        // Roots that normalize to an empty path are left out of the list the service may write
        // into.
        if (!path.empty()) roots.push_back(path);
    }
    services_.allowwriting(servicename, roots);
}
