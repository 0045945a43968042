#pragma once

#include <string>
#include <vector>

#include "platform/service/servicestatus.h"

namespace skr {

// Control of the service installed in a program folder, through whichever
// service manager the machine has. Nothing here throws; failures show in the
// answers. Each call blocks only for the request itself, not for the new state.

// State notInstalled (0) when the service is not registered or cannot be asked.
ServiceStatus queryService(const std::string& programFolder, const std::string& serviceName);
// True when the manager accepted the request; the state then passes through
// start pending or stop pending, with rising check points.
bool startService(const std::string& programFolder, const std::string& serviceName);
bool stopService(const std::string& programFolder, const std::string& serviceName);
// Lets the service write into its data roots `folders`; false when its
// manager could not be told.
bool allowServiceWriting(const std::string& programFolder, const std::string& serviceName,
                         const std::vector<std::string>& folders);

}  // namespace skr
