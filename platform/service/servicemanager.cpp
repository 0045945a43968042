#include "platform/service/servicemanager.h"

#include <systemd/sd-daemon.h>

#include "platform/service/builtinmanager.h"
#include "platform/service/systemdmanager.h"

namespace skr {

std::unique_ptr<ServiceManager> chooseServiceManager(const std::string& programFolder) {
    if (sd_booted() > 0) return std::make_unique<SystemdServiceManager>();
    return std::make_unique<BuiltinServiceManager>(programFolder);
}

}  // namespace skr
