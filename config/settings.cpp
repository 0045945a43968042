#include "config/settings.h"

#include "fileutil/inifile.h"
#include "fileutil/paths.h"
#include "platform/fsquirks/names.h"

namespace {

constexpr std::array<const char*, rootcount> rootkeys{"mandantendatenlokal", "backuplokal",
                                                      "benutzerdatenlokal", "isovz"};
constexpr int isoroot = 3;
constexpr std::array<const char*, portcount> portkeys{"Http", "Ftp1", "Ftp2", "Ftp3", "Ftp4"};
constexpr std::array<const char*, rootcount> defaultfolders{"DATA", "BACKUPS", "USERS", "ISOS"};

}  // namespace

KonfSettings readsettings(const IniFile& ini) {
    KonfSettings settings;
    for (int i = 0; i < rootcount; ++i)
        settings.roots[i] = stripbackslash(ini.readString("Ordner", rootkeys[i], ""));
    settings.datensaetze = ini.readInteger("Anzahl", "Datensätze", settings.datensaetze);
    settings.sicherungen = ini.readInteger("Sicherungen", "Modus", settings.sicherungen);
    for (int i = 0; i < portcount; ++i)
        settings.ports[i] = ini.readInteger("Ports", portkeys[i], settings.ports[i]);
    return settings;
}

void writesettings(IniFile& ini, const KonfFields& fields) {
    for (int i = 0; i < rootcount; ++i) {
        const std::string& root = fields.roots[i];
        ini.writeString("Ordner", rootkeys[i], i == isoroot ? stripbackslash(root) : root);
    }
    for (int i = 0; i < portcount; ++i) ini.writeString("Ports", portkeys[i], fields.ports[i]);
    ini.writeInteger("Sicherungen", "Modus", fields.sicherungen);
}

int32_t modusfromboxes(bool isoimage, bool keep3, bool keep6) {
    return (isoimage ? modusisoimage : 0) + (keep3 ? moduskeep3 : 0) + (keep6 ? moduskeep6 : 0);
}

std::string configfilepath(const std::string& programfolder) {
    return findCaseInsensitive(programfolder, configfilename)
        .value_or(programfolder + "/" + configfilename);
}

std::array<std::string, rootcount> defaultroots(const std::string& base) {
    std::array<std::string, rootcount> roots;
    for (int i = 0; i < rootcount; ++i) roots[i] = base + defaultfolders[i];
    return roots;
}
