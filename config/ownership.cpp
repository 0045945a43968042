/*
 * Hands what the program makes to the service folder's owner and group when the program runs as
 * root. Folders also get full owner rights.
 */
#include "config/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

ServiceOwnership::ServiceOwnership(const std::string& servicefolder) {
    struct stat info {};
    // When the program is not root, or the folder cannot be read, handover stays off and give
    // succeeds without changing anything.
    if (::geteuid() != 0 || ::stat(servicefolder.c_str(), &info) != 0) return;
    handover_ = true;
    uid_ = info.st_uid;
    gid_ = info.st_gid;
}

bool ServiceOwnership::give(const std::string& path) const {
    if (!handover_) return true;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if ((info.st_uid != uid_ || info.st_gid != gid_) && ::lchown(path.c_str(), uid_, gid_) != 0)
        return false;
    const mode_t ownerrights = S_IRWXU;
    if (S_ISDIR(info.st_mode) && (info.st_mode & ownerrights) != ownerrights)
        return ::chmod(path.c_str(), (info.st_mode & 07777) | ownerrights) == 0;
    return true;
}
