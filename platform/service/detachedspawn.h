#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace skr {

// Starts `programFile` without arguments in `workingFolder` as a daemon: own
// session, no controlling terminal, standard streams on /dev/null, not a child
// of the caller; started by root, it runs as the owner of `workingFolder` unless
// that is root. `beforeExec` runs in the caller with the new pid while the new
// process still waits, so nothing it reports can be overtaken. Returns the pid,
// or -1 when the process could not be made.
pid_t spawnDetached(const std::string& programFile, const std::string& workingFolder,
                    const std::function<void(pid_t)>& beforeExec);

}  // namespace skr
