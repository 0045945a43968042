// The service program: runs the service in the foreground, or installs or
// uninstalls it with the machine's service manager.

#include <sys/resource.h>

#include "platform/service/serviceframe.h"
#include "platform/version/version.h"
#include "service/skribolantiumservice.h"

namespace {

// Every connection and open file takes a descriptor, and the soft limit a service manager
// hands out (often 1,024) is far below what the system allows the process.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // refused: the old limit still serves, only sooner full
}

}  // namespace

int main(int argc, char** argv) {
    raiseDescriptorLimit();
    const std::string folder = stateFolder(programFolder());
    TSkribolantiumService SkribolantiumService(folder);
    return skr::serviceMain(SkribolantiumService, argc, argv, programFilePath(), folder);
}
