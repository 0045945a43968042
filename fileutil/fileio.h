#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fsquirks/filehandle.h"
#include "platform/fsquirks/names.h"

// Small POSIX file helpers shared by the tree operations and the archive code.
// Failures throw std::system_error carrying errno and the path.

// The folder part of a "/"-separated path: "." without one, "/" for a file in the root.
std::string folderof(const std::string& path);

// Opens path read-only; throws on failure.
FileHandle openread(const std::string& path);

// Reads until count bytes or end of file; returns the bytes read. Throws on error.
std::size_t readfull(int fd, char* buffer, std::size_t count, const std::string& path);

// Writes all count bytes; throws on error.
void writeall(int fd, const char* data, std::size_t count, const std::string& path);

// Every temporary file the system writes lives in the hidden temporary folder at the top of
// its root (or of the folder holding the state files), under a name beginning with the
// prefix. No client and no walk enters that folder, so the start removes what a killed
// process left there without walking any tree, and no client file is ever taken for one.
inline constexpr const char* temporaryprefix = ".skrtmp-";

// The temporary folder of a root, made (0700, owned by the root's owner) when missing and
// opened without following a link. One owned by neither the process's user nor the root's
// owner (planted by another user), or no folder, throws std::system_error, and so does a
// root that cannot be written.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& root);
    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    FileHandle folder_;
};

// Removes what a killed process left in root's temporary folder; a root without one has
// nothing to remove. Failures are ignored: the next start tries again.
void removeleftovers(const std::string& root);

// The last component of a "/"-separated path.
std::string filenameof(const std::string& path);

// A new file under a unique name in the temporary folder of a root, readable by its owner
// only until commit() gives it its mode and renames it into its folder (a folder of the
// same root, on the same file system). It is removed on destruction unless committed, so a
// failed write never leaves a partial file behind and never touches the file it was meant
// to replace.
class TempFile {
  public:
    // Into folder, a folder below root (or root itself). Both are opened once; the final
    // name is looked up in that same folder.
    TempFile(const std::string& root, const std::string& folder, mode_t mode = 0644);
    // Into the open folder folderFd (kept open by a copy of the descriptor).
    TempFile(const TemporaryFolder& temporaries, int folderFd, const std::string& folder,
             mode_t mode = 0644);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // The full path (in the temporary folder), for writers that take a name (libzip, the
    // image writer).
    const std::string& path() const { return path_; }
    int fd() const { return file_.get(); }
    void close() { file_.reset(); }
    void setmode(mode_t mode) { mode_ = mode; }
    // Gives the file this owner where the process may (root); ignored otherwise.
    void setowner(uid_t owner, gid_t group);

    // Puts the file on disk, renames it to name (in the same folder), replacing what is
    // there atomically, and puts the folder on disk. A copy whose source stays may leave
    // the flushing to the system (cached): the rename is atomic all the same.
    enum class Flush { synced, cached };
    void commit(const std::string& name, Flush flush = Flush::synced);
    // As commit, but only when no entry name exists; otherwise throws (EEXIST) and the file
    // stays a temporary one.
    void commitnew(const std::string& name);

  private:
    void create();
    void prepare(Flush flush);
    void finish(Flush flush);

    FileHandle temporaries_;
    std::string temporariesPath_;
    std::string folderPath_;
    FileHandle folder_;
    std::string name_;
    std::string path_;
    FileHandle file_;
    mode_t mode_;
    bool committed_ = false;
};

// Replaces the file path with bytes as one step: a crash leaves the old or the new
// content. The temporary file lives in the temporary folder of path's folder. The new file
// keeps the owner of the one it replaces and has the mode of a state file
// (platform/fsquirks/statefile.h); a path that is a symbolic link is saved into the file it
// points to.
void replacefile(const std::string& path, std::string_view bytes);
