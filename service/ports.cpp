/*
 * Reads the five service ports from the ports section of an IniFile, writes them back and makes
 * them usable. members and values lay the five ServicePorts fields out in one fixed order, so a
 * loop index pairs each field with its key in contract::portKeys and with the same field of
 * defaultPorts or fallbackPorts.
 */
#include "service/ports.h"

#include <array>

#include "fileutil/contract.h"
#include "fileutil/inifile.h"

namespace {

const char* const section = contract::portsSection;
const auto& keys = contract::portKeys;

// Pointers into the caller's object, so readPorts and validatePorts can assign through them while
// it lives.
std::array<int32_t*, 5> members(ServicePorts& ports) {
    return {&ports.http, &ports.ftp1, &ports.ftp2, &ports.ftp3, &ports.ftp4};
}

std::array<int32_t, 5> values(ServicePorts ports) {
    return {ports.http, ports.ftp1, ports.ftp2, ports.ftp3, ports.ftp4};
}

bool anyTwoEqual(const std::array<int32_t, 5>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = i + 1; j < ports.size(); ++j) {
            if (ports[i] == ports[j]) return true;
        }
    }
    return false;
}

}  // namespace

ServicePorts readPorts(const IniFile& ini) {
    ServicePorts ports = defaultPorts;
    auto defaults = values(defaultPorts);
    auto targets = members(ports);
    for (size_t i = 0; i < keys.size(); ++i) {
        *targets[i] = ini.readInteger(section, keys[i], defaults[i]);
    }
    return ports;
}

void writePorts(IniFile& ini, const ServicePorts& ports) {
    auto current = values(ports);
    for (size_t i = 0; i < keys.size(); ++i) ini.writeInteger(section, keys[i], current[i]);
}

ServicePorts validatePorts(ServicePorts ports) {
    auto fallbacks = values(fallbackPorts);
    auto targets = members(ports);
    for (size_t i = 0; i < targets.size(); ++i) {
        if (*targets[i] < 1 || *targets[i] > 32767) *targets[i] = fallbacks[i];
    }
    // The range step runs first: ftp1 at 0 and ftp2 at 70000 become 8021 and 8022, distinct, so no
    // full reset follows.
    return anyTwoEqual(values(ports)) ? fallbackPorts : ports;
}
