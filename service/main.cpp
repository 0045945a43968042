// The service program: runs the service in the foreground, or installs or
// uninstalls it with the machine's service manager.

#include "platform/service/serviceframe.h"
#include "platform/version/version.h"
#include "service/skribolantiumservice.h"

int main(int argc, char** argv) {
    TSkribolantiumService SkribolantiumService(programFolder());
    return skr::serviceMain(SkribolantiumService, argc, argv, programFilePath(), programFolder());
}
