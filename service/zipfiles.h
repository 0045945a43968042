#pragma once

#include <string>

// Backup archives and the key-data archive, through libzip.

// Packs dataFile into a new archive at zipPath as its one entry entryName, Deflate at the
// normal level or stored when deflating does not make it smaller. The archive appears at
// zipPath only when complete. Throws std::runtime_error on any failure.
void writebackupzip(const std::string& dataFile, const std::string& zipPath,
                    const std::string& entryName);

// Extracts every file entry of zipPath directly into targetFolder under its bare name
// (folder parts dropped), replacing files of the same name (a file another opener holds
// fails). Folder entries and names that
// would leave targetFolder are skipped. Throws std::runtime_error at the first failure;
// files extracted before it stay.
void unpackflat(const std::string& zipPath, const std::string& targetFolder);
