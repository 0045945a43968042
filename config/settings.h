#pragma once
// The part of the configuration file that the configuration program reads and
// writes. Everything else in the file (the tenant table among it) passes
// through untouched.

#include <array>
#include <cstdint>
#include <string>

#include "fileutil/contract.h"

class IniFile;

inline constexpr const char* servicename = contract::serviceName;
inline constexpr const char* configfilename = contract::configProgramConfigFile;

// The four data roots in their fixed order: current data, backups, user
// settings, CD images.
inline constexpr int rootcount = contract::rootCount;
inline constexpr int portcount = contract::portCount;

// Bits of the backup mode.
inline constexpr int32_t modusisoimage = contract::modeIsoImage;
inline constexpr int32_t moduskeep3 = contract::modeKeep3;
inline constexpr int32_t moduskeep6 = contract::modeKeep6;

struct KonfSettings {
    std::array<std::string, rootcount> roots;  // without a trailing separator
    int32_t datensaetze = 1;
    int32_t sicherungen = modusisoimage;
    std::array<int32_t, portcount> ports = contract::defaultPorts;
};

// What closing the window writes: roots and ports as the fields hold them.
struct KonfFields {
    std::array<std::string, rootcount> roots;
    std::array<std::string, portcount> ports;
    int32_t sicherungen = 0;
};

KonfSettings readsettings(const IniFile& ini);
void writesettings(IniFile& ini, const KonfFields& fields);

int32_t modusfromboxes(bool isoimage, bool keep3, bool keep6);

// The configuration file in `programfolder`, whatever the case of its name.
std::string configfilepath(const std::string& programfolder);

// The default of each root when the file names none.
std::array<std::string, rootcount> defaultroots(const std::string& base);
