/*
 * Tests nextisoname, which picks the next numbered image name, and the TBackupaufcdThread job,
 * which builds an ISO image from the backup root into the CD-image root. Each fixture has its own
 * program, backup and iso folders and a TSkribolantiumService whose settings point at the last
 * two. run executes one job synchronously, so its results can be checked straight away. Results
 * are read back through folder listings, the image's root names and the module's CP1252 log with
 * its time stamps removed. Every job must leave serverstatus at serverstatusRunning, whether it
 * builds, fails or finds the status already taken.
 */
#include "service/jobs/cdjob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codepage/codepage.h"
#include "service/skribolantiumservice.h"
#include "tests/support/tempdir.h"
#include "tests/unit/platform/mastering_test_support.h"

namespace {

namespace fs = std::filesystem;

// The name the first numbered image of tenant 7 gets when the CD-image root holds none yet.
const std::string archive1 = "SkArchiv00007_001.iso";

// The module's log ends up in the program folder, which is where logMessages reads it.
class CdJobTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The folders exist before the settings name them; cases that need a missing or wrong root
        // change the settings afterwards.
        for (const char* folder : {"program", "backup", "iso"}) fs::create_directory(dir / folder);
        module = std::make_unique<TSkribolantiumService>(file("program"));
        ServiceSettings settings;
        settings.Skbackuplokalvz = file("backup");
        settings.isovz = file("iso");
        module->setSettings(settings);
        // Reset because the failure test calls TearDown and SetUp again on the same fixture
        // object, and the new module has not started its jobs.
        started = false;
    }

    // Parent folders are created first, so nested names such as "sub/e.zip" work.
    void backup(const std::string& relative, const std::string& content = "zip") {
        fs::create_directories((dir / "backup" / relative).parent_path());
        writeBytes(file("backup/" + relative), content);
    }

    // On the calling thread, with a context of the module's settings as they are at the
    // first run.
    void run(int32_t wpara, int32_t lpara) {
        // startJobs is called at most once per module; the concurrency test calls it itself before
        // its threads and sets started, so the threads never call it.
        if (!started) module->startJobs();
        started = true;
        TBackupaufcdThread(module->jobs().context(), wpara, lpara).Execute();
    }

    // Every entry of a folder below the test folder, hidden ones included, sorted.
    std::vector<std::string> entries(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir / relative)) {
            // The temporary folder itself; a file left in it still shows.
            if (entry.path().filename() == ".skrtmp" && entry.is_directory()) continue;
            // Paths are relative to the listed folder, so nested entries read "sub/e.zip" and the
            // folder itself reads "sub".
            names.push_back(entry.path().lexically_relative(dir / relative).string());
        }
        // Sorting makes the comparisons independent of the order the directory walk returns
        // entries in.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> imageRoot(const std::string& name) const {
        // Files in the image root show upper-cased with a ";1" suffix, folders without one, as the
        // expected lists below show.
        return mastering_test::isoRootNames(mastering_test::readFile(file("iso/" + name)));
    }

    // The log's texts without time stamps; an error block gives its banner and its text.
    std::vector<std::string> logMessages() const {
        std::vector<std::string> messages;
        // The log is written in CP1252; converting it lets texts with "ü" or "ß" compare with the
        // UTF-8 literals of the tests.
        std::string text = cp1252ToUtf8(readBytes(file("program/skribolantium_srvc.log")));
        // Lines are split at CRLF; the step end + 2 jumps past the pair to the start of the next
        // line.
        for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
            end = text.find("\r\n", start);
            std::string line = withoutstamp(text.substr(start, end - start));
            // A line that held nothing but a stamp comes back empty and is dropped.
            if (!line.empty()) messages.push_back(line);
        }
        return messages;
    }

    // "dd.mm.yyyy", then " hh:mm:ss" but at midnight, then " " and the text.
    static std::string withoutstamp(const std::string& line) {
        // In the shape, '9' stands for any digit and every other character must match exactly; a
        // line too short for the shape never matches.
        const auto shaped = [&](std::size_t at, const std::string& shape) {
            if (line.size() < at + shape.size()) return false;
            for (std::size_t i = 0; i < shape.size(); ++i) {
                const char c = line[at + i];
                if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
                    return false;
            }
            return true;
        };
        if (!shaped(0, "99.99.9999")) return line;
        // A line with date and time loses 19 characters plus the blank, so the text starts at
        // index 20; a midnight line with only the date starts at index 11.
        std::size_t at = shaped(10, " 99:99:99") ? 19 : 10;
        return line.size() > at ? line.substr(at + 1) : "";
    }

    std::unique_ptr<TSkribolantiumService> module;
    bool started = false;
};

