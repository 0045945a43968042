#include "platform/service/systemdmanager.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/service/servicefiles.h"

namespace skr {

namespace {

const char* const destination = "org.freedesktop.systemd1";
const char* const managerPath = "/org/freedesktop/systemd1";
const char* const managerInterface = "org.freedesktop.systemd1.Manager";

// Unit files expand "%" specifiers everywhere.
std::string escapeSpecifiers(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// ExecStart= and path lists split at blanks unless the word is quoted.
std::string quotedWord(const std::string& text) {
    std::string out = "\"";
    for (char c : escapeSpecifiers(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Where a fresh configuration puts the four data roots.
const std::string defaultDataFolder = "/srv/SkribolantiumServer";

std::string unitName(const std::string& name) { return name + ".service"; }

class Bus {
  public:
    Bus() {
        if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }

  private:
    sd_bus* bus_ = nullptr;
};

// Calls a manager method whose arguments are all strings (none, the unit, or the
// unit and a mode) and whose answer we do not need. Returns the negative errno of
// a failure, else 0.
int callManager(const char* method, const std::string& unit, const char* mode) {
    Bus bus;
    if (!bus.get()) return -ENOTCONN;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_message* reply = nullptr;
    int r = mode ? sd_bus_call_method(bus.get(), destination, managerPath, managerInterface, method,
                                      &error, &reply, "ss", unit.c_str(), mode)
            : unit.empty()
                ? sd_bus_call_method(bus.get(), destination, managerPath, managerInterface, method,
                                     &error, &reply, "")
                : sd_bus_call_method(bus.get(), destination, managerPath, managerInterface, method,
                                     &error, &reply, "s", unit.c_str());
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 0;
}

void reload() {
    if (int r = callManager("Reload", {}, nullptr); r < 0) {
        throw std::runtime_error(std::string("systemd reload failed: ") + std::strerror(-r));
    }
}

// EnableUnitFiles(as, b, b) and DisableUnitFiles(as, b) take a list of files.
void changeUnitFiles(const char* method, const std::string& unit, bool enable) {
    Bus bus;
    if (!bus.get()) throw std::runtime_error("no connection to systemd");
    sd_bus_error error{};  // SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_message* reply = nullptr;
    int r = enable ? sd_bus_call_method(bus.get(), destination, managerPath, managerInterface,
                                        method, &error, &reply, "asbb", 1, unit.c_str(), 0, 1)
                   : sd_bus_call_method(bus.get(), destination, managerPath, managerInterface,
                                        method, &error, &reply, "asb", 1, unit.c_str(), 0);
    std::string message = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (r < 0) throw std::runtime_error(std::string(method) + " failed: " + message);
}

std::string unitProperty(sd_bus* bus, const std::string& unit, const char* property) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    std::string value;
    int r = sd_bus_call_method(bus, destination, managerPath, managerInterface, "LoadUnit", &error,
                               &reply, "s", unit.c_str());
    if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0) {
        char* text = nullptr;
        if (sd_bus_get_property_string(bus, destination, path, "org.freedesktop.systemd1.Unit",
                                       property, &error, &text) >= 0) {
            value = text;
            free(text);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return value;
}

ServiceState stateOf(const std::string& activeState) {
    if (activeState == "active" || activeState == "reloading") return ServiceState::running;
    if (activeState == "activating") return ServiceState::startPending;
    if (activeState == "deactivating") return ServiceState::stopPending;
    return ServiceState::stopped;
}

}  // namespace

std::string systemdUnitPath(const std::string& name) {
    return "/etc/systemd/system/" + unitName(name);
}

std::string systemdDropInPath(const std::string& name) {
    return "/etc/systemd/system/" + unitName(name) + ".d/folders.conf";
}

bool systemdUnitInstalled(const std::string& name) {
    std::error_code unreadable;  // counts as not there
    return std::filesystem::exists(systemdUnitPath(name), unreadable) ||
           std::filesystem::exists("/lib/systemd/system/" + unitName(name), unreadable);
}

ServiceAccount folderOwner(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        throw std::runtime_error("cannot read the owner of " + folder);
    }
    const passwd* user = ::getpwuid(info.st_uid);
    const group* grp = ::getgrgid(info.st_gid);
    if (!user || !grp) throw std::runtime_error("the owner of " + folder + " has no name");
    return {user->pw_name, grp->gr_name};
}

// The service needs the network, its program folder and its data roots; the
// rest of the system is read-only or hidden, and privileged calls are refused.
std::string systemdUnitText(const ServiceRegistration& registration,
                            const ServiceAccount& account) {
    return "[Unit]\n"
           "Description=" +
           escapeSpecifiers(registration.description) +
           "\n"
           "After=network.target\n"
           // A service that keeps failing at its start (a port in use) gives up after
           // five tries instead of looping; a start by the administrator resets the count.
           "StartLimitIntervalSec=60\n"
           "StartLimitBurst=5\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" +
           quotedWord(registration.programFile) +
           "\n"
           "WorkingDirectory=" +
           escapeSpecifiers(registration.programFolder) +
           "\nUser=" + escapeSpecifiers(account.user) +
           "\nGroup=" + escapeSpecifiers(account.group) +
           "\n"
           // A crashed or killed service is back within seconds; a clean stop ends it,
           // and so does a start that found it not configured.
           "Restart=on-failure\n"
           "RestartSec=2\n"
           "RestartPreventExitStatus=" +
           std::to_string(notConfiguredExitStatus) +
           "\n"
           "TimeoutStopSec=" +
           std::to_string(stopTimeout.count()) +
           "\n"
           // Every client connection and every open transfer file needs a descriptor.
           "LimitNOFILE=65536\n"
           "UMask=0027\n"
           "NoNewPrivileges=yes\n"
           "CapabilityBoundingSet=\n"
           "AmbientCapabilities=\n"
           "ProtectSystem=strict\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "PrivateUsers=yes\n"
           "PrivateMounts=yes\n"
           "ProtectHostname=yes\n"
           "ProtectClock=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectProc=invisible\n"
           "ProcSubset=pid\n"
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "RemoveIPC=yes\n"
           "DevicePolicy=closed\n"
           "KeyringMode=private\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallFilter=~@privileged\n"
           "SystemCallErrorNumber=EPERM\n"
           // The roots the configuration program chooses follow in a drop-in.
           "ReadWritePaths=" +
           quotedWord(registration.programFolder) + " " + quotedWord("-" + defaultDataFolder) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string systemdWritableFoldersText(const std::vector<std::string>& folders) {
    std::string text = "[Service]\n";
    // "-": a root that does not exist yet must not keep the service from starting.
    for (const auto& folder : folders) {
        if (!folder.empty()) text += "ReadWritePaths=" + quotedWord("-" + folder) + "\n";
    }
    return text;
}

std::string systemdNotifyText(const ServiceStatus& status) {
    std::string extend = "EXTEND_TIMEOUT_USEC=" + std::to_string(status.waitHint * 1000ULL);
    switch (status.state) {
        case ServiceState::startPending:
            return "STATUS=Start " + std::to_string(status.checkPoint) + "\n" + extend;
        case ServiceState::running:
            return "READY=1\nSTATUS=Running";
        case ServiceState::stopPending:
            return "STOPPING=1\nSTATUS=Stop " + std::to_string(status.checkPoint) + "\n" + extend;
        default:
            return "STATUS=Stopped";
    }
}

void SystemdServiceManager::install(const ServiceRegistration& registration) {
    writeFileAtomically(systemdUnitPath(registration.name),
                        systemdUnitText(registration, folderOwner(registration.programFolder)));
    reload();
    changeUnitFiles("EnableUnitFiles", unitName(registration.name), true);
}

void SystemdServiceManager::uninstall(const std::string& name) {
    changeUnitFiles("DisableUnitFiles", unitName(name), false);
    if (std::remove(systemdUnitPath(name).c_str()) != 0) {
        throw std::runtime_error("cannot remove " + systemdUnitPath(name));
    }
    std::filesystem::remove_all(std::filesystem::path(systemdDropInPath(name)).parent_path());
    reload();
}

void SystemdServiceManager::allowWriting(const std::string& name,
                                         const std::vector<std::string>& folders) {
    std::string path = systemdDropInPath(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFileAtomically(path, systemdWritableFoldersText(folders));
    reload();
}

void SystemdServiceManager::report(const std::string&, const ServiceStatus& status) {
    sd_notify(0, systemdNotifyText(status).c_str());
}

ServiceStatus SystemdServiceManager::query(const std::string& name) {
    Bus bus;
    if (!bus.get()) return ServiceStatus{ServiceState::notInstalled};
    std::string loadState = unitProperty(bus.get(), unitName(name), "LoadState");
    if (loadState.empty() || loadState == "not-found") {
        return ServiceStatus{ServiceState::notInstalled};
    }
    ServiceState state = stateOf(unitProperty(bus.get(), unitName(name), "ActiveState"));
    // systemd keeps no check point; a pending state asks for another look soon.
    bool pending = state == ServiceState::startPending || state == ServiceState::stopPending;
    return ServiceStatus{state, 0, pending ? 1000u : 0u, 0};
}

bool SystemdServiceManager::start(const std::string& name) {
    // A service that gave up after failed starts takes a start again once the
    // administrator has fixed the cause; the count of failed starts does not block it.
    callManager("ResetFailedUnit", unitName(name), nullptr);
    return callManager("StartUnit", unitName(name), "replace") == 0;
}

bool SystemdServiceManager::stop(const std::string& name) {
    return callManager("StopUnit", unitName(name), "replace") == 0;
}

}  // namespace skr
