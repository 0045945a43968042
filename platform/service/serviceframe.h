#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/service/servicemanager.h"
#include "platform/service/servicestatus.h"

namespace skr {

// The service class a service module derives from. `run` performs the start
// handler on a control thread, keeps the service running until a stop request
// (SIGTERM or SIGINT) arrives, then performs the stop handler, and reports every
// change of state, check point and wait hint to the service manager.
class ServiceBase {
  public:
    static constexpr uint32_t defaultWaitHintMs = 1000;

    ServiceBase(std::string name, std::string displayName);
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    const std::string& name() const { return name_; }
    const std::string& displayName() const { return displayName_; }

    // Handlers. `started` and `stopped` come in as true; false keeps the old state.
    virtual void ServiceAfterInstall() {}
    virtual void ServiceStart(bool& started) = 0;
    virtual void ServiceStop(bool& stopped) = 0;

    // Ends the service once the start handler returns, without the stop handler, with
    // `exitStatus` (not 0).
    void requestTerminate(int exitStatus = 1);
    bool terminateRequested() const { return terminateRequested_; }
    // Raises the check point of the pending start or stop and announces how long
    // the next step may take.
    void reportProgress(uint32_t waitHintMs = defaultWaitHintMs);
    // Handles the control requests that are pending, without blocking. A stop
    // request is kept until the service is running.
    void processRequests();
    // Waits `ms` milliseconds while handling control requests; answers true.
    bool msgdelay(uint32_t ms);
    // Inside ServiceAfterInstall: puts the description into the registration.
    // A failure is ignored, as the description is not essential.
    void writeDescription(const std::string& text);

    // Blocks SIGTERM and SIGINT for the calling thread and every thread started
    // from now on, so call it before starting any thread. Returns the exit status:
    // 0 after a normal stop, 1 when the start ended the service.
    int run(ServiceManager& manager);
    void install(ServiceManager& manager, ServiceRegistration registration);
    void uninstall(ServiceManager& manager);

  private:
    int controlThread();
    bool performStart();
    bool performStop();
    void waitForStopRequest();
    void setState(ServiceState state, uint32_t waitHintMs);
    void sendStatus();

    std::string name_;
    std::string displayName_;
    ServiceManager* manager_ = nullptr;
    ServiceRegistration* registration_ = nullptr;
    int signalFd_ = -1;
    bool stopRequested_ = false;
    std::atomic<bool> terminateRequested_{false};
    int terminateStatus_ = 1;
    ServiceStatus status_;
};

// Program entry of a service program: no argument runs the service in the
// foreground; "install" and "uninstall" change its registration with the
// service manager of the machine. Anything else prints the usage, status 2.
int serviceMain(ServiceBase& service, int argc, char** argv, const std::string& programFile,
                const std::string& programFolder);

}  // namespace skr
