#pragma once
// A data root served to clients. The one place that maps a client path onto what is opened:
// the root is held as a descriptor and every client path is resolved beneath it by the
// kernel, so a folder swapped for a link between two commands, or during one, cannot lead
// out. Links that stay inside the root work.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fsquirks/rootdir.h"

class ServedRoot {
  public:
    // Throws std::runtime_error when root is empty or no folder.
    explicit ServedRoot(const std::string& root);

    // clientPath is absolute and normalised ("/", "/a/b"). The path below the root, each
    // name without an exact match replaced by the existing entry that matches it without
    // regard to case (the first in byte order); "" for the root itself. The root's temporary
    // folder (fileio.h) is refused: std::runtime_error.
    std::string relative(const std::string& clientPath) const;
    // The local path, for logs and messages.
    std::string shown(const std::string& clientPath) const;

    // The file opened without sharing. Throws std::system_error (EBUSY when held). A file
    // with other links (hard links) is never written through: storing over it replaces it
    // with a new file, appending to it fails (EMLINK).
    ExclusiveFile openfile(const std::string& clientPath, ExclusiveFile::Mode mode) const;
    // "." and "..", then the entries without hidden ones; a link inside the root shows as what it
    // points to, a link leading out is left out. A missing folder lists empty.
    std::vector<DirEntry> list(const std::string& clientPath) const;
    // The operations below throw std::runtime_error for a path that leads out of the root.
    // Creates every missing folder along the path; other failures are ignored.
    void makefolders(const std::string& clientPath) const;
    bool isfolder(const std::string& clientPath) const;
    // False when the folder cannot be removed.
    bool removefolder(const std::string& clientPath) const;
    // Removes the file unless another opener holds it (a file that cannot be read is removed
    // all the same); other failures are ignored.
    void removefile(const std::string& clientPath) const;
    // 0 for a missing file or no regular file, -1 for one that cannot be opened (held open
    // elsewhere, not readable).
    std::int64_t filesize(const std::string& clientPath) const;

  private:
    // The folder holding the last name of relative, opened beneath the root.
    FileHandle parentof(const std::string& relative) const;

    RootDir root_;
};
