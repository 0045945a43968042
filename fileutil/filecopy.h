#pragma once

#include <optional>
#include <string>

#include "fileutil/fileio.h"
#include "platform/fsquirks/exclusivefile.h"

// Single-file copy and move that never lose the file they replace. Source and target are
// opened without sharing and without following a link: a file another opener holds, or a
// link, fails the one operation.

// A file name in an open folder, with the path shown in messages.
struct FolderFile {
    int folder = -1;
    std::string name;
    std::string shown;
};

// The file about to be replaced, held (without following a link) so no other opener uses
// it meanwhile; nothing when there is none. A held file throws std::system_error (EBUSY).
std::optional<ExclusiveFile> holdtarget(const FolderFile& target);

// Copies the regular file source to target: into a temporary file in temporaries (the
// temporary folder of target's root), verified byte for byte while the data is still
// cached, then renamed over target. False when the copy failed or differs; target is then
// untouched. A read error of the verification is thrown as std::system_error.
bool copyverified(const FolderFile& source, const FolderFile& target,
                  const TemporaryFolder& temporaries);

// copyverified telling why it gave up: a copy that differs may succeed when made again,
// a copy that failed will not.
enum class CopyResult { copied, failed, differs };
CopyResult copycompared(const FolderFile& source, const FolderFile& target,
                        const TemporaryFolder& temporaries);

// Moves source onto target by an atomic rename; across file systems by copyverified and
// then removing source. False on failure, with source and target as they were (except
// when only the removal of source failed).
bool movefile(const FolderFile& source, const FolderFile& target,
              const TemporaryFolder& temporaries);

// True if every 65,536-byte block of a, read from its start, equals the bytes at the same
// place of b (so b may be longer). Read errors are thrown as std::system_error.
bool samecontent(int a, int b, const std::string& pathA, const std::string& pathB);

// The same for two paths; the temporary file lives in the temporary folder of target's
// folder.
bool copyverified(const std::string& source, const std::string& target);
CopyResult copycompared(const std::string& source, const std::string& target);
bool movefile(const std::string& source, const std::string& target);
