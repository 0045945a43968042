/*
 * Turns the options of skribolantium-konf into a Request and validates all of them before acting,
 * then drives a KonfSession the way the window does. konfcommandline passes each argument to
 * parseoption, which sorts it into a flag, a yes/no option or a value option; the first wrong
 * argument ends the run with status 2. Help wins over everything else. Show only loads and prints,
 * and is refused together with any changing option, which firstchange records. Otherwise the
 * service is stopped, the settings are loaded, applied and finished, and skipped tenants are
 * reported; a failing step turns the status to 1, but the later steps still run.
 */
#include "config/commandline.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>

#include "config/session.h"

namespace {

// Option names of the roots and ports, in the order of the settings.
constexpr std::array<const char*, rootcount> rootoptions{"--set-data", "--set-backups",
                                                         "--set-users", "--set-iso"};
// Index i of both tables is also the root or port index passed to the session and used in
// showsettings.
constexpr std::array<const char*, portcount> portoptions{"--set-http", "--set-ftp1", "--set-ftp2",
                                                         "--set-ftp3", "--set-ftp4"};

const char* const usage =
    "Aufruf: skribolantium-konf [--help | --show | OPTION ...]\n"
    "\n"
    "Ohne Argument öffnet sich das Konfigurationsfenster. Sind die Argumente Optionen\n"
    "(sie beginnen mit --, in beliebiger Reihenfolge), arbeitet das Programm ohne Fenster.\n"
    "Andere Argumente öffnen das Fenster ebenfalls, und der Dienst bleibt nach dem\n"
    "Schließen beendet.\n"
    "\n"
    "  --help, -h               diese Hilfe\n"
    "  --show                   die Einstellungen so zeigen, wie das Fenster sie zeigt\n"
    "                           (allein; der Dienst läuft weiter)\n"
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
    "                           enthält (ohne die Option wird es übergangen, Rückgabewert 1)\n"
    "  --set-cd-image=yes|no    ISO-Datei (CD Abbild) erzeugen, wenn die Sicherungen 630 MB\n"
    "                           erreicht haben\n"
    "  --set-keep=3|6|all       nur die 3 oder die 6 neuesten Sicherungen behalten, oder alle\n"
    "  --set-http=PORT  --set-ftp1=PORT  --set-ftp2=PORT  --set-ftp3=PORT  --set-ftp4=PORT\n"
    "                           Portnummern von 1 bis 32767\n"
    "  --no-start               den Dienst danach nicht wieder starten\n"
    "\n"
    "Meldungen stehen auf der Standardfehlerausgabe. Rückgabewert: 0 erledigt, 1 ein Schritt\n"
    "ist fehlgeschlagen oder ein Mandant wurde übergangen, 2 falsche Optionen.\n";

// Everything the options ask for, checked before anything is done.
struct Request {
    bool help = false;
    bool show = false;
    // An empty entry leaves that root as the session loaded it.
    std::array<std::optional<std::string>, rootcount> roots;
    std::array<std::optional<std::string>, portcount> ports;
    // An absent relocate or move counts as false in apply.
    std::optional<bool> relocate;
    std::optional<bool> move;
    std::optional<bool> overwrite;  // nothing: not asked, a tenant with data is skipped
    std::optional<bool> isoimage;
    std::optional<std::string> keep;  // "3", "6" or "all"
    bool stayoff = false;             // the service is not started again
    // Used only to name the conflicting option when --show is combined with a change.
    std::string firstchange;          // the first option that changes something
};

// Only the exact lowercase words match; "Yes" or "1" give nullopt, which parsevalue reports as a
// wrong value.
std::optional<bool> yesno(const std::string& value) {
    if (value == "yes") return true;
    if (value == "no") return false;
    return std::nullopt;
}

bool isport(const std::string& value) {
    // At most five digits keeps std::stoi from overflowing. For example, "99999" passes the digit
    // test and then fails the range check, "00080" is accepted as 80, and "+80" fails the digit
    // test.
    if (value.empty() || value.size() > 5) return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int port = std::stoi(value);
    return port >= portmin && port <= portmax;
}

// For example: Ungültiger Wert für --set-keep: "5" (erlaubt: 3, 6, all).
std::string wrongvalue(const std::string& name, const std::string& value, const char* allowed) {
    return "Ungültiger Wert für " + name + ": \"" + value + "\" (erlaubt: " + allowed + ")";
}

// Options without a value; nothing when `name` is none of them.
bool* flagoption(const std::string& name, Request& request) {
    // Returns a pointer into the request, so the caller sets the flag without knowing which one it
    // is.
    if (name == "--help" || name == "-h") return &request.help;
    if (name == "--show") return &request.show;
    if (name == "--no-start") return &request.stayoff;
    return nullptr;
}

// Options that take yes or no.
std::optional<bool>* yesnooption(const std::string& name, Request& request) {
    if (name == "--set-relocate") return &request.relocate;
    if (name == "--set-delete-old") return &request.move;
    if (name == "--overwrite") return &request.overwrite;
    if (name == "--set-cd-image") return &request.isoimage;
    return nullptr;
}

// Used only when no "=" is present, to tell "value missing" from "unknown option"; the pointer
// from yesnooption converts to bool.
bool isvalueoption(const std::string& name, Request& request) {
    const auto named = [&name](const char* option) { return name == option; };
    return std::any_of(rootoptions.begin(), rootoptions.end(), named) ||
           std::any_of(portoptions.begin(), portoptions.end(), named) || name == "--set-keep" ||
           yesnooption(name, request);
}

// Reads a "--name=value" option into the request; answers what is wrong with it.
std::optional<std::string> parsevalue(const std::string& name, const std::string& value,
                                      Request& request) {
    for (int i = 0; i < rootcount; ++i) {
        // The comma expression stores the value and returns nullopt. Root values are not checked
        // here; session.setroot judges them in apply.
        if (name == rootoptions[i]) return request.roots[i] = value, std::nullopt;
    }
    for (int i = 0; i < portcount; ++i) {
        if (name != portoptions[i]) continue;
        if (!isport(value)) return wrongvalue(name, value, "eine Zahl von 1 bis 32767");
        return request.ports[i] = value, std::nullopt;
    }
    if (name == "--set-keep") {
        if (value != "3" && value != "6" && value != "all")
            return wrongvalue(name, value, "3, 6, all");
        return request.keep = value, std::nullopt;
    }
    // Reached only after the root, port and keep names did not match, so a yes/no option is the
    // last valid kind.
    std::optional<bool>* target = yesnooption(name, request);
    if (!target) return "Unbekannte Option: " + name + "=" + value;
    *target = yesno(value);
    // The target has already been set to nullopt by yesno, and the wrong value is reported.
    if (!*target) return wrongvalue(name, value, "yes, no");
    return std::nullopt;
}

// Reads one "--name" or "--name=value" option into the request; answers what is
// wrong with it.
std::optional<std::string> parseoption(const std::string& argument, Request& request) {
    // Splits at the first "=", so "--set-data=/a=b" gives the value "/a=b". Without any "=", name
    // is the whole argument.
    const auto equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (bool* flag = flagoption(name, request)) {
        // A flag written with a value, such as "--help=1", is refused rather than ignored.
        if (equals != std::string::npos)
            return "Die Option " + name + " nimmt keinen Wert: " + argument;
        *flag = true;
    } else if (equals == std::string::npos) {
        return isvalueoption(name, request)
                   ? "Der Option " + name + " fehlt der Wert: " + name + "=..."
                   : "Unbekannte Option: " + argument;
    } else if (auto wrong = parsevalue(name, argument.substr(equals + 1), request)) {
        return wrong;
    }
    // Every accepted option except help and show counts here, including --no-start and
    // --overwrite, so "--show --no-start" is refused later.
    if (request.firstchange.empty() && name != "--help" && name != "-h" && name != "--show")
        request.firstchange = argument;
    return std::nullopt;
}

void showsettings(const KonfChoices& choices, std::ostream& out) {
    // Each printed line has the form of an option this parser accepts.
    for (int i = 0; i < rootcount; ++i) out << rootoptions[i] << "=" << choices.roots[i] << "\n";
    out << "--set-cd-image=" << (choices.isoimage ? "yes" : "no") << "\n";
    // keep3 is tested first, so if both are set, "3" is shown.
    out << "--set-keep=" << (choices.keep3 ? "3" : choices.keep6 ? "6" : "all") << "\n";
    for (int i = 0; i < portcount; ++i) out << portoptions[i] << "=" << choices.ports[i] << "\n";
}

// Applies the request through the session's rules; false when a root was refused.
// Each message about a root names its option and the path.
bool apply(const Request& request, KonfSession& session, std::ostream& err) {
    // Once it turns false, ok stays false.
    bool ok = true;
    for (int i = 0; i < rootcount; ++i) {
        if (!request.roots[i]) continue;
        const std::string option = std::string(rootoptions[i]) + "=" + *request.roots[i];
        // Ignores the error flag and prefixes each message with the option and its path, for
        // example "--set-data=/x: text".
        const KonfTell tell = [&](const std::string& text, bool) {
            err << option << ": " << text << "\n";
        };
        // The call comes before "&& ok", so every given root is tried even after an earlier one
        // was refused.
        ok = session.setroot(i, *request.roots[i], tell) && ok;
    }
    for (int i = 0; i < portcount; ++i) {
        if (request.ports[i]) session.setport(i, *request.ports[i]);
    }
    // Called even when neither option was given, so relocation and moving are then switched off
    // rather than left as loaded.
    session.setrelocation(request.relocate.value_or(false), request.move.value_or(false));
    if (request.isoimage) session.setisoimage(*request.isoimage);
    if (request.keep) {
        // "all" clears both; "3" sets keep3 and clears keep6.
        session.setkeep3(*request.keep == "3");
        session.setkeep6(*request.keep == "6");
    }
    return ok;
}

// Lists the tenants left out on the overwrite answer; false when the administrator
// gave no answer, so the skip was not asked for.
bool tellskipped(const Request& request, const RelocationReport& report, std::ostream& err) {
    for (const std::string& line : report.skipped) err << "Übergangen: " << line << "\n";
    // The skipped tenants are listed in every case. A failure results only when tenants were
    // skipped and --overwrite was not given at all; an explicit --overwrite=no counts as an
    // answer.
    if (report.skipped.empty() || request.overwrite) return true;
    err << "Mit --overwrite=yes wird in ein Mandantenverzeichnis, das bereits Daten enthält, "
           "trotzdem umkopiert; --overwrite=no übergeht es ausdrücklich.\n";
    return false;
}

int wrongoptions(const std::string& message, std::ostream& err) {
    err << message << "\nAufruf: skribolantium-konf --help zeigt alle Optionen.\n";
    return 2;
}

}  // namespace

