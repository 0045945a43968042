/*
 * Picks the service manager for each role: installing, reporting from the running service, and
 * control. Each function returns a new manager, the built-in one whenever systemd cannot or need
 * not be used.
 */
#include "platform/service/servicemanager.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/service/builtinmanager.h"
#include "platform/service/systemdmanager.h"

namespace skr {

std::unique_ptr<ServiceManager> chooseServiceManager(const std::string& programFolder,
                                                     const std::string& name) {
    // Whoever registered the service with the built-in manager controls it there,
    // also a root that could talk to systemd.
    BuiltinServiceManager builtin(programFolder);
    if (builtin.query(name).state != ServiceState::notInstalled) {
        return std::make_unique<BuiltinServiceManager>(programFolder);
    }
    // A caller that is not root uses systemd only for a unit already on disk, so an unprivileged
    // folder owner without one falls back to the built-in manager.
    if (sd_booted() > 0 && (::geteuid() == 0 || systemdUnitInstalled(name))) {
        return std::make_unique<SystemdServiceManager>();
    }
    return std::make_unique<BuiltinServiceManager>(programFolder);
}

std::unique_ptr<ServiceManager> installingServiceManager(const std::string& programFolder) {
    if (sd_booted() > 0 && ::geteuid() == 0) return std::make_unique<SystemdServiceManager>();
    return std::make_unique<BuiltinServiceManager>(programFolder);
}

std::unique_ptr<ServiceManager> reportingServiceManager(const std::string& programFolder) {
    // systemd sets NOTIFY_SOCKET for a service it starts, so a service started from a shell
    // reports to the built-in manager.
    if (std::getenv("NOTIFY_SOCKET")) return std::make_unique<SystemdServiceManager>();
    return std::make_unique<BuiltinServiceManager>(programFolder);
}

}  // namespace skr
