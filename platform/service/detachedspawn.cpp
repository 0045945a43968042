#include "platform/service/detachedspawn.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skr {

namespace {

// The account the daemon runs as: a root caller hands the service to the owner of
// its folder, as a service manager runs it as its user; anyone else keeps their own.
struct Account {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account daemonAccount(const std::string& folder) {
    struct stat info {};
    if (geteuid() != 0 || stat(folder.c_str(), &info) != 0 || info.st_uid == 0) return {};
    return {true, info.st_uid, info.st_gid};
}

bool becomeAccount(const Account& account) {
    if (!account.change) return true;
    return setgroups(1, &account.gid) == 0 && setgid(account.gid) == 0 && setuid(account.uid) == 0;
}

// Only async-signal-safe calls from here on: the caller may have threads.
[[noreturn]] void execWhenReleased(const char* program, const char* folder, const Account& account,
                                   int releaseFd) {
    char byte;
    while (read(releaseFd, &byte, 1) < 0) {
    }
    close_range(3, ~0U, 0);  // the caller's descriptors are none of the daemon's business
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0 || !becomeAccount(account) || chdir(folder) != 0) _exit(127);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execv(program, argv);
    _exit(127);
}

[[noreturn]] void forkGrandchild(const char* program, const char* folder, const Account& account,
                                 const int release[2], const int pidPipe[2]) {
    // Only the caller may hold the write end, or the wait below never ends.
    close(release[1]);
    close(pidPipe[0]);
    setsid();
    pid_t pid = fork();
    if (pid == 0) execWhenReleased(program, folder, account, release[0]);
    ssize_t written = write(pidPipe[1], &pid, sizeof pid);
    _exit(written == sizeof pid ? 0 : 1);
}

}  // namespace

pid_t spawnDetached(const std::string& programFile, const std::string& workingFolder,
                    const std::function<void(pid_t)>& beforeExec) {
    const Account account = daemonAccount(workingFolder);
    int release[2], pidPipe[2];
    if (pipe2(release, O_CLOEXEC) != 0) return -1;
    if (pipe2(pidPipe, O_CLOEXEC) != 0) {
        close(release[0]);
        close(release[1]);
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        forkGrandchild(programFile.c_str(), workingFolder.c_str(), account, release, pidPipe);
    }
    // Closing the write end lets the daemon go on to exec, also when beforeExec throws.
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() { close(fd); }
    } releaseGuard{release[1]};
    close(release[0]);
    close(pidPipe[1]);
    pid_t daemon = -1;
    if (child < 0 || read(pidPipe[0], &daemon, sizeof daemon) != sizeof daemon) daemon = -1;
    close(pidPipe[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (daemon > 0) beforeExec(daemon);
    return daemon;
}

}  // namespace skr
