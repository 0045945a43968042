#include "service/skribolantiumservice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class ServiceModuleTest : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // A module with `count` tenants whose statuses are given, and its file.
    void makeTenants(const std::vector<int32_t>& statuses) {
        service.IniFile1 = std::make_unique<IniFile>((folder / "skribolantiumserver.ini").string());
        service.datensaetze = static_cast<int32_t>(statuses.size());
        service.Mandanten.resizeFor(service.datensaetze);
        for (int32_t n = 1; n <= service.datensaetze; ++n) {
            service.Mandanten[n] = TMandant{n, statuses[n - 1], "Kanzlei " + std::to_string(n),
                                            "pw", "PC" + std::to_string(n)};
        }
    }
    IniFile savedFile() { return IniFile((folder / "skribolantiumserver.ini").string()); }

    fs::path folder = fs::temp_directory_path() / ("skr-module-" + std::to_string(getpid()));
    TSkribolantiumService service{folder.string()};
};

TEST_F(ServiceModuleTest, BusycountCountsStatusTwoAndThreeOfValidTenants) {
    makeTenants({0, 1, 2, 3, 4, 3, -2});
    EXPECT_EQ(service.busycount(), 3);
    service.datensaetze = 3;  // entries above the count are no tenants
    EXPECT_EQ(service.busycount(), 1);
    service.datensaetze = -1;
    EXPECT_EQ(service.busycount(), 0);
}

TEST_F(ServiceModuleTest, WriteinifileWritesTheRangeTheCountsAndSaves) {
    makeTenants({1, 0, 3, 1, 2});
    {
        std::lock_guard lock(service.mandantenMutex);
        service.writeinifile(2, 4);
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
    service.sicherungen = 6;
    {
        std::lock_guard lock(service.mandantenMutex);
        service.writeinifile(5, 2);
    }
    IniFile saved = savedFile();
    EXPECT_EQ(saved.sectionNames(), (std::vector<std::string>{"Anzahl", "Sicherungen"}));
    EXPECT_EQ(saved.readInteger("Sicherungen", "Modus", -1), 6);
}

TEST_F(ServiceModuleTest, NotwritableTestsWithATemporaryFolder) {
    fs::path root = folder / "root";
    fs::create_directories(root);
    fs::path aFile = folder / "file";
    std::ofstream(aFile) << "x";
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {"", true},
        {root.string(), false},
        {root.string() + "\\", false},
        {root.string() + "/", false},
        {folder.string() + "\\root", false},
        {(folder / "missing").string(), true},
        {aFile.string(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TSkribolantiumService::notwritable(c.path), c.expected) << c.path;
        EXPECT_FALSE(fs::exists(root / "test.fff")) << c.path;
    }
}

TEST_F(ServiceModuleTest, LeftoverTestFolderFailsOnceAndIsRemoved) {
    fs::create_directories(folder / "test.fff");
    EXPECT_TRUE(TSkribolantiumService::notwritable(folder.string()));
    EXPECT_FALSE(fs::exists(folder / "test.fff"));
    EXPECT_FALSE(TSkribolantiumService::notwritable(folder.string()));
}

TEST_F(ServiceModuleTest, ConnectKeepsTheLatestNonEmptyPeer) {
    service.IdHTTPServer1Connect("192.0.2.7");
    service.IdHTTPServer1Connect("");
    EXPECT_EQ(service.gegenstelle(), "192.0.2.7");
    service.IdHTTPServer1Connect("::1");
    EXPECT_EQ(service.gegenstelle(), "::1");
}

}  // namespace
