#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/service/servicestatus.h"

namespace skr {

// How long a stop may take: systemd ends the service after this (TimeoutStopSec),
// and the configuration program waits no longer. The service cancels its jobs at a
// stop and ends well within it.
inline constexpr std::chrono::seconds stopTimeout{30};

// The exit status of a service that ended at its start because it is not configured
// (systemd calls it NOTCONFIGURED): starting it again cannot help until the
// administrator changed the configuration.
inline constexpr int notConfiguredExitStatus = 6;

// What a manager needs to know to start the service program.
struct ServiceRegistration {
    std::string name;
    std::string displayName;
    std::string description;
    std::string programFile;  // absolute path of the service program
    std::string programFolder;
};

// One service manager: registers the service, takes its status reports, and
// answers the control requests of the configuration program.
class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    // Registers or updates the registration. Throws std::runtime_error on failure.
    virtual void install(const ServiceRegistration& registration) = 0;
    virtual void uninstall(const std::string& name) = 0;
    // Called by the running service whenever its status changes.
    virtual void report(const std::string& name, const ServiceStatus& status) = 0;

    // Control side: none of these throw; a failure shows in the answer.
    // notInstalled (0) when the service or the status cannot be found.
    virtual ServiceStatus query(const std::string& name) = 0;
    // True when the request was accepted.
    virtual bool start(const std::string& name) = 0;
    virtual bool stop(const std::string& name) = 0;

    // Lets the service write into `folders` (its data roots) where the manager
    // confines it; a manager that confines nothing has nothing to do. Throws
    // std::runtime_error.
    virtual void allowWriting(const std::string& name, const std::vector<std::string>& folders) {
        (void)name;
        (void)folders;
    }
};

// For install, uninstall and control: the built-in manager when the service is
// registered with it (its files lie in the program folder, which an unprivileged
// owner of the folder can use); else systemd when the machine was booted with it
// and the unit is there or we may write it (root); else the built-in manager.
std::unique_ptr<ServiceManager> chooseServiceManager(const std::string& programFolder,
                                                     const std::string& name);
// For install: systemd when the machine was booted with it and we may write the
// unit (root); else the built-in manager, also for an unprivileged owner of a
// program folder on a machine where a package installed the unit.
std::unique_ptr<ServiceManager> installingServiceManager(const std::string& programFolder);
// For the running service: systemd's notification socket when systemd started
// it, else the built-in manager.
std::unique_ptr<ServiceManager> reportingServiceManager(const std::string& programFolder);

}  // namespace skr
