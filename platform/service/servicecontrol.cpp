/*
 * Forwards each control request to the manager that chooseServiceManager picks for the folder and
 * name; a new manager is made for every call, so no state lasts between calls.
 */
#include "platform/service/servicecontrol.h"

#include <exception>

#include "platform/service/servicemanager.h"

namespace skr {

ServiceStatus queryService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder, serviceName)->query(serviceName);
}

bool startService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder, serviceName)->start(serviceName);
}

bool stopService(const std::string& programFolder, const std::string& serviceName) {
    return chooseServiceManager(programFolder, serviceName)->stop(serviceName);
}

bool allowServiceWriting(const std::string& programFolder, const std::string& serviceName,
                         const std::vector<std::string>& folders) {
    // The manager's control calls answer without throwing, but allowWriting throws
    // std::runtime_error, so it is caught here and becomes false.
    try {
        chooseServiceManager(programFolder, serviceName)->allowWriting(serviceName, folders);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace skr
