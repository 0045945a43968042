#include "config/commandline.h"

#include <array>
#include <optional>
#include <ostream>

#include "config/session.h"

namespace {

// Option names of the roots and ports, in the order of the settings.
constexpr std::array<const char*, rootcount> rootoptions{"--set-data", "--set-backups",
                                                         "--set-users", "--set-iso"};
constexpr std::array<const char*, portcount> portoptions{"--set-http", "--set-ftp1", "--set-ftp2",
                                                         "--set-ftp3", "--set-ftp4"};

const char* const usage =
    "Aufruf: skribolantium-konf [--help | --show | --set-...=WERT ...]\n"
    "\n"
    "Ohne Argument öffnet sich das Konfigurationsfenster. Ist das erste Argument nicht\n"
    "--help, --show oder eine Option --set-..., öffnet es sich ebenfalls, und der Dienst\n"
    "bleibt nach dem Schließen beendet. Sonst arbeitet das Programm ohne Fenster:\n"
    "\n"
    "  --help                   diese Hilfe\n"
    "  --show                   die Einstellungen als Optionen zeigen (der Dienst läuft weiter)\n"
    "\n"
    "Die übrigen Optionen ändern die Einstellungen wie das Fenster: der Dienst wird beendet,\n"
    "die Einstellungen werden gelesen, geändert und gespeichert, die Daten geänderter\n"
    "Verzeichnisse auf Wunsch umkopiert, und der Dienst wird wieder gestartet.\n"
    "\n"
    "  --set-data=VERZ          Aktuelle Daten\n"
    "  --set-backups=VERZ       Sicherungsdateien\n"
    "  --set-users=VERZ         Benutzereinstellungen\n"
    "  --set-iso=VERZ           Datensicherung: CD Abbilder (.ISO)\n"
    "                           Ein Verzeichnis, das nicht erzeugt werden kann, bleibt, wie es\n"
    "                           war (Meldung, Rückgabewert 1); die übrigen Angaben gelten.\n"
    "  --set-relocate=yes|no    Daten bei Änderung der Verzeichnisangaben umkopieren\n"
    "  --set-delete-old=yes|no  Daten im alten Verzeichnis danach löschen (verschieben)\n"
    "  --overwrite=yes|no       Antwort, wenn ein neues Mandantenverzeichnis bereits Daten\n"
    "                           enthält (ohne die Option: no, es wird übergangen)\n"
    "  --set-cd-image=yes|no    ISO-Datei (CD Abbild) erzeugen, wenn die Sicherungen 630 MB\n"
    "                           erreicht haben\n"
    "  --set-keep=3|6|all       nur die 3 oder die 6 neuesten Sicherungen behalten, oder alle\n"
    "  --set-http=PORT  --set-ftp1=PORT  --set-ftp2=PORT  --set-ftp3=PORT  --set-ftp4=PORT\n"
    "  --no-start               den Dienst danach nicht wieder starten\n"
    "\n"
    "Meldungen stehen auf der Standardfehlerausgabe. Rückgabewert: 0 erledigt, 1 ein Schritt\n"
    "ist fehlgeschlagen, 2 falsche Optionen.\n";

// Everything the options ask for, checked before anything is done.
struct Request {
    bool help = false;
    bool show = false;
    std::array<std::optional<std::string>, rootcount> roots;
    std::array<std::optional<std::string>, portcount> ports;
    bool relocate = false;
    bool move = false;
    bool overwrite = false;
    std::optional<bool> isoimage;
    std::optional<std::string> keep;  // "3", "6" or "all"
    bool stayoff = false;  // the service is not started again
};

std::optional<bool> yesno(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

// Reads one "--name" or "--name=value" option into the request; false when unknown
// or its value is not one it takes.
bool parseoption(const std::string& argument, Request& request) {
    const auto equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (equals == std::string::npos) {
        bool* flag = name == "--help"       ? &request.help
                     : name == "--show"     ? &request.show
                     : name == "--no-start" ? &request.stayoff
                                            : nullptr;
        if (flag) *flag = true;
        return flag != nullptr;
    }
    const std::string value = argument.substr(equals + 1);
    for (int i = 0; i < rootcount; ++i) {
        if (name == rootoptions[i]) return request.roots[i] = value, true;
    }
    for (int i = 0; i < portcount; ++i) {
        if (name == portoptions[i]) return request.ports[i] = value, true;
    }
    if (name == "--set-keep") {
        request.keep = value;
        return value == "3" || value == "6" || value == "all";
    }
    const auto answer = yesno(value);
    bool* target = name == "--set-relocate"    ? &request.relocate
                   : name == "--set-delete-old" ? &request.move
                   : name == "--overwrite"      ? &request.overwrite
                   : name == "--set-cd-image"   ? &request.isoimage.emplace()
                                                : nullptr;
    if (!target || !answer) return false;
    *target = *answer;
    return true;
}

void showsettings(const KonfChoices& choices, std::ostream& out) {
    for (int i = 0; i < rootcount; ++i) out << rootoptions[i] << "=" << choices.roots[i] << "\n";
    out << "--set-cd-image=" << (choices.isoimage ? "yes" : "no") << "\n";
    out << "--set-keep=" << (choices.keep3 ? "3" : choices.keep6 ? "6" : "all") << "\n";
    for (int i = 0; i < portcount; ++i) out << portoptions[i] << "=" << choices.ports[i] << "\n";
}

// Applies the request through the session's rules; false when a root was refused.
bool apply(const Request& request, KonfSession& session, const KonfTell& tell) {
    bool ok = true;
    for (int i = 0; i < rootcount; ++i) {
        if (request.roots[i]) ok = session.setroot(i, *request.roots[i], tell) && ok;
    }
    for (int i = 0; i < portcount; ++i) {
        if (request.ports[i]) session.setport(i, *request.ports[i]);
    }
    session.setrelocation(request.relocate, request.move);
    if (request.isoimage) session.setisoimage(*request.isoimage);
    if (request.keep) {
        session.setkeep3(*request.keep == "3");
        session.setkeep6(*request.keep == "6");
    }
    return ok;
}

}  // namespace

bool iscommandline(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    const std::string& first = arguments.front();
    return first == "--help" || first == "--show" || first.rfind("--set-", 0) == 0;
}

int konfcommandline(const std::vector<std::string>& arguments, const std::string& programfolder,
                    ServiceControl& services, std::ostream& out, std::ostream& err) {
    Request request;
    for (const std::string& argument : arguments) {
        if (!parseoption(argument, request)) {
            err << "Unbekannte Option: " << argument << "\n\n" << usage;
            return 2;
        }
    }
    if (request.help) {
        out << usage;
        return 0;
    }
    const KonfTell tell = [&err](const std::string& text, bool) { err << text << "\n"; };
    KonfOptions options;
    options.programfolder = programfolder;
    options.startservice = !request.stayoff;
    KonfSession session(options, services);
    if (request.show) {
        if (!session.load(tell)) return 1;
        showsettings(session.choices(), out);
        return 0;
    }
    if (!session.stopservice(tell)) return 1;
    bool ok = session.load(tell) && apply(request, session, tell);
    const AskOverwrite ask = [&request] { return request.overwrite; };
    ok = session.finish(ask, tell) && ok;
    return ok ? 0 : 1;
}
