#pragma once

#include <string>
#include <vector>

#include "fileutil/fileio.h"
#include "platform/fsquirks/exclusivefile.h"
#include "service/zipdeflatesource.h"

// Backup archives and the key-data archive, through libzip.

// A backup archive, written once into a temporary file in its folder and given its name
// only after it has read back whole; removed with the object until then.
class BackupZip {
  public:
    // In the open folder folderFd, through the backup root's temporaries; folderPath names
    // it in messages.
    BackupZip(const TemporaryFolder& temporaries, int folderFd, const std::string& folderPath,
              const ArchiveWork& work);

    // Packs data as the archive's one entry entryName: Deflate at the normal level, or
    // stored when deflating does not make it smaller. Throws std::runtime_error on any
    // failure, OperationStopped once a stop is asked.
    void pack(const ExclusiveFile& data, const std::string& entryName);
    // Reads the archive back, every entry decompressed and its CRC compared with the one
    // recorded, puts it on disk and renames it to name; data stays open until then. Throws
    // std::runtime_error when it does not read back whole, OperationStopped once a stop is
    // asked.
    void commit(const std::string& name);

    // The temporary file, for messages.
    const std::string& temporarypath() const { return temp_.path(); }

  private:
    void write(const ExclusiveFile& data, const std::string& entryName, SourceData form);
    bool deflatedsmaller();
    void readback();

    ArchiveWork work_;
    TempFile temp_;
    int data_ = -1;                    // the packed file, primes the chunks' read-back
    std::vector<StreamChunk> chunks_;  // of the deflated entry; none when it is stored
};

// Extracts every file entry of zipPath directly into targetFolder under its bare name
// (folder parts dropped), replacing files of the same name (a file another opener holds
// fails). Folder entries and names that
// would leave targetFolder are skipped. Each file is extracted through the temporary folder
// of temporariesRoot (empty: targetFolder). Throws std::runtime_error at the first
// failure; files extracted before it stay.
void unpackflat(const std::string& zipPath, const std::string& targetFolder,
                const std::string& temporariesRoot = "");