// The log writes this line before each error text, so the expected lists below put it ahead of
// every error message.
const std::string errorBanner = "******************* Fehler *********************";

// The new number is one past the highest three-digit number among ordinary, non-hidden files
// "<prefix>NNN.iso", matched without regard to case: 001 and 004 give 005 (gaps are not refilled),
// 012 gives 013, and a hidden file, a folder, another tenant, another digit count or an extra
// suffix does not count.
TEST(Nextisoname, CountsOrdinaryFilesOfThePrefixWithoutRegardToCase) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"none yet", {}, {}, "SkArchiv00007_001.iso"},
        {"gap", {"SkArchiv00007_001.iso", "SkArchiv00007_004.iso"}, {}, "SkArchiv00007_005.iso"},
        {"no number", {"SkArchiv00007_abc.iso"}, {}, "SkArchiv00007_001.iso"},
        {"other case", {"skarchiv00007_012.ISO"}, {}, "SkArchiv00007_013.iso"},
        {"hidden and folder",
         {"SkArchiv00007_001.iso", ".SkArchiv00007_008.iso"},
         {"SkArchiv00007_009.iso"},
         "SkArchiv00007_002.iso"},
        {"other tenant and other lengths",
         {"SkArchiv00008_006.iso", "SkArchiv00007_0010.iso", "SkArchiv00007_07.iso",
          "SkArchiv00007_003.iso.tmp"},
         {},
         "SkArchiv00007_001.iso"},
    };
    for (const Case& c : cases) {
        mastering_test::TempTree tree;
        for (const auto& name : c.files) tree.file(name, "");
        for (const auto& name : c.folders) tree.folder(name);
        EXPECT_EQ(nextisoname(tree.path(), "SkArchiv00007_"), tree.path() + "/" + c.expected)
            << c.what;
    }
    // A folder that does not exist raises nothing here; the first number is simply appended to its
    // path.
    EXPECT_EQ(nextisoname("/no/such/folder", "SkArchiv00007_"),
              "/no/such/folder/SkArchiv00007_001.iso");
}

// 998 leads to 999; once 999 exists there is no three-digit number left and nextisoname throws
// instead of returning anything.
TEST(Nextisoname, FailsOnceTheLastNumberIsTaken) {
    mastering_test::TempTree tree;
    tree.file("SkArchiv00007_998.iso", "");
    EXPECT_EQ(nextisoname(tree.path(), "SkArchiv00007_"), tree.path() + "/SkArchiv00007_999.iso");
    tree.file("SkArchiv00007_999.iso", "");
    EXPECT_THROW(nextisoname(tree.path(), "SkArchiv00007_"), std::runtime_error);
}

// Each request builds the next numbered image of tenant 7 only, so tenant 8's file never shows in
// it.
TEST_F(CdJobTest, RequestWithTenantMakesNumberedArchivesAndDeletesNothing) {
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip", "sub/e.zip"}) {
        backup(std::string("00007/") + name);
    }
    backup("00008/other.zip");
    run(0, 7);
    run(0, 7);
    EXPECT_EQ(module->serverstatus, serverstatusRunning);
    EXPECT_EQ(entries("iso"), (std::vector<std::string>{archive1, "SkArchiv00007_002.iso"}));
    EXPECT_EQ(imageRoot(archive1),
              (std::vector<std::string>{"A.ZIP;1", "B.ZIP;1", "C.ZIP;1", "D.ZIP;1", "SUB"}));
    // Six entries: a.zip to d.zip, the folder sub and sub/e.zip, the same as before both runs.
    EXPECT_EQ(entries("backup/00007").size(), 6u);
    std::vector<std::string> once = {"Erstelle ISO-Datei für Mandat 7", "ISO-Datei erstellt",
                                     "Abgeschlossen"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    // Each run logs its start line, the success line and the closing line, in that order.
    EXPECT_EQ(logMessages(), twice);
}

// With tenant 0 the image holds the whole backup root, with the tenant folders at its top, and the
// second run overwrites Skaktuell.iso rather than numbering a new file.
TEST_F(CdJobTest, RequestWithoutTenantReplacesTheCurrentImageOfTheWholeRoot) {
    backup("00007/a.zip");
    run(0, 0);
    backup("00008/b.zip");
    run(0, 0);
    EXPECT_EQ(entries("iso"), (std::vector<std::string>{"Skaktuell.iso"}));
    EXPECT_EQ(imageRoot("Skaktuell.iso"), (std::vector<std::string>{"00007", "00008"}));
    EXPECT_EQ(logMessages()[0], "Erstelle ISO-Datei");
    // Four entries: the folders 00007 and 00008 and one file in each, all kept.
    EXPECT_EQ(entries("backup").size(), 4u);
}

