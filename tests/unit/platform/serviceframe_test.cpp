/*
 * Drives ServiceBase::run against a manager that only records, to check the order of handler calls
 * and the status reports the frame sends. A stop signal raised inside a handler is queued and
 * handled only after that handler returns. reportProgress raises the checkpoint of the current
 * pending state and can set its wait hint. The tests compare the reported states and checkpoints,
 * and check that run returns 0 after a normal stop and 1 when the start itself ends the service.
 */
#include "platform/service/serviceframe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace skr {
namespace {

// Keeps every registration and status it is given, while query returns an empty status and start
// and stop refuse, so only install and report matter here.
class RecordingManager : public ServiceManager {
  public:
    void install(const ServiceRegistration& registration) override {
        registrations.push_back(registration);
    }
    void uninstall(const std::string&) override {}
    void report(const std::string&, const ServiceStatus& status) override {
        reports.push_back(status);
    }
    ServiceStatus query(const std::string&) override { return {}; }
    bool start(const std::string&) override { return false; }
    bool stop(const std::string&) override { return false; }

    std::vector<ServiceRegistration> registrations;
    std::vector<ServiceStatus> reports;
};

// Records each handler call in steps and then runs the test's hook for it, if one is set.
class ScriptedService : public ServiceBase {
  public:
    ScriptedService() : ServiceBase("TestService", "Test") {}

    void ServiceAfterInstall() override { writeDescription("Beschreibung"); }
    void ServiceStart(bool&) override {
        steps.push_back("start");
        if (onStart) onStart(*this);
    }
    void ServiceStop(bool& stopped) override {
        steps.push_back("stop");
        if (onStop) onStop(*this, stopped);
    }

