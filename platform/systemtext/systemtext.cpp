/*
 * Maps the error numbers that file operations meet to fixed German messages by a linear search of
 * a constant table. Several numbers share one text, and any number outside the table gives no
 * text, so the caller can fall back to its own wording.
 */
#include "platform/systemtext/systemtext.h"

#include <cerrno>

namespace {

struct SystemEntry {
    int error;
    const char* text;
};

constexpr SystemEntry systemTexts[] = {
    {ENOENT, "Das System kann den angegebenen Pfad nicht finden."},
    {ENOTDIR, "Das System kann den angegebenen Pfad nicht finden."},
    {EACCES, "Zugriff verweigert"},
    {EPERM, "Zugriff verweigert"},
    {EISDIR, "Zugriff verweigert"},
    {EROFS, "Das Medium ist schreibgeschützt."},
    {EEXIST, "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist."},
    {ENOSPC, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {EDQUOT, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {EFBIG, "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {ENAMETOOLONG, "Der Dateiname oder die Erweiterung ist zu lang."},
    {EMFILE, "Das System kann die Datei nicht öffnen."},
    {ENFILE, "Das System kann die Datei nicht öffnen."},
    {EBUSY,
     "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
     "verwendet wird."},
    {EIO, "Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden."},
};

}  // namespace

// Returns a copy of the text of the first entry whose number equals error. For example, EROFS
// gives the write-protected message, while 0 or any unlisted number gives nullopt.
std::optional<std::string> systemErrorText(int error) {
    for (const auto& entry : systemTexts) {
        if (entry.error == error) return std::string(entry.text);
    }
    return std::nullopt;
}
