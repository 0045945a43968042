#pragma once

#include <string>

#include "platform/service/servicemanager.h"

namespace skr {

// Service manager for machines without systemd. The registration and the
// status live as "<name>.reg" and "<name>.status" in the program folder, so the
// service and the configuration program of one folder find each other and two
// program folders never meet.
class BuiltinServiceManager : public ServiceManager {
  public:
    explicit BuiltinServiceManager(std::string programFolder);

    void install(const ServiceRegistration& registration) override;
    void uninstall(const std::string& name) override;
    void report(const std::string& name, const ServiceStatus& status) override;

    ServiceStatus query(const std::string& name) override;
    bool start(const std::string& name) override;
    bool stop(const std::string& name) override;

    std::string registrationFile(const std::string& name) const;
    std::string statusFile(const std::string& name) const;

  private:
    std::string programFolder_;
};

}  // namespace skr
