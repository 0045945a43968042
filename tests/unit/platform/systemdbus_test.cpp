// The systemd manager's control side against a mock of systemd's D-Bus interface
// (python3-dbusmock's systemd template) on a private bus: the calls, their
// arguments and how the answers and failures are read are the real ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/service/systemdmanager.h"

namespace skr {
namespace {

// Object path of the mock unit whose properties setActiveState changes.
const std::string unitPath = "/org/freedesktop/systemd1/unit/SkribolantiumService_service";

// Runs a Python snippet with `bus`, the private bus, and `mock`, the mock's
// control interface on the manager object.
void mockCall(const std::string& code) {
    // The bus address reaches Python as sys.argv[1], and obj gets objects of the mocked systemd
    // service on that bus.
    std::string script =
        "import dbus, sys\n"
        "bus = dbus.bus.BusConnection(sys.argv[1])\n"
        "def obj(path): return bus.get_object('org.freedesktop.systemd1', path)\n"
        "mock = dbus.Interface(obj('/org/freedesktop/systemd1'), 'org.freedesktop.DBus.Mock')\n" +
        code + "\n";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/python3", "python3", "-c", script.c_str(),
              getenv("DBUS_SYSTEM_BUS_ADDRESS"), static_cast<char*>(nullptr));
        // Exit code 127 marks a failed exec, which the assertion below reports like any failing
        // script.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Any Python exception gives a nonzero exit; being an ASSERT in a helper, it ends only
    // mockCall and not the calling test.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << code;
}

class SystemdBusTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The private daemon uses the session configuration, forks itself and prints its address
        // and pid, so pclose only ends the reading.
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_NE(daemon, nullptr);
        char address[512] = {};
        long pid = 0;
        ASSERT_EQ(fscanf(daemon, "%511s %ld", address, &pid), 2);
        pclose(daemon);
        busPid = static_cast<pid_t>(pid);
        previousAddress = getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
        // The old address is saved for TearDownTestSuite, and from here on the manager, dbus-send
        // --system and the mock all reach the private bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
        mockPid = fork();
        if (mockPid == 0) {
            // It logs every call on standard output.
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template",
                  "systemd", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The template takes its bus name once it has loaded.
        for (int i = 0; i < 300 && !mockReady(); ++i) usleep(20000);
        ASSERT_TRUE(mockReady());
        // Real systemd loads a unit on request; the template only knows GetUnit.
        mockCall(
            "mock.AddMethod('org.freedesktop.systemd1.Manager', 'LoadUnit', 's', 'o',"
            " 'ret = self.units[args[0]]')");
        // The one unit the tests control; other names stay unknown to the mock.
        mockCall("mock.AddMockUnit('SkribolantiumService.service')");
    }

    static void TearDownTestSuite() {
        // The mock is stopped and reaped before its bus, and a saved address that was empty or
        // unset leaves the variable unset.
        if (mockPid > 0) {
            kill(mockPid, SIGTERM);
            waitpid(mockPid, nullptr, 0);
        }
        if (busPid > 0) kill(busPid, SIGTERM);
        if (previousAddress.empty()) {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress.c_str(), 1);
        }
    }

    static bool mockReady() {
        // --system reaches the bus that DBUS_SYSTEM_BUS_ADDRESS names.
        return std::system(
                   "dbus-send --system --print-reply --dest=org.freedesktop.systemd1 "
                   "/org/freedesktop/systemd1 org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1") ==
               0;
    }

    // Changes the mock unit's ActiveState through the mock's UpdateProperties, the property that
    // query reads.
    static void setActiveState(const std::string& state) {
        mockCall("dbus.Interface(obj('" + unitPath +
                 "'), 'org.freedesktop.DBus.Mock').UpdateProperties("
                 "'org.freedesktop.systemd1.Unit', {'ActiveState': '" +
                 state + "'})");
    }

    // Static members keep the bus and mock for the whole suite, while each test gets its own
    // manager.
    static inline pid_t busPid = -1;
    static inline pid_t mockPid = -1;
    static inline std::string previousAddress;
    SystemdServiceManager manager;
};

TEST_F(SystemdBusTest, StartAndStopChangeTheStateThatQueryReads) {
    // With the mock inactive, query reports stopped, and start and stop must then each succeed and
    // change what query reads.
    setActiveState("inactive");
    EXPECT_EQ(manager.query("SkribolantiumService").state, ServiceState::stopped);
    EXPECT_TRUE(manager.start("SkribolantiumService"));
    EXPECT_EQ(manager.query("SkribolantiumService").state, ServiceState::running);
    EXPECT_TRUE(manager.stop("SkribolantiumService"));
    EXPECT_EQ(manager.query("SkribolantiumService").state, ServiceState::stopped);
}

TEST_F(SystemdBusTest, ActiveStatesMapToServiceStates) {
    struct Case {
        const char* activeState;
        ServiceState state;
        uint32_t waitHint;
    } cases[] = {
        {"active", ServiceState::running, 0},
        {"reloading", ServiceState::running, 0},
        {"activating", ServiceState::startPending, 1000},
        {"deactivating", ServiceState::stopPending, 1000},
        {"failed", ServiceState::stopped, 0},
    };
    // activating and deactivating give a wait hint of 1000 and the other states 0, with failed
    // counted as stopped.
    for (const auto& c : cases) {
        setActiveState(c.activeState);
        ServiceStatus status = manager.query("SkribolantiumService");
        EXPECT_EQ(status.state, c.state) << c.activeState;
        EXPECT_EQ(status.waitHint, c.waitHint) << c.activeState;
    }
}

TEST_F(SystemdBusTest, UnknownUnitIsNotInstalledAndCannotBeControlled) {
    // A unit the mock doesn't know reads as notInstalled and refuses start and stop.
    EXPECT_EQ(manager.query("Unbekannt").state, ServiceState::notInstalled);
    EXPECT_FALSE(manager.start("Unbekannt"));
    EXPECT_FALSE(manager.stop("Unbekannt"));
}

TEST_F(SystemdBusTest, WithoutABusNothingIsInstalledOrAccepted) {
    // The fixture's manager exists before the address changes, so this passes only if it connects
    // after construction; the old address is put back for later tests.
    std::string address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(manager.query("SkribolantiumService").state, ServiceState::notInstalled);
    EXPECT_FALSE(manager.start("SkribolantiumService"));
    EXPECT_FALSE(manager.stop("SkribolantiumService"));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace
}  // namespace skr
