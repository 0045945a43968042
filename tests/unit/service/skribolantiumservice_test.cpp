/*
 * Tests TSkribolantiumService against a temporary folder. The tests cover notwritable probing
 * folders, HTTP commands being refused once the configuration is released or the job runner is
 * closed, and how the peer address from connects is kept. ServiceModuleTest builds a fresh service
 * on the test's folder for every test.
 */
#include "service/skribolantiumservice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/commands.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

class ServiceModuleTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Building the module per test keeps tenant tables and job state from carrying over
        // between tests.
        module = std::make_unique<TSkribolantiumService>(dir.string());
    }

    std::unique_ptr<TSkribolantiumService> module;
};

TEST_F(ServiceModuleTest, NotwritableTestsWithATemporaryFolder) {
    fs::path root = dir / "root";
    fs::create_directories(root);
    fs::path aFile = dir / "file";
    writeBytes(aFile.string(), "x");
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {"", true},
        {root.string(), false},
        {root.string() + "\\", false},
        {root.string() + "/", false},
        {dir.string() + "\\root", false},
        {(dir / "missing").string(), true},
        {aFile.string(), true},
    };
    // Empty, missing and plain-file paths count as not writable. A folder counts as writable with
    // or without a trailing slash or backslash, and the probe file test.fff never stays behind.
    for (const auto& c : cases) {
        EXPECT_EQ(TSkribolantiumService::notwritable(c.path), c.expected) << c.path;
        EXPECT_FALSE(fs::exists(root / "test.fff")) << c.path;
    }
}

TEST_F(ServiceModuleTest, LeftoverTestFolderFailsOnceAndIsRemoved) {
    fs::create_directories(dir / "test.fff");
    // A leftover test.fff folder makes the probe fail once, and notwritable removes it so the next
    // call succeeds.
    EXPECT_TRUE(TSkribolantiumService::notwritable(dir.string()));
    EXPECT_FALSE(fs::exists(dir / "test.fff"));
    EXPECT_FALSE(TSkribolantiumService::notwritable(dir.string()));
}

// The stop releases the configuration under the table's lock; a command that waited for
// the lock finds none and changes nothing, while the plain status still answers.
TEST_F(ServiceModuleTest, ACommandAfterTheConfigurationIsReleasedAnswersThatTheServiceEnds) {
    {
        TenantTable::Locked table = module->tenants().lock();
        table.open(file("skribolantiumserver.ini"));
        // release gives up the loaded configuration while the handle still holds the lock.
        table.release();
    }
    HttpRequest request;
    request.path = "/neuereintrag";
    const HttpResponse refused = IdHTTPServer1CommandGet(*module, request);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Der Service wird beendet");
    EXPECT_EQ(module->tenants().lock().datensaetze(), 1);
    request.path = "/";
    // The plain status path still answers Status=0 with no configuration loaded.
    EXPECT_EQ(IdHTTPServer1CommandGet(*module, request).body, "Status=0");
}

// Once the stop began, a command that would start a job fails before it changes anything:
// no tenant turns busy, none is removed, the file stays as saved and no job runs.
TEST_F(ServiceModuleTest, JobCommandsAfterTheStopBeganAreRefusedAndChangeNothing) {
    fs::create_directories(dir / "daten/Sk00003");
    writeBytes(file("daten/Sk00003/Skribolantium.ABS"), "three");
    writeBytes(file("skribolantiumserver.ini"),
               "[Anzahl]\r\nDatens\xE4tze=3\r\n[1]\r\nStatus=1\r\nBezeichnung=Eins\r\n"
               "[2]\r\nStatus=1\r\nBezeichnung=Zwei\r\n[3]\r\nStatus=4\r\n");
    // Tenant 3 has status 4 and a data file, whose content is checked at the end to show that no
    // command touched it.
    module->tenants().lock().open(file("skribolantiumserver.ini"));
    ServiceSettings settings;
    settings.Skdatenlokalvz = file("daten");
    settings.Skbackuplokalvz = file("daten");
    settings.isovz = file("daten");
    module->setSettings(settings);
    module->startJobs();
    // Closing the runner makes every job command after this point fail before it changes anything.
    module->jobs().runner().close();

    const auto ask = [&](const std::string& target) {
        HttpRequest request;
        // The target is split at the first ? into path and query, the form IdHTTPServer1CommandGet
        // receives.
        request.path = target.substr(0, target.find('?'));
        request.hasQuery = target.find('?') != std::string::npos;
        if (request.hasQuery) request.query = target.substr(target.find('?') + 1);
        return IdHTTPServer1CommandGet(*module, request);
    };
    const std::string before = ask("/global").body;
    const std::string saved = readBytes(file("skribolantiumserver.ini"));
    // Each command is compared with the /global reply and the file text taken before the loop, so
    // a change by any single command shows up.
    for (const char* target :
         {"/kopieren?quelle=1@ziel=2@user=PC1", "/verschieben?quelle=1@ziel=2@user=PC1",
          "/dateienloeschen?quelle=1@user=PC1", "/letztenloeschen",
          "/autobackup?nr=1@newstatus=1@user=PC1", "/anforderung:cdbackup?nr=1"}) {
        SCOPED_TRACE(target);
        const HttpResponse refused = ask(target);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.body, "Der Service wird beendet");
        EXPECT_EQ(ask("/global").body, before);
        EXPECT_EQ(readBytes(file("skribolantiumserver.ini")), saved);
    }
    EXPECT_EQ(module->jobs().runner().pending(), 0u);
    EXPECT_EQ(readBytes(file("daten/Sk00003/Skribolantium.ABS")), "three");
}

TEST_F(ServiceModuleTest, ConnectKeepsTheLatestNonEmptyPeer) {
    // An empty peer leaves the previous address in place, and IPv6 text is kept as given.
    module->IdHTTPServer1Connect("192.0.2.7");
    module->IdHTTPServer1Connect("");
    EXPECT_EQ(module->gegenstelle(), "192.0.2.7");
    module->IdHTTPServer1Connect("::1");
    EXPECT_EQ(module->gegenstelle(), "::1");
}

}  // namespace
