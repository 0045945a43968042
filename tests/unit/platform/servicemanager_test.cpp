#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/service/builtinmanager.h"
#include "platform/service/servicefiles.h"
#include "platform/service/systemdmanager.h"
#include "tests/support/tempdir.h"

namespace skr {
namespace {

namespace fs = std::filesystem;

TEST(ServiceStatusText, RoundTripsAndRejectsIncompleteText) {
    ServiceStatus status{ServiceState::stopPending, 7, 2000, 4242};
    EXPECT_EQ(parseStatus(formatStatus(status)), status);
    for (const char* broken :
         {"", "State=4\nCheckPoint=0\nWaitHint=0\n", "State=9\nCheckPoint=0\nWaitHint=0\nPid=1\n",
          "State=4\nCheckPoint=x\nWaitHint=0\nPid=1\n"}) {
        EXPECT_FALSE(parseStatus(broken)) << broken;
    }
}

class BuiltinManagerTest : public TempDirTest {
  protected:
    void installProgram(const std::string& programFile) {
        manager->install({"TestService", "Test", "Beschreibung", programFile, dir.string()});
    }
    std::string ownProgram() { return fs::read_symlink("/proc/self/exe").string(); }

    void SetUp() override {
        TempDirTest::SetUp();
        manager = std::make_unique<BuiltinServiceManager>(dir.string());
    }

    std::unique_ptr<BuiltinServiceManager> manager;
};

TEST_F(BuiltinManagerTest, NotInstalledUntilRegisteredAndAgainAfterUninstall) {
    EXPECT_EQ(manager->query("TestService").state, ServiceState::notInstalled);
    EXPECT_FALSE(manager->start("TestService"));
    installProgram("/nonexistent/program");
    auto registration = readTextFile(manager->registrationFile("TestService"));
    ASSERT_TRUE(registration);
    EXPECT_NE(registration->find("Description=Beschreibung\n"), std::string::npos);
    EXPECT_EQ(manager->query("TestService").state, ServiceState::stopped);
    manager->uninstall("TestService");
    EXPECT_FALSE(fs::exists(manager->registrationFile("TestService")));
    EXPECT_EQ(manager->query("TestService").state, ServiceState::notInstalled);
}

TEST_F(BuiltinManagerTest, StatusOfALiveServiceIsReadBack) {
    installProgram(ownProgram());
    ServiceStatus status{ServiceState::startPending, 3, 1500, getpid()};
    manager->report("TestService", status);
    EXPECT_EQ(manager->query("TestService"), status);
}

// A status left by a crash must not make another process look like the service.
TEST_F(BuiltinManagerTest, StaleStatusReadsAsStoppedAndIsNotSignalled) {
    installProgram("/some/other/program");
    manager->report("TestService", {ServiceState::running, 0, 0, getpid()});
    EXPECT_EQ(manager->query("TestService").state, ServiceState::stopped);
    EXPECT_FALSE(manager->stop("TestService"));

    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    installProgram(ownProgram());
    manager->report("TestService", {ServiceState::running, 0, 0, gone});
    EXPECT_EQ(manager->query("TestService").state, ServiceState::stopped);
}

TEST_F(BuiltinManagerTest, StartRefusedWhileNotStopped) {
    installProgram(ownProgram());
    manager->report("TestService", {ServiceState::running, 0, 0, getpid()});
    EXPECT_FALSE(manager->start("TestService"));
}

TEST(SystemdUnit, NotifyUnitStartsTheProgramInItsFolder) {
    std::string unit = systemdUnitText({"SkribolantiumService", "MPX40 Service",
                                        "Der Service verwaltet 100% \"Daten\"",
                                        "/opt/Skr Service/skribolantium-srvc", "/opt/Skr Service"});
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nDescription=Der Service verwaltet 100%% \"Daten\"\n"),
              std::string::npos);
    EXPECT_NE(unit.find("\nExecStart=\"/opt/Skr Service/skribolantium-srvc\"\n"),
              std::string::npos);
    EXPECT_NE(unit.find("\nWorkingDirectory=/opt/Skr Service\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_EQ(systemdUnitPath("SkribolantiumService"),
              "/etc/systemd/system/SkribolantiumService.service");
}

TEST(SystemdUnit, NotifyTextPerState) {
    struct Case {
        ServiceStatus status;
        std::string text;
    } cases[] = {
        {{ServiceState::startPending, 2, 1000, 1}, "STATUS=Start 2\nEXTEND_TIMEOUT_USEC=1000000"},
        {{ServiceState::running, 0, 0, 1}, "READY=1\nSTATUS=Running"},
        {{ServiceState::stopPending, 5, 50, 1},
         "STOPPING=1\nSTATUS=Stop 5\nEXTEND_TIMEOUT_USEC=50000"},
        {{ServiceState::stopped, 0, 0, 1}, "STATUS=Stopped"},
    };
    for (const auto& c : cases) EXPECT_EQ(systemdNotifyText(c.status), c.text);
}

}  // namespace
}  // namespace skr
