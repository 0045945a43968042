#pragma once

#include <string>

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
};

std::string systemdUnitPath(const std::string& name);
std::string systemdUnitText(const ServiceRegistration& registration);
// The sd_notify message for a status report.
std::string systemdNotifyText(const ServiceStatus& status);

}  // namespace skr
