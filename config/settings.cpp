/*
 * Maps the configuration file's sections and keys from the contract onto KonfSettings and
 * KonfFields. It reads from and writes through an IniFile that the caller owns, and it also works
 * out the file's path and the default roots.
 */
#include "config/settings.h"

#include "fileutil/contract.h"
#include "fileutil/inifile.h"
#include "fileutil/paths.h"
#include "platform/fsquirks/names.h"

namespace {

using namespace contract;

constexpr auto& rootkeys = contract::rootKeys;
constexpr int isoroot = contract::isoRoot;
constexpr auto& portkeys = contract::portKeys;
constexpr std::array<const char*, rootcount> defaultfolders{"DATA", "BACKUPS", "USERS", "ISOS"};

}  // namespace

KonfSettings readsettings(const IniFile& ini) {
    KonfSettings settings;
    for (int i = 0; i < rootcount; ++i)
        settings.roots[i] = stripbackslash(ini.readString(rootsSection, rootkeys[i], ""));
    // Missing keys keep the struct's defaults: 1 record, the ISO-image mode bit and the default
    // ports.
    settings.datensaetze = ini.readInteger(countSection, countKey, settings.datensaetze);
    settings.sicherungen = ini.readInteger(modeSection, modeKey, settings.sicherungen);
    for (int i = 0; i < portcount; ++i)
        settings.ports[i] = ini.readInteger(portsSection, portkeys[i], settings.ports[i]);
    return settings;
}

void writesettings(IniFile& ini, const KonfFields& fields) {
    for (int i = 0; i < rootcount; ++i) {
        const std::string& root = fields.roots[i];
        // Only the CD-image root loses a trailing backslash on writing; the other roots go out as
        // typed.
        ini.writeString(rootsSection, rootkeys[i], i == isoroot ? stripbackslash(root) : root);
    }
    // Ports are written as the field text stands, not as numbers.
    for (int i = 0; i < portcount; ++i) ini.writeString(portsSection, portkeys[i], fields.ports[i]);
    ini.writeInteger(modeSection, modeKey, fields.sicherungen);
}

int32_t modusfromboxes(bool isoimage, bool keep3, bool keep6) {
    return (isoimage ? modusisoimage : 0) + (keep3 ? moduskeep3 : 0) + (keep6 ? moduskeep6 : 0);
}

std::string configfilepath(const std::string& programfolder) {
    // An existing file with any case of the name is used; otherwise, for example, "/opt/p" gives
    // "/opt/p/Skribolantiumserver.ini".
    return findCaseInsensitive(programfolder, configfilename)
        .value_or(programfolder + "/" + configfilename);
}

std::array<std::string, rootcount> defaultroots(const std::string& base) {
    std::array<std::string, rootcount> roots;
    // base is joined without a separator, so it must end with one; for example "/srv/x/" gives
    // "/srv/x/DATA".
    for (int i = 0; i < rootcount; ++i) roots[i] = base + defaultfolders[i];
    return roots;
}
