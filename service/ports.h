#pragma once
// The five TCP ports of the service: read from the section "Ports", made usable
// and written back at every start.

#include <cstdint>

#include "fileutil/contract.h"

class IniFile;

struct ServicePorts {
    int32_t http;
    int32_t ftp1;
    int32_t ftp2;
    int32_t ftp3;
    int32_t ftp4;

    bool operator==(const ServicePorts&) const = default;
};

// Used for keys that are missing.
inline constexpr ServicePorts defaultPorts{contract::defaultPorts[0], contract::defaultPorts[1],
                                           contract::defaultPorts[2], contract::defaultPorts[3],
                                           contract::defaultPorts[4]};
// Used for a port out of range and, all five at once, when two ports are equal.
inline constexpr ServicePorts fallbackPorts{8079, 8021, 8022, 8023, 8024};

ServicePorts readPorts(const IniFile& ini);
void writePorts(IniFile& ini, const ServicePorts& ports);

// A port below 1 or above 32767 becomes its fallback; then, if any two ports are
// equal, all five become the fallback ports.
ServicePorts validatePorts(ServicePorts ports);
