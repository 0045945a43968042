// Prints the systemd unit of the service installed as <program file>, keeping its
// files in <state folder> and running as <user>:<group>. The registration goes
// through the service's own install, so the package's unit carries the description
// its after-install handler sets.
// Usage: skribolantium-unit <program file> <state folder> <user> <group>

#include <iostream>
#include <string>

#include "platform/service/systemdmanager.h"
#include "service/skribolantiumservice.h"

namespace {

// Keeps the last registration instead of handing it to a service manager.
class RegistrationRecorder : public skr::ServiceManager {
  public:
    void install(const skr::ServiceRegistration& registration) override {
        registration_ = registration;
    }
    void uninstall(const std::string&) override {}
    void report(const std::string&, const skr::ServiceStatus&) override {}
    skr::ServiceStatus query(const std::string&) override { return {}; }
    bool start(const std::string&) override { return false; }
    bool stop(const std::string&) override { return false; }

    const skr::ServiceRegistration& registration() const { return registration_; }

  private:
    skr::ServiceRegistration registration_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: skribolantium-unit <program file> <state folder> <user> <group>\n";
        return 2;
    }
    const std::string programFile = argv[1];
    const std::string stateFolder = argv[2];
    TSkribolantiumService service(stateFolder);
    RegistrationRecorder recorder;
    service.install(recorder, skr::ServiceRegistration{"", "", "", programFile, stateFolder});
    std::cout << skr::systemdUnitText(recorder.registration(), {argv[3], argv[4]});
    return 0;
}
