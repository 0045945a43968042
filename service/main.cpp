// The service program: runs the service in the foreground, or installs or
// uninstalls it with the machine's service manager, or says which build it is.

#include <sys/resource.h>

#include <cstring>
#include <iostream>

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
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << fileversiontext(programFilePath()) << '\n';
        return 0;
    }
    raiseDescriptorLimit();
    const std::string folder = stateFolder(programFolder());
    TSkribolantiumService SkribolantiumService(folder);
    return skr::serviceMain(SkribolantiumService, argc, argv, programFilePath(), folder);
}
