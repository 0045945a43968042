/*
 * Runs job codes end to end through the service module on a temporary folder tree. SetUp creates a
 * data file and a subfolder for tenant 2 and points the settings at the data and backup roots. It
 * also sets a port with no listener, so completion notices fail at once, and gives tenant 2 a name
 * in a table of count 5. dispatchjob starts the module's job pool on first use and then hands it a
 * code and two numbers. The jobs run on other threads, so each test polls files or the log with
 * eventually. TearDown destroys the module, which waits for its jobs.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "service/jobs/dispatch.h"
#include "service/skribolantiumservice.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// A port on which nothing listens, so notices fail at once.
int32_t closedport() {
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads. Closing
    // the socket leaves that port with no listener.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Polls every 10 ms up to 1000 times, about 10 s, and then checks a last time after the final
// sleep.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::size_t threadcount() {
    const fs::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

// A missing folder gives an empty list instead of throwing.
std::vector<std::string> filesin(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != ".skrtmp")  // the root's temporary folder
                names.push_back(entry.path().filename().string());
    return names;
}

class JobsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "daten/Sk00002/sub");
        fs::create_directories(dir / "backup");
        writeBytes(file("daten/Sk00002/Skribolantium.ABS"), "tenant two");
        writeBytes(file("daten/Sk00002/sub/notes.txt"), "notes");
        module = std::make_unique<TSkribolantiumService>(file("program"));
        ServiceSettings settings;
        settings.Skdatenlokalvz = file("daten");
        settings.Skbackuplokalvz = file("backup");
        settings.httpPort1 = closedport();
        module->setSettings(settings);
        // The table is changed through a locked handle, which is released at the end of SetUp. A
        // count of 5 gives a table with room for tenant 2.
        TenantTable::Locked table = module->tenants().lock();
        table.setDatensaetze(5);
        table.Mandanten()[2].bezeichnung = "Praxis: Nord";
        // TearDown restores this working directory before the temporary tree is removed.
        previous = fs::current_path();
    }
    void TearDown() override {
        // The module waits for its jobs, so none writes into the folder once it is gone.
        module.reset();
        // After the module is destroyed, only the test's own thread may remain.
        EXPECT_EQ(threadcount(), 1u);
        fs::current_path(previous);
        TempDirTest::TearDown();
    }
    std::string log() { return readBytes(file("program/skribolantium_srvc.log")); }

    // Starting the jobs lazily lets a test change settings first, as the image test does with its
    // image folder.
    void dispatchjob(int32_t code, int32_t a, int32_t c) {
        if (!started) module->startJobs();
        started = true;
        module->jobs().dispatchjob(code, a, c);
    }

    std::unique_ptr<TSkribolantiumService> module;
    bool started = false;
    fs::path previous;
};

TEST_F(JobsTest, MoveCodeMovesTheTenantsFiles) {
    // Code jobMove with 2 and 5 moves the files into Sk00005. The emptied subfolder of Sk00002 is
    // left in place.
    dispatchjob(jobMove, 2, 5);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "daten/Sk00005/sub/notes.txt"); }));
    EXPECT_EQ(readBytes(file("daten/Sk00005/Skribolantium.ABS")), "tenant two");
    EXPECT_FALSE(fs::exists(dir / "daten/Sk00002/Skribolantium.ABS"));
    EXPECT_TRUE(fs::is_directory(dir / "daten/Sk00002/sub"));
}

TEST_F(JobsTest, CopyCodeCopiesTheTenantsFiles) {
    dispatchjob(jobCopy, 2, 12);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "daten/Sk00012/sub/notes.txt"); }));
    EXPECT_EQ(readBytes(file("daten/Sk00012/Skribolantium.ABS")), "tenant two");
    EXPECT_EQ(readBytes(file("daten/Sk00002/Skribolantium.ABS")), "tenant two");
}

TEST_F(JobsTest, DeleteCodeDeletesTheSecondNumbersFolder) {
    fs::create_directories(dir / "daten/Sk00003");
    // jobDelete removes the folder of its second number, 2, and leaves the folder of the first, 3.
    dispatchjob(jobDelete, 3, 2);
    ASSERT_TRUE(eventually([&] { return !fs::exists(dir / "daten/Sk00002"); }));
    EXPECT_TRUE(fs::exists(dir / "daten/Sk00003"));
}

TEST_F(JobsTest, BackupCodeWritesOneArchiveStampedByOneClockReading) {
    dispatchjob(jobBackup, 2, 1);
    // The "Abgeschlossen" log line is the sign that the backup finished.
    ASSERT_TRUE(eventually([&] { return log().find("Abgeschlossen") != std::string::npos; }));
    const std::vector<std::string> archives = filesin(dir / "backup/00002");
    ASSERT_EQ(archives.size(), 1u);
    const std::string& name = archives[0];
    EXPECT_EQ(name.substr(0, 8), "Sk00002_");
    // The colon of "Praxis: Nord" becomes a blank, which gives two blanks in the name part.
    EXPECT_EQ(name.substr(name.size() - 18), "(Praxis  Nord).ZIP");
    // The log line names the same archive without the name part.
    const std::string stamped = name.substr(0, name.find('('));
    EXPECT_NE(log().find("Sichere " + file("daten") + "/Sk00002 in " + file("backup") + "/00002/" +
                         stamped + ".ZIP\r\n"),
              std::string::npos)
        << log();

    int error = 0;
    // Opened read-only with libzip, and zip_discard closes it without writing. The archive holds
    // only the data file, not the subfolder's notes.
    zip_t* archive = zip_open(file("backup/00002/" + name).c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "Skribolantium.ABS");
    zip_discard(archive);
}

TEST_F(JobsTest, BackupOfATenantOutsideTheTableUsesAnEmptyNamePart) {
    // Tenant 999 is beyond the table of count 5, and its data file name is in lower case. An
    // archive is still written, with an empty name part.
    fs::create_directories(dir / "daten/Sk00999");
    writeBytes(file("daten/Sk00999/skribolantium.abs"), "tenant 999");
    dispatchjob(jobBackup, 999, 1);
    ASSERT_TRUE(eventually([&] { return log().find("Abgeschlossen") != std::string::npos; }));
    const std::vector<std::string> archives = filesin(dir / "backup/00999");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].substr(archives[0].size() - 6), "().ZIP");
}

TEST_F(JobsTest, BackupWithoutDataFileEndsWithoutArchive) {
    fs::create_directories(dir / "daten/Sk00004");
    dispatchjob(jobBackup, 4, 1);
    // The log line that names the source folder appears before the job gives up. The extra 200 ms
    // give a late archive time to show up.
    ASSERT_TRUE(eventually([&] { return log().find("/Sk00004 in ") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(filesin(dir / "backup/00004").empty());
    EXPECT_EQ(log().find("Abgeschlossen"), std::string::npos);
}

}  // namespace

// The two image codes differ in their first number and in the code itself. Each produces one
// numbered image of tenant 2's backup folder, and only the second removes an archive.
TEST_F(JobsTest, CdImageCodesStartTheImageJobWhichPrunesOnlyWhenAsked) {
    fs::create_directories(dir / "iso");
    fs::create_directories(dir / "backup/00002");
    ServiceSettings settings = module->settings();
    settings.isovz = file("iso");
    module->setSettings(settings);
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) {
        writeBytes(file(std::string("backup/00002/") + name), name);
    }
    // Rereads the log on each poll and counts every "Abgeschlossen". It is also satisfied only
    // when serverstatus is back to 0, so the job has fully ended.
    const auto jobsDone = [&](std::size_t count) {
        return eventually([&] {
            std::size_t done = 0;
            for (auto at = log().find("Abgeschlossen"); at != std::string::npos;
                 at = log().find("Abgeschlossen", at + 1)) {
                ++done;
            }
            return done == count && module->serverstatus == 0;
        });
    };
    dispatchjob(jobCdRequested, 0, 2);
    ASSERT_TRUE(jobsDone(1)) << log();
    // The first image job leaves all four archives in place.
    EXPECT_EQ(filesin(dir / "backup/00002").size(), 4u);
    dispatchjob(jobCdAfterBackup, 1, 2);
    ASSERT_TRUE(jobsDone(2)) << log();
    // The second job removes one of the four archives.
    EXPECT_EQ(filesin(dir / "backup/00002").size(), 3u);
    auto images = filesin(dir / "iso");
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::string>{"SkArchiv00002_001.iso", "SkArchiv00002_002.iso"}));
}
