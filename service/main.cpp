// The service program: runs the service in the foreground, or installs or
// uninstalls it with the machine's service manager.

#include "platform/service/serviceframe.h"
#include "platform/version/version.h"
#include "service/skribolantiumservice.h"

int main(int argc, char** argv) {
    TSkribolantiumService service(programFolder());
    SkribolantiumService = &service;
    int status = skr::serviceMain(service, argc, argv, programFilePath(), programFolder());
    SkribolantiumService = nullptr;
    return status;
}