    std::function<void(ScriptedService&)> onStart;
    std::function<void(ScriptedService&, bool&)> onStop;
    std::vector<std::string> steps;
};

// The control thread inherits the blocked stop signals, so a signal sent from
// a handler reaches the frame's queue, as one from outside would.
void sendStop() { kill(getpid(), SIGTERM); }

// Reduces the reports to state and checkpoint so that a whole sequence is compared in one
// expectation.
std::vector<std::pair<ServiceState, uint32_t>> statesAndCheckPoints(const RecordingManager& m) {
    std::vector<std::pair<ServiceState, uint32_t>> out;
    for (const auto& status : m.reports) out.emplace_back(status.state, status.checkPoint);
    return out;
}

using S = ServiceState;

TEST(ServiceFrame, StopRequestDuringStartIsKeptForAfterTheStart) {
    RecordingManager manager;
    ScriptedService service;
    service.onStart = [](ScriptedService& s) {
        sendStop();
        s.msgdelay(20);
        s.reportProgress();
    };
    EXPECT_EQ(service.run(manager), 0);
    EXPECT_EQ(service.steps, (std::vector<std::string>{"start", "stop"}));
    // The start reports checkpoint 1, reportProgress raises it to 2, then running follows; only
    // after that does the queued stop run the stop handler, which reports stopPending 1 and then
    // stopped.
    decltype(statesAndCheckPoints(manager)) expected{{S::startPending, 1},
                                                     {S::startPending, 2},
                                                     {S::running, 0},
                                                     {S::stopPending, 1},
                                                     {S::stopped, 0}};
    EXPECT_EQ(statesAndCheckPoints(manager), expected);
    // The final report carries this process's pid.
    EXPECT_EQ(manager.reports.back().pid, getpid());
}

TEST(ServiceFrame, SecondStopRequestDuringStopIsHandledAndStopProgresses) {
    RecordingManager manager;
    ScriptedService service;
    service.onStart = [](ScriptedService&) { sendStop(); };
    service.onStop = [](ScriptedService& s, bool&) {
        sendStop();
        // The test expects msgdelay to return true when a second stop request was sent during the
        // stop handler, and the stop still goes on to stopped.
        EXPECT_TRUE(s.msgdelay(10));
        s.reportProgress(50);
    };
    EXPECT_EQ(service.run(manager), 0);
    decltype(statesAndCheckPoints(manager)) expected{{S::startPending, 1},
                                                     {S::running, 0},
                                                     {S::stopPending, 1},
                                                     {S::stopPending, 2},
                                                     {S::stopped, 0}};
    EXPECT_EQ(statesAndCheckPoints(manager), expected);
    // reportProgress(50) sets the wait hint of the stopPending report with checkpoint 2.
    EXPECT_EQ(manager.reports[3].waitHint, 50u);
}

TEST(ServiceFrame, StartThatEndsTheServiceSkipsTheStopHandler) {
    struct Case {
        const char* name;
        std::function<void(ScriptedService&)> onStart;
    } cases[] = {
        {"terminate requested", [](ScriptedService& s) { s.requestTerminate(); }},
        {"terminate with a stop request queued",
         [](ScriptedService& s) {
             sendStop();
             s.msgdelay(5);
             s.requestTerminate();
         }},
        {"start handler fails", [](ScriptedService&) { throw std::runtime_error("log"); }},
    };
    // In each case the start ends the service: run returns 1, the stop handler never runs and
    // running is never reported, even with a stop request already queued.
    for (auto& c : cases) {
        RecordingManager manager;
        ScriptedService service;
        service.onStart = c.onStart;
        EXPECT_EQ(service.run(manager), 1) << c.name;
        EXPECT_EQ(service.steps, std::vector<std::string>{"start"}) << c.name;
        ASSERT_FALSE(manager.reports.empty());
        EXPECT_EQ(manager.reports.back().state, S::stopped) << c.name;
        for (const auto& status : manager.reports) EXPECT_NE(status.state, S::running) << c.name;
    }
}

TEST(ServiceFrame, StopHandlerThatKeepsTheServiceRunningWaitsForTheNextRequest) {
    RecordingManager manager;
    ScriptedService service;
    service.onStart = [](ScriptedService&) { sendStop(); };
    int stops = 0;
    // Setting stopped to false makes the frame report running again and wait for the next request,
    // and the second call to the stop handler ends the service.
    service.onStop = [&stops](ScriptedService&, bool& stopped) {
        if (++stops == 1) {
            stopped = false;
            sendStop();
        }
    };
    EXPECT_EQ(service.run(manager), 0);
    EXPECT_EQ(stops, 2);
    // After startPending, running and stopPending, the fourth report is running again.
    EXPECT_EQ(manager.reports[3].state, S::running);
}

TEST(ServiceFrame, MsgdelayWaitsAtLeastTheGivenTime) {
    RecordingManager manager;
    ScriptedService service;
    std::chrono::milliseconds waited{};
    service.onStart = [&waited](ScriptedService& s) {
        auto start = std::chrono::steady_clock::now();
        // msgdelay(30) must not return early, and requestTerminate then ends run without a stop
        // signal.
        s.msgdelay(30);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        s.requestTerminate();
    };
    service.run(manager);
    EXPECT_GE(waited.count(), 30);
}

TEST(ServiceFrame, InstallRegistersTheProgramWithTheDescriptionOfTheAfterInstallHandler) {
    RecordingManager manager;
    ScriptedService service;
    // Name and display name come from the ServiceBase constructor, not from the empty fields
    // passed here.
    service.install(manager, {"", "", "", "/opt/x/prog", "/opt/x"});
    // install registers twice, and the second registration carries the description written in
    // ServiceAfterInstall.
    ASSERT_EQ(manager.registrations.size(), 2u);
    const auto& last = manager.registrations.back();
    EXPECT_EQ(last.name, "TestService");
    EXPECT_EQ(last.displayName, "Test");
    EXPECT_EQ(last.description, "Beschreibung");
    EXPECT_EQ(last.programFile, "/opt/x/prog");
}

}  // namespace
}  // namespace skr
