#pragma once
// The rules of one configuration session, shared by the window and the command
// line: the service is stopped first, the settings are read, a typed root must be
// creatable, the two "keep" policies exclude each other, and at the end the
// settings are saved, the data of changed roots carried over and the service
// started again. Neither front end decides any of this itself.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/relocation.h"
#include "config/settings.h"

class IniFile;
class ServiceControl;

struct KonfOptions {
    std::string programfolder;                              // holds the configuration file
    std::string defaultbase = "/srv/SkribolantiumServer/";  // defaults of empty roots
    bool startservice = true;  // false when the service is to stay stopped
};

// The range of the port fields; a stored port outside it is shown as the nearer bound.
inline constexpr int portmin = 1;
inline constexpr int portmax = 32767;

inline constexpr const char* applicationtitle = "Skribolantium Service Konfiguration";

// The administrator's texts, in German, as both front ends show them.
namespace konftext {
inline constexpr const char* stopfailed =
    "Führen Sie das Programm als Administrator aus oder beenden Sie den Dienst \"Skribolantium "
    "Service\" unter Verwaltung-Dienste manuell.";
inline constexpr const char* startfailed =
    "Starten Sie den Dienst \"Skribolantium Service\" unter Verwaltung-Dienste manuell.";
inline constexpr const char* cannotcreate = "Das angegebene Verzeichnis kann nicht erzeugt werden!";
inline constexpr const char* alreadyholdsdata =
    "Das neue Verzeichnis enthält bereits Daten. Trotzdem kopieren?";
inline constexpr const char* readfailed = "Die Konfigurationsdatei kann nicht gelesen werden: ";
inline constexpr const char* writefailed =
    "Die Konfigurationsdatei konnte nicht geschrieben werden: ";
inline constexpr const char* relocationfailed =
    "Beim Umkopieren der Daten ist ein Fehler aufgetreten. Die übrigen Daten wurden nicht "
    "umkopiert.\n\n";
inline constexpr const char* notcarried = "Nicht umkopiert wurde:";
}  // namespace konftext

// What the administrator can change, as the fields hold it.
struct KonfChoices {
    std::array<std::string, rootcount> roots;
    std::array<std::string, portcount> ports;
    bool relocate = false;  // carry the data of changed roots over
    bool move = false;      // and delete it in the old root
    bool isoimage = false;
    bool keep3 = false;
    bool keep6 = false;
};

// A message for the administrator; `error` marks failures.
using KonfTell = std::function<void(const std::string& text, bool error)>;

class KonfSession {
  public:
    KonfSession(KonfOptions options, ServiceControl& services);
    ~KonfSession();
    KonfSession(const KonfSession&) = delete;
    KonfSession& operator=(const KonfSession&) = delete;

    // Stops a running service. False (and the text stopfailed told) when it
    // cannot be stopped: then nothing may be written.
    bool stopservice(const KonfTell& tell);
    // Reads the settings as the window shows them: empty roots get their defaults,
    // ports are clamped to portmin..portmax, and of both keep bits only keep-6 stays.
    // False (and told) when the file cannot be read: finish then only starts the
    // service again.
    bool load(const KonfTell& tell);

    const KonfChoices& choices() const { return choices_; }
    // The roots as they were at loading, which relocation starts from.
    const std::array<std::string, rootcount>& oldroots() const { return oldroots_; }

    // A root is taken when it is empty or can be created (the trial leaves
    // nothing behind); otherwise the text cannotcreate is told and the root
    // is set back to its value at loading. Answers whether it was taken.
    bool setroot(int root, const std::string& text, const KonfTell& tell);
    // Takes the text as it stands, as the window does for a field still being
    // edited when it closes.
    void takeroot(int root, const std::string& text) { choices_.roots[root] = text; }
    void setport(int port, const std::string& text) { choices_.ports[port] = text; }
    void setrelocation(bool relocate, bool move);
    // Keeping 3 and keeping 6 exclude each other: choosing one clears the other.
    void setisoimage(bool on) { choices_.isoimage = on; }
    void setkeep3(bool on);
    void setkeep6(bool on);

    // Saves, relocates the changed roots (asking `ask` before overwriting a
    // tenant's data), lets the service write into its roots, and starts it
    // unless it is to stay stopped. What the relocation could not carry over is
    // told; tenants left out on the answer are in relocationreport(). Answers
    // whether everything succeeded.
    bool finish(const AskOverwrite& ask, const KonfTell& tell);
    const RelocationReport& relocationreport() const { return report_; }

  private:
    bool save(const KonfTell& tell);
    bool relocate(const AskOverwrite& ask, const KonfTell& tell);
    void allowwriting(bool saved);

    KonfOptions options_;
    ServiceControl& services_;
    std::unique_ptr<IniFile> IniFile1;
    KonfSettings settings_;
    KonfChoices choices_;
    std::array<std::string, rootcount> oldroots_;  // altvz2, altvz4, altvz6, altvz8
    bool loaded_ = false;
    RelocationReport report_;
};
