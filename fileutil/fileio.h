#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fsquirks/filehandle.h"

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

// Every temporary file the system writes begins with this, and nothing else does: each
// start removes what a killed process left behind (removetemporaries).
inline constexpr const char* temporaryprefix = ".skrtmp-";

// The last component of a "/"-separated path.
std::string filenameof(const std::string& path);

// A new file under a hidden unique name in a folder, readable by its owner only until
// commit() gives it its mode and renames it into place. It is removed on destruction
// unless committed, so a failed write never leaves a partial file behind and never touches
// the file it was meant to replace.
class TempFile {
  public:
    // The folder is opened once; the final name is looked up in that same folder.
    explicit TempFile(const std::string& folder, mode_t mode = 0644);
    // In the open folder folderFd (kept open by a copy of the descriptor).
    TempFile(int folderFd, const std::string& folder, mode_t mode = 0644);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // The full path, for writers that take a name (libzip, the image writer).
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

    std::string folderPath_;
    FileHandle folder_;
    std::string name_;
    std::string path_;
    FileHandle file_;
    mode_t mode_;
    bool committed_ = false;
};

// Replaces the file path with bytes as one step: a crash leaves the old or the new
// content. The new file keeps the mode and owner of the one it replaces (newMode when
// there is none); a path that is a symbolic link is saved into the file it points to.
void replacefile(const std::string& path, std::string_view bytes, mode_t newMode = 0644);
