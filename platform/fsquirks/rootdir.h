#pragma once
// Confinement of paths to a folder. A root is opened once as a directory descriptor and
// every path below it is resolved by the kernel relative to that descriptor, so nothing
// that changes between a check and an open (a folder swapped for a link) can lead out.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/filehandle.h"

// A symbolic link is neither file nor folder, and never what it points to; "other" is a
// device, socket or pipe.
enum class EntryKind { folder, file, link, other };

struct DirEntry {
    std::string name;
    EntryKind kind;
    std::int64_t size;  // files only
    std::time_t modified;
};

// How much a listing tells: the kind alone (from the listing where the file system gives
// it, size and time then 0), or kind, size and time.
enum class Details { kind, full };

// The entries of the open folder folderFd (without "." and ".."), in the order the file
// system gives them. A folder that cannot be
// read is an error: std::system_error.
std::vector<DirEntry> listentries(int folderFd, const std::string& pathForErrors,
                                  Details details = Details::full);

// Links that stay inside are followed for clients; walks never follow one.
enum class Links { followInside, never };

// Opens relative ("/"-separated, "" for the folder itself) beneath folderFd: no component,
// no link and no ".." may leave the folder. Throws std::system_error naming shownPath.
FileHandle openbeneath(int folderFd, const std::string& relative, int flags,
                       const std::string& shownPath, mode_t mode = 0,
                       Links links = Links::followInside);

// One folder opened as a descriptor for the life of the object.
class RootDir {
  public:
    // Throws std::system_error when path is no folder that can be opened.
    explicit RootDir(const std::string& path);

    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }
    // path joined with relative, for messages and logs only: never opened by name.
    std::string shown(const std::string& relative) const;

    FileHandle open(const std::string& relative, int flags, mode_t mode = 0) const;
    FileHandle openfolder(const std::string& relative) const;
    // The file opened without sharing: a file another opener holds fails (EBUSY).
    ExclusiveFile openlocked(const std::string& relative, ExclusiveFile::Mode mode) const;

  private:
    std::string path_;
    FileHandle folder_;
};
