#pragma once

#include <string>
#include <vector>

#include "platform/service/servicemanager.h"

namespace skr {

// Service manager on machines booted with systemd: a unit of Type=notify,
// status through sd_notify, control through systemd's D-Bus interface.
class SystemdServiceManager : public ServiceManager {
  public:
    void install(const ServiceRegistration& registration) override;
    void uninstall(const std::string& name) override;
    void report(const std::string& name, const ServiceStatus& status) override;

    ServiceStatus query(const std::string& name) override;
    bool start(const std::string& name) override;
    bool stop(const std::string& name) override;

    // A drop-in beside the unit, then systemd reads the unit again.
    void allowWriting(const std::string& name, const std::vector<std::string>& folders) override;
};

// The account a service runs as: the owner of its program folder.
struct ServiceAccount {
    std::string user;
    std::string group;
};
// Throws std::runtime_error when the folder or its owner's names cannot be read.
ServiceAccount folderOwner(const std::string& folder);

std::string systemdUnitPath(const std::string& name);
std::string systemdDropInPath(const std::string& name);
// The unit lies where install writes it, or where a package puts it.
bool systemdUnitInstalled(const std::string& name);
std::string systemdUnitText(const ServiceRegistration& registration, const ServiceAccount& account);
std::string systemdWritableFoldersText(const std::vector<std::string>& folders);
// The sd_notify message for a status report.
std::string systemdNotifyText(const ServiceStatus& status);

}  // namespace skr
