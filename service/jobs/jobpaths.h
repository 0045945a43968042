#pragma once
// Folder and file names of the jobs: tenant folders below the current-data root, backup
// folders below the backup root and the names of backup archives.

#include <cstdint>
#include <ctime>
#include <string>

// root + "/Sk" + five-digit tenant number, e.g. "/srv/daten/Sk00007".
std::string tenantfolder(const std::string& root, int32_t n);

// The key-data folder "Sk99999" below the current-data root.
std::string keydatafolder(const std::string& root);

// root + "/" + five-digit tenant number: the tenant's folder below the backup root.
std::string backupfolder(const std::string& root, int32_t n);

// "_YYYY_MM_DD_HHhMMmSSs", every part but the year two digits wide, so that backups sort
// by their names' fixed positions.
std::string backupstamp(const std::tm& when);

// "(" + the cleaned name + ")"; a name longer than 33 characters keeps its first 30
// followed by "...".
std::string backupnamepart(const std::string& bezeichnung);

// "Sk" + five-digit number + stamp + name part + ".ZIP".
std::string backupfilename(int32_t n, const std::tm& when, const std::string& bezeichnung);
