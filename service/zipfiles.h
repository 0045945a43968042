#pragma once

#include <string>

// Backup archives and the key-data archive, through libzip.

// Packs dataFile into a new archive at zipPath as its one entry entryName, Deflate at the
// normal level or stored when deflating does not make it smaller. The archive appears at
// zipPath only when complete; meanwhile it lives in the temporary folder of temporariesRoot
// (fileio.h), the root zipPath lies in (empty: zipPath's own folder). Throws
// std::runtime_error on any failure.
void writebackupzip(const std::string& dataFile, const std::string& zipPath,
                    const std::string& entryName, const std::string& temporariesRoot = "");

// Extracts every file entry of zipPath directly into targetFolder under its bare name
// (folder parts dropped), replacing files of the same name (a file another opener holds
// fails). Folder entries and names that
// would leave targetFolder are skipped. Each file is extracted through the temporary folder
// of temporariesRoot (empty: targetFolder). Throws std::runtime_error at the first
// failure; files extracted before it stay.
void unpackflat(const std::string& zipPath, const std::string& targetFolder,
                const std::string& temporariesRoot = "");