// The image is built before pruning, so it still holds all five files; afterwards tenant 7's top
// folder keeps 3.zip to 5.zip and alt keeps 2.zip to 4.zip, while tenant 8, not named by the
// request, keeps all four files.
TEST_F(CdJobTest, AutomaticImagePrunesEveryFolderOfTheTenantToTheLastThree) {
    for (const char* name : {"1.zip", "2.zip", "3.zip", "4.zip", "5.zip", "alt/1.zip", "alt/2.zip",
                             "alt/3.zip", "alt/4.zip"}) {
        backup(std::string("00007/") + name);
    }
    for (const char* name : {"1.zip", "2.zip", "3.zip", "4.zip"}) {
        backup(std::string("00008/") + name);
    }
    run(1, 7);
    EXPECT_EQ(imageRoot(archive1), (std::vector<std::string>{"1.ZIP;1", "2.ZIP;1", "3.ZIP;1",
                                                             "4.ZIP;1", "5.ZIP;1", "ALT"}));
    EXPECT_EQ(entries("backup/00007"),
              (std::vector<std::string>{"3.zip", "4.zip", "5.zip", "alt", "alt/2.zip", "alt/3.zip",
                                        "alt/4.zip"}));
    EXPECT_EQ(entries("backup/00008").size(), 4u);
    EXPECT_EQ(logMessages().back(), "Abgeschlossen");
}

