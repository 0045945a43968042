/*
 * Tests TenantTable, whose tenant entries, count and IniFile configuration are reached only
 * through the Locked handle from lock(). The tests cover busycount, writeinifile saving a range of
 * tenants, other threads seeing a change only as a whole, and beginChange and undoChange restoring
 * entries, count and file text after a failed save. The last test checks that a released or
 * moved-from handle refuses access.
 */
#include "service/tenanttable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

class TenantTableTest : public TempDirTest {
  protected:
    std::string configFile() const { return file("skribolantiumserver.ini"); }

    // Opens the configuration and gives it tenants with the given statuses.
    TenantTable::Locked makeTenants(const std::vector<int32_t>& statuses) {
        // Returning the handle passes the lock to the caller. When makeTenants is used as a plain
        // statement, the temporary drops the lock at the end of that statement, so busycount can
        // lock again.
        TenantTable::Locked table = tenants.lock();
        table.open(configFile());
        table.setDatensaetze(static_cast<int32_t>(statuses.size()));
        for (int32_t n = 1; n <= table.datensaetze(); ++n) {
            table.Mandanten()[n] = TMandant{n, statuses[n - 1], "Kanzlei " + std::to_string(n),
                                            "pw", "PC" + std::to_string(n)};
        }
        return table;
    }
    IniFile savedFile() const { return IniFile(configFile()); }

    TenantTable tenants;
};

TEST_F(TenantTableTest, BusycountCountsStatusTwoAndThreeOfValidTenants) {
    makeTenants({0, 1, 2, 3, 4, 3, -2});
    // Statuses 2, 3 and 3 count, while 0, 1, 4 and -2 do not. With the count at 3 only the 2 is
    // left.
    EXPECT_EQ(tenants.busycount(), 3);
    tenants.lock().setDatensaetze(3);  // entries above the count are no tenants
    EXPECT_EQ(tenants.busycount(), 1);
    // A negative count leaves no valid tenant, so nothing is counted.
    tenants.lock().setDatensaetze(-1);
    EXPECT_EQ(tenants.busycount(), 0);
}

TEST_F(TenantTableTest, WriteinifileWritesTheRangeTheCountsAndSaves) {
    // Anzahl records all five tenants although only 2 to 4 get sections. Sicherungen/Modus is 1
    // when the file had none.
    makeTenants({1, 0, 3, 1, 2}).writeinifile(2, 4);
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

TEST_F(TenantTableTest, WriteinifileWithTheLargerNumberFirstWritesOnlyTheCountsAndTheModeRead) {
    writeBytes(configFile(), "[Sicherungen]\r\nModus=6\r\n");
    // With 5 before 2 the range is empty, so only the count and the mode read from the file are
    // written. The existing section keeps its place before Anzahl.
    makeTenants({1, 1, 1, 1, 1}).writeinifile(5, 2);
    IniFile saved = savedFile();
    EXPECT_EQ(saved.sectionNames(), (std::vector<std::string>{"Sicherungen", "Anzahl"}));
    EXPECT_EQ(saved.readInteger("Sicherungen", "Modus", -1), 6);
}

// Two threads each rename tenants 1 and 3 together and save; whoever holds a handle sees
// both names, in memory and in the configuration, from one change.
TEST_F(TenantTableTest, ChangesThroughHandlesAreSeenWholeByOtherThreads) {
    {
        TenantTable::Locked table = makeTenants({1, 1, 1});
        table.Mandanten()[1].bezeichnung = "Anfang";
        table.Mandanten()[3].bezeichnung = "Anfang";
        table.writeinifile(1, 3);
    }
    std::vector<std::string> torn;
    // Each pass checks that both names agree in memory and in the saved file, then sets both and
    // saves under the same handle. A torn view would need the other thread to get in between.
    auto rename = [&](const std::string& who) {
        for (int i = 0; i < 150; ++i) {
            TenantTable::Locked table = tenants.lock();
            const TMandanten& seen = std::as_const(table).Mandanten();
            const IniFile& ini = table.IniFile1();
            const std::string name = seen[1].bezeichnung;
            if (seen[3].bezeichnung != name || ini.readString("1", "Bezeichnung", "") != name ||
                ini.readString("3", "Bezeichnung", "") != name)
                torn.push_back(who + " saw " + name + " beside " + seen[3].bezeichnung);
            const std::string next = who + std::to_string(i);
            table.Mandanten()[1].bezeichnung = next;
            table.Mandanten()[3].bezeichnung = next;
            table.writeinifile(1, 3);
        }
    };
    std::thread a(rename, "A");
    std::thread b(rename, "B");
    a.join();
    b.join();
    // torn is appended to only while the lock is held, so the two threads never push at once.
    EXPECT_EQ(torn, std::vector<std::string>{});
    IniFile saved = savedFile();
    EXPECT_EQ(saved.readString("1", "Bezeichnung", ""), saved.readString("3", "Bezeichnung", ""));
}

TEST_F(TenantTableTest, AFailedSaveTakesBackEntriesCountAndConfigurationTogether) {
    // The configuration lives in a folder that is removed below, which makes the save fail.
    fs::create_directory(dir / "program");
    TenantTable::Locked table = tenants.lock();
    table.open(file("program/skribolantiumserver.ini"));
    table.setDatensaetze(2);
    table.Mandanten()[1] = {1, 1, "Kanzlei", "geheim", ""};
    table.Mandanten()[2] = {2, 0, "unbenutzt", "", ""};
    table.writeinifile(1, 2);
    const std::string savedText = table.IniFile1().text();

    table.beginChange();
    table.setDatensaetze(3);
    table.Mandanten()[3] = {3, 0, "unbenutzt", "", ""};
    table.Mandanten()[1].bezeichnung = "Neu";
    fs::remove_all(dir / "program");
    EXPECT_THROW(table.writeinifile(1, 3), std::system_error);
    table.undoChange();

    EXPECT_EQ(table.datensaetze(), 2);
    EXPECT_EQ(table.Mandanten().size(), 20u * 3);
    EXPECT_EQ(table.Mandanten()[1].bezeichnung, "Kanzlei");
    // Slot 3 is blank again: the entry set after beginChange is gone along with the count.
    EXPECT_EQ(table.Mandanten()[3].bezeichnung, "");
    EXPECT_EQ(table.IniFile1().text(), savedText);
}

TEST_F(TenantTableTest, HandlesWithoutTheConfigurationOrTheLockReachNothing) {
    TenantTable::Locked first = makeTenants({1});
    // release drops the configuration but keeps the lock, and the move then carries the lock and
    // the count over to moved.
    first.release();
    TenantTable::Locked moved = std::move(first);
    EXPECT_FALSE(moved.loaded());
    EXPECT_THROW(moved.IniFile1(), std::logic_error);
    // The moved-from handle holds no lock any more.
    EXPECT_THROW(first.datensaetze(), std::logic_error);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.datensaetze(), 1);
}

}  // namespace
