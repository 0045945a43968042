#include "service/skribolantiumservice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

class ServiceModuleTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        module = std::make_unique<TSkribolantiumService>(dir.string());
    }

    // A module with `count` tenants whose statuses are given, and its file.
    void makeTenants(const std::vector<int32_t>& statuses) {
        module->IniFile1 = std::make_unique<IniFile>((dir / "skribolantiumserver.ini").string());
        module->datensaetze = static_cast<int32_t>(statuses.size());
        module->Mandanten.resizeFor(module->datensaetze);
        for (int32_t n = 1; n <= module->datensaetze; ++n) {
            module->Mandanten[n] = TMandant{n, statuses[n - 1], "Kanzlei " + std::to_string(n),
                                            "pw", "PC" + std::to_string(n)};
        }
    }
    IniFile savedFile() { return IniFile((dir / "skribolantiumserver.ini").string()); }

    std::unique_ptr<TSkribolantiumService> module;
};

TEST_F(ServiceModuleTest, BusycountCountsStatusTwoAndThreeOfValidTenants) {
    makeTenants({0, 1, 2, 3, 4, 3, -2});
    EXPECT_EQ(module->busycount(), 3);
    module->datensaetze = 3;  // entries above the count are no tenants
    EXPECT_EQ(module->busycount(), 1);
    module->datensaetze = -1;
    EXPECT_EQ(module->busycount(), 0);
}

TEST_F(ServiceModuleTest, WriteinifileWritesTheRangeTheCountsAndSaves) {
    makeTenants({1, 0, 3, 1, 2});
    {
        std::lock_guard lock(module->mandantenMutex);
        module->writeinifile(2, 4);
    }
    IniFile saved = savedFile();
    EXPECT_EQ(saved.readInteger("Anzahl", "Datensätze", -1), 5);
    EXPECT_EQ(saved.readInteger("Sicherungen", "Modus", -1), 1);
    EXPECT_EQ(saved.sectionNames(),
              (std::vector<std::string>{"Anzahl", "Sicherungen", "2", "3", "4"}));
    EXPECT_EQ(saved.keyNames("3"),
              (std::vector<std::string>{"Nummer", "Status", "Bezeichnung", "PW", "User"}));
    EXPECT_EQ(saved.readInteger("3", "Status", -1), 3);
    EXPECT_EQ(saved.readString("4", "User", ""), "PC4");
}

TEST_F(ServiceModuleTest, WriteinifileWithTheLargerNumberFirstWritesOnlyTheCounts) {
    makeTenants({1, 1, 1, 1, 1});
    ServiceSettings settings;
    settings.sicherungen = 6;
    module->setSettings(settings);
    {
        std::lock_guard lock(module->mandantenMutex);
        module->writeinifile(5, 2);
    }
    IniFile saved = savedFile();
    EXPECT_EQ(saved.sectionNames(), (std::vector<std::string>{"Anzahl", "Sicherungen"}));
    EXPECT_EQ(saved.readInteger("Sicherungen", "Modus", -1), 6);
}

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
    for (const auto& c : cases) {
        EXPECT_EQ(TSkribolantiumService::notwritable(c.path), c.expected) << c.path;
        EXPECT_FALSE(fs::exists(root / "test.fff")) << c.path;
    }
}

TEST_F(ServiceModuleTest, LeftoverTestFolderFailsOnceAndIsRemoved) {
    fs::create_directories(dir / "test.fff");
    EXPECT_TRUE(TSkribolantiumService::notwritable(dir.string()));
    EXPECT_FALSE(fs::exists(dir / "test.fff"));
    EXPECT_FALSE(TSkribolantiumService::notwritable(dir.string()));
}

TEST_F(ServiceModuleTest, ConnectKeepsTheLatestNonEmptyPeer) {
    module->IdHTTPServer1Connect("192.0.2.7");
    module->IdHTTPServer1Connect("");
    EXPECT_EQ(module->gegenstelle(), "192.0.2.7");
    module->IdHTTPServer1Connect("::1");
    EXPECT_EQ(module->gegenstelle(), "::1");
}

}  // namespace
