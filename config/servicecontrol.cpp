/*
 * Wraps the platform's service calls for the service installed in one program folder. Start and
 * stop first send the request, read the state once, and then hand that status to waitforstate.
 * ManagerStatusSource supplies the status queries, the sleeping and the steady clock for that
 * wait.
 */
#include "config/servicecontrol.h"

#include <thread>
#include <utility>

#include "config/servicewait.h"
#include "platform/service/servicecontrol.h"

namespace {

// Adapts queryService to the source that waitforstate polls.
class ManagerStatusSource : public ServiceStatusSource {
  public:
    ManagerStatusSource(const std::string& programfolder, const std::string& name)
        : programfolder_(programfolder), name_(name) {}

    bool querystatus(skr::ServiceStatus& status) override {
        status = skr::queryService(programfolder_, name_);
        // A service that is not installed counts as a failed query, and that ends the wait.
        return status.state != skr::ServiceState::notInstalled;
    }
    void pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }

  private:
    // Holds references to the caller's strings, so a source must not outlive the call that made
    // it.
    const std::string& programfolder_;
    const std::string& name_;
};

}  // namespace

ServiceControl::ServiceControl(std::string programfolder)
    : programfolder_(std::move(programfolder)) {}

int32_t ServiceControl::servicestate(const std::string& machine, const std::string& name) const {
    // Any named machine yields 0, because only this computer is asked.
    if (!machine.empty()) return 0;
    return static_cast<int32_t>(skr::queryService(programfolder_, name).state);
}

bool ServiceControl::servicerunning(const std::string& machine, const std::string& name) const {
    return servicestate(machine, name) == static_cast<int32_t>(skr::ServiceState::running);
}

bool ServiceControl::servicestartwait(const std::string& machine, const std::string& name) const {
    // A remote machine or a refused start request fails before any waiting.
    if (!machine.empty() || !skr::startService(programfolder_, name)) return false;
    ManagerStatusSource source(programfolder_, name);
    skr::ServiceStatus status;
    // The first status is needed as the starting point that waitforstate compares and polls from.
    if (!source.querystatus(status)) return false;
    return waitforstate(source, status, skr::ServiceState::running).state ==
           skr::ServiceState::running;
}

bool ServiceControl::allowwriting(const std::string& name,
                                  const std::vector<std::string>& roots) const {
    return skr::allowServiceWriting(programfolder_, name, roots);
}

bool ServiceControl::servicestopwait(const std::string& name) const {
    // Stops only on this computer, since this method takes no machine name.
    if (!skr::stopService(programfolder_, name)) return false;
    ManagerStatusSource source(programfolder_, name);
    skr::ServiceStatus status;
    if (!source.querystatus(status)) return false;
    return waitforstate(source, status, skr::ServiceState::stopped).state ==
           skr::ServiceState::stopped;
}
