/*
 * Keeps services as files in the program folder: "<name>.reg" holds the registration and
 * "<name>.status" the last reported status. install and uninstall write and remove the
 * registration. query reads both files and reports stopped when the status is missing or its
 * process is no longer the recorded one. start spawns the program detached and records it as start
 * pending; stop records stop pending and then sends SIGTERM. Every status write goes through
 * report, which replaces the file whole.
 */
#include "platform/service/builtinmanager.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/fsquirks/statefile.h"
#include "platform/service/detachedspawn.h"
#include "platform/service/processidentity.h"
#include "platform/service/servicefiles.h"

namespace skr {

namespace {

// The wait hint the control side announces until the service reports itself.
constexpr uint32_t controlWaitHintMs = 1000;

std::string formatRegistration(const ServiceRegistration& registration) {
    // One field per line, each read back by its key in parseRegistration.
    return "Name=" + registration.name + "\n" + "DisplayName=" + registration.displayName + "\n" +
           "Description=" + registration.description + "\n" +
           "ExecStart=" + registration.programFile + "\n" +
           "WorkingDirectory=" + registration.programFolder + "\n";
}

std::optional<ServiceRegistration> parseRegistration(const std::string& text) {
    auto values = parseKeyValueLines(text);
    // ExecStart is the only field required; without it the service counts as not installed.
    if (values["ExecStart"].empty()) return std::nullopt;
    return ServiceRegistration{values["Name"], values["DisplayName"], values["Description"],
                               values["ExecStart"], values["WorkingDirectory"]};
}

// A status file outlives a crash, and its pid may since belong to another
// program, which must never be taken for the service or get its stop signal.
bool stillRuns(const ServiceStatus& status) {
    // Both the pid and the process start time must match the file; a pid of 0 or below never
    // counts as running.
    return status.pid > 0 && processStartTime(status.pid) == status.startTime;
}

ServiceStatus controlStatus(ServiceState state, pid_t pid) {
    // The start time is recorded so that stillRuns can later tell this process from one that
    // reuses its pid.
    return {state, 0, controlWaitHintMs, pid, processStartTime(pid).value_or(0)};
}

}  // namespace

BuiltinServiceManager::BuiltinServiceManager(std::string programFolder)
    : programFolder_(std::move(programFolder)) {}

std::string BuiltinServiceManager::registrationFile(const std::string& name) const {
    return programFolder_ + "/" + name + ".reg";
}

std::string BuiltinServiceManager::statusFile(const std::string& name) const {
    return programFolder_ + "/" + name + ".status";
}

void BuiltinServiceManager::install(const ServiceRegistration& registration) {
    writeFileAtomically(registrationFile(registration.name), formatRegistration(registration));
}

void BuiltinServiceManager::uninstall(const std::string& name) {
    // Queried before the registration is removed, because once it is gone query only answers
    // notInstalled.
    bool stopped = query(name).state == ServiceState::stopped;
    std::remove(registrationFile(name).c_str());
    // A service that is not stopped keeps its status file.
    if (stopped) std::remove(statusFile(name).c_str());
}

void BuiltinServiceManager::report(const std::string& name, const ServiceStatus& status) {
    writeFileAtomically(statusFile(name), formatStatus(status), statefilemode(programFolder_));
}

ServiceStatus BuiltinServiceManager::query(const std::string& name) {
    auto text = readTextFile(registrationFile(name));
    auto registration = text ? parseRegistration(*text) : std::nullopt;
    if (!registration) return ServiceStatus{ServiceState::notInstalled};
    auto statusText = readTextFile(statusFile(name));
    auto status = statusText ? parseStatus(*statusText) : std::nullopt;
    if (!status || !stillRuns(*status)) {
        return ServiceStatus{ServiceState::stopped};
    }
    return *status;
}

bool BuiltinServiceManager::start(const std::string& name) {
    // Starts only from stopped: a service that is not installed, running or pending is refused.
    if (query(name).state != ServiceState::stopped) return false;
    auto registration = parseRegistration(readTextFile(registrationFile(name)).value_or(""));
    if (!registration) return false;
    std::string folder =
        registration->programFolder.empty() ? programFolder_ : registration->programFolder;
    pid_t pid = spawnDetached(registration->programFile, folder, [&](pid_t daemon) {
        try {
            report(name, controlStatus(ServiceState::startPending, daemon));
        } catch (const std::exception&) {
            // The service reports itself as soon as it runs.
        }
    });
    // Success means only that a process was spawned.
    return pid > 0;
}

bool BuiltinServiceManager::stop(const std::string& name) {
    ServiceStatus status = query(name);
    if (status.state != ServiceState::running) return false;
    try {
        // The stop-pending status is written before the signal; if it cannot be written, no signal
        // is sent.
        report(name, controlStatus(ServiceState::stopPending, status.pid));
    } catch (const std::exception&) {
        return false;
    }
    // True means the signal was delivered, not that the service has exited.
    return kill(status.pid, SIGTERM) == 0;
}

}  // namespace skr
