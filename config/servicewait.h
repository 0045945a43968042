#pragma once
// The waiting rule shared by starting and stopping the service: poll the
// service's status, pausing for the wait hint it reports, until it reaches the
// wanted state or plainly will not.

#include <chrono>

#include "platform/service/servicemanager.h"
#include "platform/service/servicestatus.h"

// Where the wait gets its status and its time from; tests script both.
class ServiceStatusSource {
  public:
    virtual ~ServiceStatusSource() = default;
    // False when the status cannot be obtained.
    virtual bool querystatus(skr::ServiceStatus& status) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// A service that sits in a state other than the wanted one and not pending
// (it stopped again while starting, or ignores a stop) has this long to pick
// up the request before the wait gives up; the manager may still be on its way.
inline constexpr std::chrono::milliseconds settledgrace{3000};
// Polling interval while the service sits in such a settled state.
inline constexpr std::chrono::milliseconds settledpoll{100};
// No wait lasts longer than this, whatever the service reports.
inline constexpr std::chrono::milliseconds waitlimit{5 * 60 * 1000};
// A stop ends within the service manager's stop timeout; a little later the wait
// gives up, and the configuration program leaves the file alone.
inline constexpr std::chrono::milliseconds stopwaitlimit =
    skr::stopTimeout + std::chrono::seconds(5);

// Waits from `status` (the last status obtained) until the service is in
// `wanted`. Returns the last status obtained; the caller compares its state.
skr::ServiceStatus waitforstate(ServiceStatusSource& source, skr::ServiceStatus status,
                                skr::ServiceState wanted);
