#pragma once
// Queries, starts and stops the service through whichever service manager
// runs it (systemd or the built-in one), and waits for the wanted state.

#include <cstdint>
#include <string>
#include <vector>

class ServiceControl {
  public:
    // The service installed in `programfolder` (the folder of this program).
    explicit ServiceControl(std::string programfolder);
    virtual ~ServiceControl() = default;

    // The current state number; 0 when the service cannot be asked. An empty
    // machine name means this computer, the only one that can be asked.
    int32_t servicestate(const std::string& machine, const std::string& name) const;
    bool servicerunning(const std::string& machine, const std::string& name) const;
    // Both answer whether the service is in the wanted state at the end.
    bool servicestartwait(const std::string& machine, const std::string& name) const;
    bool servicestopwait(const std::string& name) const;
    // Where the service manager confines the service to its folders (systemd),
    // lets it write into the data roots `roots`. False when that failed. Tests that
    // cannot reach the machine's service manager watch this call.
    virtual bool allowwriting(const std::string& name, const std::vector<std::string>& roots) const;

  private:
    std::string programfolder_;
};
