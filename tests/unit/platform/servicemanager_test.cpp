/*
 * Checks the managers below the service frame: the text form of a status, the builtin manager that
 * keeps registrations and statuses as files in a folder, and the texts of a systemd unit, drop-in
 * and notify message. The builtin tests report a status with this process's pid and start time so
 * the manager sees a live service. They then change the start time, or let a child process end, to
 * see the status fall back to stopped.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/service/builtinmanager.h"
#include "platform/service/processidentity.h"
#include "platform/service/servicefiles.h"
#include "platform/service/systemdmanager.h"
#include "tests/support/tempdir.h"

namespace skr {
namespace {

namespace fs = std::filesystem;

TEST(ServiceStatusText, RoundTripsAndRejectsIncompleteText) {
    // Fields in order: state, checkpoint, wait hint, pid and process start time, where the large
    // start time checks a value beyond 32 bits.
    ServiceStatus status{ServiceState::stopPending, 7, 2000, 4242, 123456789012};
    EXPECT_EQ(parseStatus(formatStatus(status)), status);
    // An empty text, a missing Pid line, a State value the parser doesn't accept and a non-numeric
    // CheckPoint are each refused.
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
    // Uses this process's pid and start time, so the manager treats the status as that of a
    // running service.
    ServiceStatus ownStatus(ServiceState state) {
        return {state, 0, 0, getpid(), processStartTime(getpid()).value()};
    }

    void SetUp() override {
        TempDirTest::SetUp();
        manager = std::make_unique<BuiltinServiceManager>(dir.string());
    }

    std::unique_ptr<BuiltinServiceManager> manager;
};

// query reports notInstalled until install writes the registration file, and again once uninstall
// removes it.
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
    installProgram("/opt/x/program");
    ServiceStatus status = ownStatus(ServiceState::startPending);
    status.checkPoint = 3;
    manager->report("TestService", status);
    EXPECT_EQ(manager->query("TestService"), status);
    // start refuses because the reported state is not stopped.
    EXPECT_FALSE(manager->start("TestService"));  // not stopped
}

// A status left by a crash must not make another process look like the service.
TEST_F(BuiltinManagerTest, StatusOfAProcessThatEndedReadsAsStoppedAndIsNotSignalled) {
    installProgram("/opt/x/program");
    ServiceStatus reused = ownStatus(ServiceState::running);
    reused.startTime += 1;  // the pid was given to a later process
    manager->report("TestService", reused);
    // The pid is alive but its start time differs, so the status reads as stopped and stop sends
    // no signal.
    EXPECT_EQ(manager->query("TestService").state, ServiceState::stopped);
    EXPECT_FALSE(manager->stop("TestService"));

    // The pipe keeps the child alive: it blocks in read until the write end is closed, then exits
    // with the read count 0.
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t ended = fork();
    if (ended == 0) {
        char byte;
        close(release[1]);
        _exit(static_cast<int>(read(release[0], &byte, 1)));
    }
    close(release[0]);
    // While the child lives, its real pid and start time make the status read back unchanged.
    ServiceStatus unreaped{ServiceState::running, 0, 0, ended, processStartTime(ended).value()};
    manager->report("TestService", unreaped);
    EXPECT_EQ(manager->query("TestService"), unreaped);
    close(release[1]);
    while (processStartTime(ended)) usleep(1000);  // until only the zombie is left
    // A child that has ended but is not yet reaped has no start time, so the status reads as
    // stopped.
    EXPECT_EQ(manager->query("TestService").state, ServiceState::stopped);
    // Reaps the child.
    waitpid(ended, nullptr, 0);
}

TEST(SystemdUnit, NotifyUnitStartsTheProgramInItsFolderAsItsOwner) {
    // Percent signs are doubled because systemd expands % specifiers, and a path with a space is
    // quoted in ExecStart and ReadWritePaths. User and Group come from the second argument, and
    // the "-" before the server folder lets the unit start while that folder is missing.
    std::string unit = systemdUnitText(
        {"SkribolantiumService", "Skribolantium Service", "Der Service verwaltet 100% \"Daten\"",
         "/opt/Skr Service/skribolantium-srvc", "/opt/Skr Service"},
        {"skribolantium", "skrgroup"});
    for (const char* line : {
             "Type=notify",
             "Description=Der Service verwaltet 100%% \"Daten\"",
             "ExecStart=\"/opt/Skr Service/skribolantium-srvc\"",
             "WorkingDirectory=/opt/Skr Service",
             "User=skribolantium",
             "Group=skrgroup",
             "LimitNOFILE=65536",
             "ProtectSystem=strict",
             "ReadWritePaths=\"/opt/Skr Service\" \"-/srv/SkribolantiumServer\"",
             "WantedBy=multi-user.target",
             // Back after a crash, but a start that keeps failing is given up.
             "Restart=on-failure",
             "RestartPreventExitStatus=6",
             "StartLimitBurst=5",
             "TimeoutStopSec=30",
         }) {
        // Each line is searched with a newline on both sides, so only a whole line matches.
        EXPECT_NE(unit.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(systemdUnitPath("SkribolantiumService"),
              "/etc/systemd/system/SkribolantiumService.service");
}

TEST(SystemdUnit, DropInAllowsWritingTheNamedRootsEvenBeforeTheyExist) {
    // Empty entries are dropped, and each folder gets its own quoted line with "-" and % doubled.
    EXPECT_EQ(systemdWritableFoldersText({"/data/a b", "", "/x/100%"}),
              "[Service]\nReadWritePaths=\"-/data/a b\"\nReadWritePaths=\"-/x/100%%\"\n");
    EXPECT_EQ(systemdDropInPath("S"), "/etc/systemd/system/S.service.d/folders.conf");
}

TEST_F(BuiltinManagerTest, TheServiceAccountIsTheProgramFolderOwner) {
    // The temporary folder was made by this process, so its owner is the effective user and group,
    // and a missing folder throws.
    ServiceAccount account = folderOwner(dir.string());
    EXPECT_EQ(account.user, getpwuid(geteuid())->pw_name);
    EXPECT_EQ(account.group, getgrgid(getegid())->gr_name);
    EXPECT_THROW(folderOwner((dir / "missing").string()), std::runtime_error);
}

TEST(SystemdUnit, NotifyTextPerState) {
    // The wait hint in milliseconds becomes EXTEND_TIMEOUT_USEC in microseconds, so 1000 gives
    // 1000000 and 50 gives 50000. Running adds READY=1, stop pending adds STOPPING=1, and stopped
    // sends only its status.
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