// rfind with position 0 is a prefix test. Plain words and single-dash arguments other than "-h",
// such as "-platform", do not count.
bool iscommandline(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.rfind("--", 0) == 0 || argument == "-h";
    });
}

int konfcommandline(const std::vector<std::string>& arguments, const std::string& programfolder,
                    ServiceControl& services, std::ostream& out, std::ostream& err) {
    Request request;
    // Every argument is parsed before anything is stopped or changed.
    for (const std::string& argument : arguments) {
        if (auto wrong = parseoption(argument, request)) return wrongoptions(*wrong, err);
    }
    // "--help --set-http=80" prints the usage and changes nothing.
    if (request.help) {
        out << usage;
        return 0;
    }
    if (request.show && !request.firstchange.empty()) {
        return wrongoptions(
            "--show zeigt die Einstellungen nur und ändert nichts; es lässt sich "
            "nicht mit " +
                request.firstchange + " verbinden.",
            err);
    }
    const KonfTell tell = [&err](const std::string& text, bool) { err << text << "\n"; };
    KonfOptions options;
    options.programfolder = programfolder;
    options.startservice = !request.stayoff;
    KonfSession session(options, services);
    // Show loads the settings without stopping the service.
    if (request.show) {
        if (!session.load(tell)) return 1;
        showsettings(session.choices(), out);
        return 0;
    }
    // If the stop fails, the run ends before loading, and finish is never called.
    if (!session.stopservice(tell)) return 1;
    // If load fails, the short-circuit skips apply; finish still runs below.
    bool ok = session.load(tell) && apply(request, session, err);
    // Without --overwrite, the answer to every question is no.
    const AskOverwrite ask = [&request] { return request.overwrite.value_or(false); };
    ok = session.finish(ask, tell) && ok;
    // Runs even when earlier steps failed, so skipped tenants are always listed.
    ok = tellskipped(request, session.relocationreport(), err) && ok;
    return ok ? 0 : 1;
}
