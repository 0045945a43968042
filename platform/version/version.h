#pragma once
// Version resources of program files: the four 16-bit numbers of the fixed file version
// and string tables per language and code page, read from the file on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VersionStringTable {
    uint16_t language = 0;  // 0x0407 German
    uint16_t codepage = 0;  // 0x04E4 Windows-1252
    std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionResource {
    bool hasFixedInfo = false;
    // Most significant word first: major << 16 | minor, release << 16 | build.
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    std::vector<VersionStringTable> stringTables;

    // The string value of key in the table for language and code page.
    std::optional<std::string> queryValue(uint16_t language, uint16_t codepage,
                                          std::string_view key) const;
};

// The running program file (/proc/self/exe) and its folder (no trailing "/").
std::string programFilePath();
std::string programFolder();

// The folder a program keeps the files it writes in (configuration, log, status, its
// registration with the built-in manager): the program folder, unless that holds a link
// named "state" to a folder. A package whose program folder the service may not write
// into puts that link there.
inline constexpr const char* stateLinkName = "state";
std::string stateFolder(const std::string& programFolder);

// The version resource of an ELF program file; nothing when the file cannot be read, is no
// ELF file or carries no (well-formed) resource.
std::optional<VersionResource> readVersionResource(const std::string& file);

// "major.minor.release.build" from the fixed file version, or "Keine Versionsinformationen".
std::string versionstring();
std::string versionstring(const std::string& programFile);

// The FileVersion text of the German string table, the build's version such as
// "1.0.0+412"; "1.0" when there is none to read.
std::string fileversiontext(const std::string& programFile);
