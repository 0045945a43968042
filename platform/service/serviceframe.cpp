/*
 * Runs a service program: serviceMain picks a manager and then installs, uninstalls or calls run,
 * which blocks the stop signals, reads them through a signalfd and drives a control thread through
 * start pending, running, stop pending and stopped. Every state change goes to the manager through
 * sendStatus. Stop requests are read only while the service waits for them or while a handler
 * calls processRequests or msgdelay.
 */
#include "platform/service/serviceframe.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/service/processidentity.h"

namespace skr {

namespace {

int openStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked first, or the default action would end the process instead of queueing the signal on
    // the signalfd; threads started later inherit the mask.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        throw std::runtime_error("cannot block the stop signals");
    }
    int fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    return fd;
}

void waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, timeoutMs);
}

void printError(const std::string& serviceName, const std::string& message) {
    std::cerr << serviceName << ": " << message << std::endl;
}

}  // namespace

ServiceBase::ServiceBase(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

ServiceBase::~ServiceBase() {
    if (signalFd_ >= 0) close(signalFd_);
}

void ServiceBase::requestTerminate(int exitStatus) {
    terminateStatus_ = exitStatus;
    terminateRequested_ = true;
}

void ServiceBase::reportProgress(uint32_t waitHintMs) {
    // Counts up from the 1 that setState gives a pending state: two calls during a start report 2,
    // then 3.
    ++status_.checkPoint;
    status_.waitHint = waitHintMs;
    sendStatus();
}

void ServiceBase::processRequests() {
    signalfd_siginfo info;
    // Drains the non-blocking descriptor; a request only sets stopRequested_, which
    // waitForStopRequest consumes.
    while (read(signalFd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stopRequested_ = true;
    }
}

bool ServiceBase::msgdelay(uint32_t ms) {
    using namespace std::chrono;
    auto start = steady_clock::now();
    for (;;) {
        processRequests();
        auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
        // Example: with ms 100, elapsed 40 waits up to 61 ms; at elapsed 100 the +1 still waits 1
        // ms rather than spinning. A signal wakes poll early and is handled in the next round.
        if (elapsed > ms) return true;
        waitReadable(signalFd_, static_cast<int>(ms - elapsed + 1));
    }
}

void ServiceBase::writeDescription(const std::string& text) {
    // Set only while ServiceAfterInstall runs inside install; elsewhere this does nothing.
    if (!registration_) return;
    registration_->description = text;
    try {
        manager_->install(*registration_);
    } catch (const std::exception&) {
    }
}

int ServiceBase::run(ServiceManager& manager) {
    manager_ = &manager;
    signalFd_ = openStopSignals();
    int result = 1;
    // Handlers run on this thread, which inherits the signal mask blocked above; the caller only
    // waits.
    std::thread control([this, &result] { result = controlThread(); });
    control.join();
    return result;
}

void ServiceBase::install(ServiceManager& manager, ServiceRegistration registration) {
    manager_ = &manager;
    registration.name = name_;
    registration.displayName = displayName_;
    manager.install(registration);
    registration_ = &registration;
    ServiceAfterInstall();
    registration_ = nullptr;
}

void ServiceBase::uninstall(ServiceManager& manager) { manager.uninstall(name_); }

int ServiceBase::controlThread() {
    setState(ServiceState::startPending, defaultWaitHintMs);
    if (!performStart()) {
        setState(ServiceState::stopped, 0);
        // A start that called requestTerminate exits with that status; any other failed start
        // exits with 1.
        return terminateRequested_ ? terminateStatus_ : 1;
    }
    setState(ServiceState::running, 0);
    for (;;) {
        waitForStopRequest();
        setState(ServiceState::stopPending, defaultWaitHintMs);
        bool stopped = false;
        try {
            stopped = performStop();
        } catch (const std::exception& e) {
            printError(name_, e.what());
            setState(ServiceState::stopped, 0);
            return 1;
        }
        // A stop handler that leaves `stopped` false returns the service to running, and the loop
        // waits for another request.
        if (stopped) break;
        setState(ServiceState::running, 0);
    }
    setState(ServiceState::stopped, 0);
    return 0;
}

bool ServiceBase::performStart() {
    bool started = true;
    try {
        ServiceStart(started);
    } catch (const std::exception& e) {
        printError(name_, e.what());
        return false;
    }
    // A requestTerminate during the start counts as failure even when `started` stayed true.
    return started && !terminateRequested_;
}

bool ServiceBase::performStop() {
    bool stopped = true;
    ServiceStop(stopped);
    return stopped;
}

void ServiceBase::waitForStopRequest() {
    while (!stopRequested_) {
        waitReadable(signalFd_, -1);
        processRequests();
    }
    // Cleared before the stop handler runs, so a request it reads through msgdelay or
    // processRequests makes a refused stop be tried again at once.
    stopRequested_ = false;
}

void ServiceBase::setState(ServiceState state, uint32_t waitHintMs) {
    status_.state = state;
    bool pending = state == ServiceState::startPending || state == ServiceState::stopPending;
    // Each change of state restarts the check point: 1 when pending, else 0.
    status_.checkPoint = pending ? 1 : 0;
    status_.waitHint = waitHintMs;
    status_.pid = getpid();
    status_.startTime = processStartTime(status_.pid).value_or(0);
    sendStatus();
}

// The service keeps running when its manager cannot take a report; the
// administrator learns of it on the error stream.
void ServiceBase::sendStatus() {
    try {
        manager_->report(name_, status_);
    } catch (const std::exception& e) {
        printError(name_, e.what());
    }
}

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program << " [install | uninstall]\n"
              << "  without argument the service runs in the foreground until SIGTERM or SIGINT\n";
    return 2;
}

}  // namespace

int serviceMain(ServiceBase& service, int argc, char** argv, const std::string& programFile,
                const std::string& programFolder) {
    if (argc > 2) return usage(argv[0]);
    std::string command = argc == 2 ? argv[1] : "";
    if (command != "" && command != "install" && command != "uninstall") return usage(argv[0]);
    try {
        // Reports go to systemd only when NOTIFY_SOCKET is set; install uses systemd only as root
        // on a systemd machine; uninstall goes wherever chooseServiceManager finds the service.
        auto manager = command.empty()        ? reportingServiceManager(programFolder)
                       : command == "install" ? installingServiceManager(programFolder)
                                              : chooseServiceManager(programFolder, service.name());
        if (command == "install") {
            service.install(*manager, ServiceRegistration{"", "", "", programFile, programFolder});
        } else if (command == "uninstall") {
            service.uninstall(*manager);
        } else {
            return service.run(*manager);
        }
    } catch (const std::exception& e) {
        printError(service.name(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace skr
