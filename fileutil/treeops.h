#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fileutil/stoprequest.h"

// Operations on whole folder trees: counting, measuring, pruning, comparing, copying or
// moving and deleting. A "\" in a given path is read as "/". Walks go by descriptor
// (platform/fsquirks/treewalk.h), never follow folders whose name begins with "." and never follow
// symbolic links: a link is neither file nor folder, so it is not counted, copied or moved,
// and a delete removes the link itself. A counted file is a regular file of any name. A
// folder that cannot be opened or listed throws std::system_error; a missing one holds
// nothing. Walks never recurse, so no depth can exhaust the stack; a folder whose path
// would reach longestwalkpath is not entered (what that means is said per operation).
//
// The walks look at stop between entries and end by throwing OperationStopped once it is
// requested.

// The stop of operations nobody stops.
inline const StopRequest& neverstopped() {
    static const StopRequest never;
    return never;
}

// Where the tree operations report progress: one line, or an error block.
struct TreeLog {
    virtual ~TreeLog() = default;
    virtual void writelogfile(std::string_view line) = 0;
    virtual void writeerrorlog(std::string_view text) = 0;
};

// Number of counted files in the tree.
std::int64_t countfiles(const std::string& folder, const StopRequest& stop = neverstopped());

// Estimated space of the tree on a CD in MiB: every counted file and every subfolder is
// rounded up to whole 2048-byte sectors plus one. An empty folder gives 1. A folder too deep
// to enter counts as an empty one.
std::int64_t treesizemb(const std::string& folder, const StopRequest& stop = neverstopped());

// In every folder of the tree keeps the keep counted files last in case-insensitive name
// order and deletes the others, subfolders first. Deletion failures are ignored; gives true.
bool prunetree(const std::string& folder, int keep, const StopRequest& stop = neverstopped());

// Keeps the keep newest backups "Sk*.zip" of one folder, ordered by the date stamp in their
// names, and deletes the older ones. Deletion failures are ignored.
void prunebackups(const std::string& folder, int keep);

// True if every block of a, read in 65,536-byte blocks, equals the bytes at the same place
// of b (so b may be longer). I/O errors are thrown as std::system_error.
bool comparefiles(const std::string& a, const std::string& b);

// Copies (move false) or moves every file of the tree source into the same place below
// target, creating folders as needed; both paths end in a separator. A copy is verified
// byte for byte. Entries whose name begins with "." stay behind. A file that fails is
// reported to log and the walk goes on; the file it was to replace stays intact. A target
// folder that cannot be made (a file or link holds its name) is skipped: each file below
// it fails. A source folder that cannot be read or is too deep to enter fails as one
// entry, the top one included. Temporary files live in the temporary folder of temporariesRoot, the
// root of target (fileio.h); without one, every file fails. A read error while verifying is thrown
// as std::system_error.
void copytree(const std::string& source, const std::string& target, bool move, TreeLog& log,
              const std::string& temporariesRoot, const StopRequest& stop = neverstopped());

// Deletes the tree (a missing one is no error). Entries whose name begins with "." and
// files that cannot be deleted keep their folders in place. Folders too deep for a path to
// name are removed as well, without a log line. Before each folder removal the process's current
// directory moves one level up; when that fails std::system_error is thrown.
void deletetree(const std::string& folder, TreeLog& log, const StopRequest& stop = neverstopped());