// Every way the job can fail leaves the status at 0, no image file or temporary file in
// the CD-image root beyond what was there, and every backup in place.
TEST_F(CdJobTest, FailuresFreeTheStatusAndLeaveFilesAlone) {
    struct Case {
        const char* what;
        int32_t tenant;
        std::function<void()> arrange;
        // Each text is preceded by errorBanner when the expected log is assembled below.
        std::vector<std::string> logged;  // the error texts, in order, after the start line
    };
    // The source and file-name texts that most tenant-7 cases share in their second error line.
    const std::string source = file("backup/00007");
    const std::string failed = "ISO-Datei nicht erstellt: source " + source + " filename ";
    const std::vector<Case> cases = {
        {"tenant folder missing",
         9,
         [] {},
         {"Der Quellordner wurde nicht gefunden", "ISO-Datei nicht erstellt: source " +
                                                      file("backup/00009") + " filename " +
                                                      file("iso/SkArchiv00009_001.iso")}},
        {"larger than a CD",
         7,
         [this] {
             // 720 << 20 is 754,974,720 bytes; resize_file only sets the length, so the test needs
             // no such amount of data but the content still counts as too large for the disc.
             writeBytes(file("backup/00007/gross.zip"), "");
             fs::resize_file(dir / "backup/00007/gross.zip", uint64_t{720} << 20);
         },
         {"Der Inhalt ist zu groß für den gewählten Datenträger",
          failed + file("iso/" + archive1)}},
        {"archive name taken by a folder",
         7,
         [this] { fs::create_directory(dir / "iso" / archive1); },
         {file("iso/" + archive1) +
              ": Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist",
          failed + file("iso/" + archive1)}},
        {"CD-image root missing",
         7,
         [this] {
             ServiceSettings settings = module->settings();
             settings.isovz = file("iso/fehlt");
             module->setSettings(settings);
         },
         {file("iso/fehlt/" + archive1) + ": Das System kann den angegebenen Pfad nicht finden",
          failed + file("iso/fehlt/" + archive1)}},
        {"tenant folder and CD-image root missing: the source is named",
         9,
         [this] {
             ServiceSettings settings = module->settings();
             settings.isovz = file("iso/fehlt");
             module->setSettings(settings);
         },
         {"Der Quellordner wurde nicht gefunden", "ISO-Datei nicht erstellt: source " +
                                                      file("backup/00009") + " filename " +
                                                      file("iso/fehlt/SkArchiv00009_001.iso")}},
        {"last number taken",
         7,
         [this] { writeBytes(file("iso/SkArchiv00007_999.iso"), "old"); },
         {"Keine freie Nummer für SkArchiv00007_???.iso in " + file("iso"), failed}},
        {"CD-image root no folder",
         7,
         [this] {
             writeBytes(file("iso/datei"), "");
             ServiceSettings settings = module->settings();
             settings.isovz = file("iso/datei");
             module->setSettings(settings);
         },
         {file("iso/datei") + ": Not a directory", failed}},
        {"no backup root",
         7,
         [this] {
             ServiceSettings settings = module->settings();
             // With the backup root cleared the source becomes just "/00007", as the expected text
             // shows.
             settings.Skbackuplokalvz.clear();
             module->setSettings(settings);
         },
         {"Kein Verzeichnis für Sicherungen eingestellt",
          "ISO-Datei nicht erstellt: source /00007 filename " + file("iso/" + archive1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh module with its own settings and started cleared, so one case's
        // settings or status cannot leak into the next.
        TearDown();
        SetUp();
        // Four backups give an automatic run something to prune (it keeps three per folder), so
        // unchanged backups show that a failed job removes nothing.
        for (const char* name : {"1.zip", "2.zip", "3.zip", "4.zip"}) {
            backup(std::string("00007/") + name, "daten");
        }
        c.arrange();
        // Taken after arrange, so what a case placed in the iso folder, such as an old 999 image
        // or a folder, counts as already there.
        const auto isoBefore = entries("iso");
        const auto backupsBefore = entries("backup");
        run(1, c.tenant);
        EXPECT_EQ(module->serverstatus, serverstatusRunning);
        EXPECT_EQ(entries("iso"), isoBefore);
        EXPECT_EQ(entries("backup"), backupsBefore);
        std::vector<std::string> expected = {"Erstelle ISO-Datei für Mandat " +
                                             std::to_string(c.tenant)};
        for (const auto& text : c.logged) {
            expected.push_back(errorBanner);
            expected.push_back(text);
        }
        // The closing line is logged even after a failure.
        expected.push_back("Abgeschlossen");
        EXPECT_EQ(logMessages(), expected);
    }
}

TEST_F(CdJobTest, ALogThatCannotBeWrittenStillFreesTheStatus) {
    backup("00007/a.zip");
    // A folder in place of the log file makes every log write fail.
    fs::create_directory(dir / "program" / "skribolantium_srvc.log");
    run(1, 7);
    EXPECT_EQ(module->serverstatus, serverstatusRunning);
    // The only backup is still there; with a single file the automatic run would keep it anyway.
    EXPECT_EQ(entries("backup/00007"), std::vector<std::string>{"a.zip"});
}

// While another image job or a stop holds the status, the job returns at once: it writes no image,
// does not touch the status and does not even create the log.
TEST_F(CdJobTest, DoesNothingWhileTheStatusIsTaken) {
    backup("00007/a.zip");
    for (int32_t status : {serverstatusImageJob, serverstatusStopping}) {
        module->serverstatus = status;
        run(1, 7);
        EXPECT_EQ(module->serverstatus, status);
    }
    EXPECT_TRUE(entries("iso").empty());
    EXPECT_FALSE(fs::exists(dir / "program" / "skribolantium_srvc.log"));
}

// Jobs started together: the one that claims the status holds it while it writes; the
// others must end without a trace, and clients never see the image under its final name
// before it is complete.
TEST_F(CdJobTest, OfJobsStartedTogetherExactlyOneBuilds) {
    backup("00007/a.zip");
    constexpr int jobs = 8;
    std::mutex mutex;
    std::condition_variable changed;
    int builders = 0;
    int ended = 0;
    std::vector<std::string> duringWrite;
    // copied is 0 only at the first write of an image, so each building job counts once; it
    // records the iso folder mid-write and then holds the status until the other seven jobs have
    // ended, or 20 seconds have passed.
    module->DiscImage.OnWrite = [&](TDiscImage&, bool&, int32_t, int32_t copied, int32_t) {
        if (copied != 0) return;
        std::unique_lock lock(mutex);
        ++builders;
        duringWrite = entries("iso");
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return ended == jobs - 1; });
    };
    // Threads spin until all are created, so the eight jobs start about together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // The context is made before the threads share it.
    module->startJobs();
    // Marked so that run in the threads skips startJobs and only executes the job.
    started = true;
    for (int i = 0; i < jobs; ++i) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            run(0, 7);
            std::lock_guard lock(mutex);
            ++ended;
            changed.notify_all();
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    // One builder, one image under its final name, and every name seen during the write starts
    // with '.', so the half-written image stays hidden.
    EXPECT_EQ(builders, 1);
    EXPECT_EQ(entries("iso"), std::vector<std::string>{archive1});
    // An empty snapshot would let the check below pass while checking nothing.
    ASSERT_FALSE(duringWrite.empty());
    for (const auto& name : duringWrite) EXPECT_EQ(name[0], '.') << name;
    // The jobs that lost the race logged nothing, so only the builder's three lines appear.
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"Erstelle ISO-Datei für Mandat 7",
                                                       "ISO-Datei erstellt", "Abgeschlossen"}));
}

}  // namespace
