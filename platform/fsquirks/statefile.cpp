/*
 * Chooses the state-file mode from the folder's set-group-ID bit and applies it to an open
 * descriptor with fchmod.
 */
#include "platform/fsquirks/statefile.h"

#include <sys/stat.h>

mode_t statefilemode(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0) return 0640;
    return 0600;
}

bool makestatefile(int fd, const std::string& folder) {
    return ::fchmod(fd, statefilemode(folder)) == 0;
}
