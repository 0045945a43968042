#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace skr {

// State numbers as the configuration program's service control reads them.
enum class ServiceState : uint32_t {
    notInstalled = 0,
    stopped = 1,
    startPending = 2,
    stopPending = 3,
    running = 4,
};

struct ServiceStatus {
    ServiceState state = ServiceState::stopped;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;  // milliseconds until the next report
    pid_t pid = 0;
    uint64_t startTime = 0;  // of the process `pid`, see processStartTime

    bool operator==(const ServiceStatus&) const = default;
};

// The status file text: one "Key=value" line per member.
std::string formatStatus(const ServiceStatus& status);
// Missing or malformed members make the whole text unreadable.
std::optional<ServiceStatus> parseStatus(const std::string& text);

}  // namespace skr
