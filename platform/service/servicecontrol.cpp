#include "platform/service/servicecontrol.h"

#include "platform/service/servicemanager.h"

namespace skr {

ServiceStatus queryService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder)->query(serviceName);
}

bool startService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder)->start(serviceName);
}

bool stopService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder)->stop(serviceName);
}

}  // namespace skr
