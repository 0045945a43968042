#pragma once
// What the service and the configuration program agree on about the disk: the names of
// the configuration and data files, the tenant and backup folders, the sections and keys
// of the configuration file, the bits of the backup mode and the default ports. Both
// programs read these from here only.

#include <array>
#include <cstdint>
#include <string>

#include "fileutil/paths.h"

namespace contract {

inline constexpr const char* serviceName = "SkribolantiumService";

// Both programs find the configuration file beside them without regard to case; the
// names differ only in the case each gives a file it makes.
inline constexpr const char* serviceConfigFile = "skribolantiumserver.ini";
inline constexpr const char* configProgramConfigFile = "Skribolantiumserver.ini";

// The tenant's data file inside its folder, and the key-data archive beside the service.
inline constexpr const char* dataFile = "Skribolantium.abs";
inline constexpr const char* keyDataArchive = "SkribolantiumDATA.ZIP";

// Below the current-data root each tenant has "Sk" + five-digit number; below the backup
// root the five-digit number alone. The key data lie in the folder of tenant 99999.
inline constexpr int tenantDigits = 5;
inline constexpr int32_t keyDataTenant = 99999;
inline std::string tenantFolderName(int64_t n) { return "Sk" + zeropad(n, tenantDigits); }
inline std::string backupFolderName(int64_t n) { return zeropad(n, tenantDigits); }

// The four data roots in their fixed order: current data, backups, user settings, CD
// images; the keys of the section "Ordner".
inline constexpr const char* rootsSection = "Ordner";
inline constexpr int rootCount = 4;
inline constexpr std::array<const char*, rootCount> rootKeys{
    "mandantendatenlokal", "backuplokal", "benutzerdatenlokal", "isovz"};
inline constexpr int isoRoot = 3;

inline constexpr const char* countSection = "Anzahl";
inline constexpr const char* countKey = "Datens\xC3\xA4tze";
inline constexpr const char* modeSection = "Sicherungen";
inline constexpr const char* modeKey = "Modus";

// Bits of the backup mode.
inline constexpr int32_t modeIsoImage = 1;
inline constexpr int32_t modeKeep3 = 2;
inline constexpr int32_t modeKeep6 = 4;

// Each tenant n has a section named n with these keys.
inline constexpr const char* tenantNumberKey = "Nummer";
inline constexpr const char* tenantStatusKey = "Status";
inline constexpr const char* tenantNameKey = "Bezeichnung";
inline constexpr const char* tenantPasswordKey = "PW";
inline constexpr const char* tenantUserKey = "User";

// The HTTPS port and the four FTP ports, in this order.
inline constexpr const char* portsSection = "Ports";
inline constexpr int portCount = 5;
inline constexpr std::array<const char*, portCount> portKeys{"Http", "Ftp1", "Ftp2", "Ftp3",
                                                             "Ftp4"};
inline constexpr std::array<int32_t, portCount> defaultPorts{8035, 8036, 8037, 8038, 8039};

}  // namespace contract
