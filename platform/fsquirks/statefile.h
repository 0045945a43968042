#pragma once
// The files that hold the service's state (configuration, log, status) carry the tenants'
// passwords and what clients did: only the service reads them, whatever the umask.

#include <sys/types.h>

#include <string>

// 0600, or 0640 in a folder whose set-group-ID bit hands new files its group (how the
// package lets the service's group read them). A folder that cannot be read gives 0600.
mode_t statefilemode(const std::string& folder);

// Gives the open file fd the mode of a state file in folder; false when it cannot.
bool makestatefile(int fd, const std::string& folder);
