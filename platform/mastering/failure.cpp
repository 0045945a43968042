/*
 * Builds failure codes and their texts. A Failure keeps a code and the caller's description, and
 * its what() shows both. System error numbers are packed into facility 7 and translated through
 * the system text lookup. The engine's own codes are found in a German message table, and a
 * generic "OLE-Fehler" text covers codes that neither source knows.
 */
#include "platform/mastering/failure.h"

#include <cstdio>
#include <utility>

#include "platform/systemtext/systemtext.h"

namespace mastering {
namespace {

// The upper half of every system-error code; codeFromErrno ORs the error number into the low 16
// bits.
constexpr HRESULT kErrnoFacility = 0x80070000;

struct MessageEntry {
    HRESULT code;
    const char* text;
};

// engineMessage scans this table in order and returns the first entry whose code matches.
constexpr MessageEntry kMessages[] = {
    {kInvalidParam, "Ein Parameter des Abbilds ist ungültig."},
    {kReadOnly, "Das Abbild ist abgeschlossen und kann nicht mehr geändert werden."},
    {kInvalidVolumeName, "Der Datenträgername ist zu lang."},
    {kInvalidPath, "Der Pfad im Abbild ist ungültig."},
    {kDuplicateName, "Ein Element mit diesem Namen ist im Abbild bereits vorhanden."},
    {kItemNotFound, "Das Element wurde im Abbild nicht gefunden."},
    {kSourceNotFound, "Der Quellordner wurde nicht gefunden."},
    {kImageSizeLimit, "Der Inhalt ist zu groß für den gewählten Datenträger."},
    {kImageTooBig, "Das Abbild überschreitet die größte mögliche Anzahl Blöcke."},
    {kDataStreamInconsistency,
     "Eine Quelldatei hat sich geändert, während das Abbild erstellt wurde."},
    {kDataStreamReadFailure, "Eine Quelldatei konnte nicht gelesen werden."},
    {kDirectoryReadFailure, "Ein Quellordner konnte nicht gelesen werden."},
    {kFileTooLarge, "Eine Datei ist für ISO 9660 und Joliet zu groß (4 GiB oder mehr)."},
    {kNoFileSystem, "Für das Abbild ist kein Dateisystem gewählt."},
    {kInvalidWorkingDirectory, "Das Arbeitsverzeichnis ist kein vorhandener Ordner."},
};

std::string describe(HRESULT code, const std::string& description) {
    char head[32];
    // Code 0xC0AAB110 with description "x" gives "0xc0aab110: x"; an empty description leaves only
    // the hex code.
    std::snprintf(head, sizeof head, "0x%.8x", code);
    return description.empty() ? std::string(head) : std::string(head) + ": " + description;
}

}  // namespace

// Only the low 16 bits of the error survive: errno 2 becomes 0x80070002.
HRESULT codeFromErrno(int error) { return kErrnoFacility | (static_cast<HRESULT>(error) & 0xFFFF); }

Failure::Failure(HRESULT code, std::string description)
    : std::runtime_error(describe(code, description)),
      code_(code),
      description_(std::move(description)) {}

Failure Failure::fromErrno(int error, const std::string& what) {
    HRESULT code = codeFromErrno(error);
    // The description reads "what: system text", or "what: OLE-Fehler …" when no system text
    // exists for the number.
    return Failure(code, what + ": " + systemMessage(code).value_or(unknownFailureText(code)));
}

std::optional<std::string> engineMessage(HRESULT code) {
    for (const auto& entry : kMessages) {
        if (entry.code == code) return std::string(entry.text);
    }
    return std::nullopt;
}

std::string unknownFailureText(HRESULT code) {
    char text[32];
    std::snprintf(text, sizeof text, "OLE-Fehler %.8x", code);
    return text;
}

std::optional<std::string> systemMessage(HRESULT code) {
    // Codes outside facility 7, such as the engine's 0xC0AAB1xx codes, get no system text.
    if ((code & 0xFFFF0000) != kErrnoFacility) return std::nullopt;
    return systemErrorText(static_cast<int>(code & 0xFFFF));
}

}  // namespace mastering
