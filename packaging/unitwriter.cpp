// Prints the systemd unit of the service installed as <program file>, running as
// <user>:<group>. The registration goes through the service's own install, so
// the package's unit carries the description its after-install handler sets.
// Usage: skribolantium-unit <program file> <user> <group>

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
    if (argc != 4) {
        std::cerr << "usage: skribolantium-unit <program file> <user> <group>\n";
        return 2;
    }
    const std::string programFile = argv[1];
    const std::string programFolder = programFile.substr(0, programFile.rfind('/'));
    TSkribolantiumService service(programFolder);
    RegistrationRecorder recorder;
    service.install(recorder, skr::ServiceRegistration{"", "", "", programFile, programFolder});
    std::cout << skr::systemdUnitText(recorder.registration(), {argv[2], argv[3]});
    return 0;
}
