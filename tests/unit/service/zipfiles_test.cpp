/*
 * Tests BackupZip and unpackflat against real archives. BackupZip packs a held file into a
 * temporary archive using the shared DeflatePool. commit then either moves the archive into the
 * backup folder under its final name, or throws and leaves the folder empty. Every finished
 * archive is checked with unzip, 7z and Python's zipfile as independent readers. unpackflat
 * extracts all entries into one folder without subfolders, and the tests cover name clashes, odd
 * or climbing names, damaged archives and stops.
 */
#include "service/zipfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/fsquirks/rootdir.h"
#include "tests/unit/testfolder.h"

namespace fs = std::filesystem;

namespace {

// The seed makes each call give the same bytes every run, and such bytes do not shrink under
// deflate.
std::string randombytes(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(engine());
    return bytes;
}

std::string textbytes(std::size_t count) {
    std::string text;
    while (text.size() < count) text += "Mandant " + std::to_string(text.size()) + " Praxis Nord\n";
    // Lines repeat with a growing number, and substr trims the last one so the size is exact.
    return text.substr(0, count);
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Missing parent folders are created first. The ofstream temporary is flushed and closed at
    // the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command; gives its exit status and its output.
int run(const std::string& command, std::string* output = nullptr) {
    // 2>&1 folds error output into the text, so a failure shows the tool's own messages.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = ::pclose(pipe);
    if (output) *output = text;
    // Only a normal exit gives its code; a signal or a failed pclose gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and parentheses in names away from the shell.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Python's zipfile as an independent reader: prints method, sizes and the entry's
// date-time, and fails unless the archive tests clean and holds exactly dataFile's bytes.
const char* const kPythonCheck = R"(
import sys, zipfile
archive, data, name = sys.argv[1:4]
z = zipfile.ZipFile(archive)
assert z.testzip() is None, 'bad CRC'
assert z.namelist() == [name], z.namelist()
assert z.read(name) == open(data, 'rb').read(), 'content differs'
i = z.getinfo(name)
print(i.compress_type, i.file_size, i.compress_size, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)
)";

class ZipFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts from an empty folder, and check.py is written there for checkarchive.
        base = freshtestfolder("zipfiles");
        fs::create_directories(base / "backup");
        write(base / "check.py", kPythonCheck);
    }
    void TearDown() override { fs::remove_all(base); }

    // Packs data into the backup folder as the job does; gives the archive's path.
    fs::path backup(const fs::path& data, const std::string& name) {
        // The data file is held exclusively for reading while it is packed, as the job holds it.
        const ExclusiveFile held(data.string(), ExclusiveFile::Mode::read);
        const RootDir folder((base / "backup").string());
        // The temporary folder lies under base, so the tests can check afterwards that .skrtmp is
        // empty.
        BackupZip archive(TemporaryFolder(base.string()), folder.fd(), folder.path(), {pool, stop});
        archive.pack(held, "Skribolantium.abs");
        // commit gives the archive its name in the backup folder; until then only the temporary
        // file exists.
        archive.commit(name);
        return base / "backup" / name;
    }

    // Checks the archive with unzip, Python and 7-Zip; gives Python's summary line.
    std::string checkarchive(const fs::path& zip, const fs::path& data) {
        std::string output;
        // Each reader's output goes into the failure message, and the Python summary is returned
        // to the caller.
        EXPECT_EQ(run("unzip -tqq " + quoted(zip), &output), 0) << output;
        EXPECT_EQ(run("7z t " + quoted(zip), &output), 0) << output;
        std::string summary;
        EXPECT_EQ(run("/usr/bin/python3 " + quoted(base / "check.py") + " " + quoted(zip) + " " +
                          quoted(data) + " Skribolantium.abs",
                      &summary),
                  0)
            << summary;
        return summary;
    }

    fs::path base;
    DeflatePool pool{2};
    StopRequest stop;
};

TEST_F(ZipFiles, BackupPassesIndependentReadersAndKeepsTheFileTime) {
    const fs::path data = base / "Sk00007/Skribolantium.abs";
    write(data, textbytes(300000) + randombytes(100000, 1) + textbytes(200000));
    const std::time_t stamp = 1433143804;  // an even second, as DOS times are
    // Setting the file's time lets the test compare it with the time recorded in the archive
    // entry.
    fs::last_write_time(
        data, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(stamp)));
    const fs::path zip = backup(data, "Sk00007_2015_06_01_09h30m04s(Praxis Nord).ZIP");

    char local[32];
    std::tm parts;
    // The expected text is the stamp as local time, the form in which the entry's date and time
    // are compared.
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", ::localtime_r(&stamp, &parts));
    std::string summary = checkarchive(zip, data);
    // Python prints the method first, where 8 is deflate, then the full size of 600000.
    EXPECT_TRUE(summary.starts_with("8 600000 ")) << summary;
    EXPECT_NE(summary.find(local), std::string::npos) << summary;
    // Only the finished archive is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "backup"), fs::directory_iterator()), 1);
    // The temporary folder remains but holds nothing.
    EXPECT_TRUE(fs::is_empty(base / ".skrtmp"));
}

TEST_F(ZipFiles, StoresWhatDeflateCannotShrink) {
    struct Case {
        const char* what;
        std::string content;
        int method;
    } cases[] = {
        {"random", randombytes(200000, 2), 0},
        {"empty", "", 0},
        {"one byte", "x", 0},
        {"text", textbytes(200000), 8},
        // Deflated on several threads in 1 MiB chunks joined into one stream.
        {"several chunks", textbytes(3 << 20) + randombytes(1 << 20, 3) + textbytes(1500000), 8},
    };
    // Empty, one-byte and random input come out as method 0 (stored) because deflate would not be
    // smaller. Text and the multi-chunk input are deflated with method 8.
    for (const Case& c : cases) {
        const fs::path data = base / "data" / c.what;
        write(data, c.content);
        // Every case packs from the same path, so the entry name and the checked data path stay
        // fixed while the content changes.
        fs::copy_file(data, base / "Skribolantium.abs", fs::copy_options::overwrite_existing);
        const fs::path zip = backup(base / "Skribolantium.abs", std::string(c.what) + ".ZIP");
        std::string summary = checkarchive(zip, base / "Skribolantium.abs");
        EXPECT_EQ(summary.substr(0, 2), std::to_string(c.method) + " ")
            << c.what << ": " << summary;
    }
}

// Where a byte of a finished archive is changed before it is read back.
enum class Damage { entryData, laterData, recordedCrc, bothCrcs, cutEnd };

// The file at path gets one byte flipped or its tail cut, using ZIP header offsets. The local
// header is 30 bytes followed by the 17-byte name, and its CRC sits at offset 14. The central
// directory entry keeps its CRC 16 bytes after its signature.
void damage(const std::string& path, Damage kind) {
    std::string bytes = read(path);
    // rfind finds the last central directory signature, which with a single entry is the only one.
    const std::size_t central = bytes.rfind("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    switch (kind) {
        case Damage::entryData:  // past the local header and the name
            // The flipped byte is 1000 bytes into the entry's data, inside the data for every
            // damaged case here.
            bytes[30 + 17 + 1000] ^= 0x55;
            break;
        case Damage::laterData:  // halfway through the entry
            // Half the central directory's offset lands mid-data, in a later chunk when the entry
            // spans several.
            bytes[central / 2] ^= 0x55;
            break;
        case Damage::recordedCrc:  // in the central directory only
            bytes[central + 16] ^= 0x01;
            break;
        case Damage::bothCrcs:  // in the local header and the central directory alike
            bytes[14] ^= 0x01;
            bytes[central + 16] ^= 0x01;
            break;
        case Damage::cutEnd:
            // Cutting 10 bytes damages the end of the archive, where its last records lie.
            bytes.resize(bytes.size() - 10);
            break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ZipFiles, ArchiveThatDoesNotReadBackIsRemovedAndNeverNamed) {
    struct Case {
        const char* what;
        std::string content;
        Damage damage;
    } cases[] = {
        {"deflated data", textbytes(400000), Damage::entryData},
        {"stored data", randombytes(400000, 4), Damage::entryData},
        // Deflated in several chunks, each read back on its own.
        {"a later chunk", textbytes(5 << 20), Damage::laterData},
        {"several chunks' CRC", textbytes(5 << 20), Damage::bothCrcs},
        {"recorded CRC", textbytes(400000), Damage::recordedCrc},
        {"both recorded CRCs", textbytes(400000), Damage::bothCrcs},
        {"cut end", textbytes(400000), Damage::cutEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(base / "Skribolantium.abs", c.content);
        const ExclusiveFile held((base / "Skribolantium.abs").string(), ExclusiveFile::Mode::read);
        const RootDir folder((base / "backup").string());
        {
            BackupZip archive(TemporaryFolder(base.string()), folder.fd(), folder.path(),
                              {pool, stop});
            archive.pack(held, "Skribolantium.abs");
            // The damage goes into the temporary file between pack and commit, so only commit's
            // own read-back can notice it.
            damage(archive.temporarypath(), c.damage);
            EXPECT_THROW(archive.commit("Sk00001.ZIP"), std::runtime_error);
        }
        // A failed commit leaves the backup folder empty, with neither the named archive nor
        // anything else.
        EXPECT_TRUE(fs::is_empty(base / "backup"));
    }
}

TEST_F(ZipFiles, StopEndsTheBackupWithoutAFile) {
    write(base / "Skribolantium.abs", textbytes(3 << 20));
    const ExclusiveFile held((base / "Skribolantium.abs").string(), ExclusiveFile::Mode::read);
    const RootDir folder((base / "backup").string());
    {
        BackupZip archive(TemporaryFolder(base.string()), folder.fd(), folder.path(), {pool, stop});
        archive.pack(held, "Skribolantium.abs");
        stop.request();  // before reading back
        EXPECT_THROW(archive.commit("Sk00001.ZIP"), OperationStopped);
    }
    EXPECT_TRUE(fs::is_empty(base / "backup"));
    {
        BackupZip archive(TemporaryFolder(base.string()), folder.fd(), folder.path(), {pool, stop});
        // The stop is still requested, so a new pack fails at once and leaves no file.
        EXPECT_THROW(archive.pack(held, "Skribolantium.abs"), OperationStopped);
    }
    EXPECT_TRUE(fs::is_empty(base / "backup"));
}

class UnpackFlat : public ZipFiles {
  protected:
    // An archive made by the zip tool from a folder tree, plus a name that climbs out.
    fs::path makearchive() {
        write(base / "src/top.txt", "top");
        write(base / "src/a/b/nested.txt", "nested");
        write(base / "src/a/same.txt", "same from a");
        write(base / "src/c/same.txt", "same from c");
        write(base / "evil.txt", "escaped");
        const fs::path zip = base / "SkribolantiumDATA.ZIP";
        std::string output;
        // The two same.txt files in different folders clash once the tree is flattened.
        EXPECT_EQ(run("cd " + quoted(base / "src") + " && zip -qr " + quoted(zip) +
                          " top.txt a c ../evil.txt",
                      &output),
                  0)
            << output;
        return zip;
    }
};

TEST_F(UnpackFlat, ExtractsEveryFileFlatAndStaysInTheTarget) {
    const fs::path zip = makearchive();
    const fs::path target = base / "data/Sk99999";
    write(target / "TOP.TXT", "old top");  // the archive spells it top.txt
    write(target / "Top.txt", "older top");
    write(target / "mine.txt", "not in the archive");

    // Through the temporary folder of the data root, as the job does.
    unpackflat(zip.string(), target.string(), (base / "data").string());

    // Files whose names differ from an archive name only in case are replaced by the archive's
    // spelling, while files not in the archive stay.
    EXPECT_EQ(read(target / "top.txt"), "top");
    EXPECT_FALSE(fs::exists(target / "TOP.TXT"));
    EXPECT_FALSE(fs::exists(target / "Top.txt"));
    EXPECT_EQ(read(target / "nested.txt"), "nested");
    EXPECT_EQ(read(target / "same.txt"), "same from c");  // the later entry wins
    EXPECT_EQ(read(target / "evil.txt"), "escaped");      // flattened into the target
    EXPECT_EQ(read(target / "mine.txt"), "not in the archive");
    EXPECT_FALSE(fs::exists(base / "data/evil.txt"));
    std::size_t entries = 0;
    // Five plain files and no folders remain: top, nested, same, evil and mine.
    for (const auto& entry : fs::directory_iterator(target)) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 5u);
}

TEST_F(UnpackFlat, SkipsNamesThatWouldNameTheFolderItself) {
    // Python writes these names exactly as given.
    const fs::path zip = base / "odd.zip";
    // The names include dot and dot-dot parts, a name ending in a backslash, a backslash climb and
    // an absolute path.
    write(base / "make.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ['sub/..', '.', 'x/.', '..', 'dir\\', '..\\win.txt', '/abs/root.txt']:
        z.writestr(zipfile.ZipInfo(name), b'x')
)");
    ASSERT_EQ(run("/usr/bin/python3 " + quoted(base / "make.py") + " " + quoted(zip)), 0);
    const fs::path target = base / "data/Sk99999";
    fs::create_directories(target);

    unpackflat(zip.string(), target.string(), base.string());

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the last part of each name is used, so the absolute and backslash names give root.txt
    // and win.txt. Names whose last part is ., .. or empty are skipped.
    EXPECT_EQ(names, (std::vector<std::string>{"root.txt", "win.txt"}));
    // data holds only the target, so nothing was written beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "data"), fs::directory_iterator()), 1);
}

TEST_F(UnpackFlat, ErrorsStopAndKeepWhatIsThere) {
    const fs::path target = base / "data/Sk99999";
    write(target / "same.txt", "old same");
    // A missing file and a file that is not an archive both throw runtime_error.
    EXPECT_THROW(unpackflat((base / "missing.ZIP").string(), target.string()), std::runtime_error);
    write(base / "garbage.ZIP", "this is no zip archive");
    EXPECT_THROW(unpackflat((base / "garbage.ZIP").string(), target.string()), std::runtime_error);

    // A damaged entry: the earlier entries are there, the file of its name keeps what it had.
    const fs::path zip = makearchive();
    std::string bytes = read(zip);
    const std::size_t at = bytes.find("same from c");
    ASSERT_NE(at, std::string::npos);  // short texts are stored, not deflated
    // Changing a byte of stored data makes that entry fail its CRC check when it is read.
    bytes[at] = 'S';
    write(zip, bytes);
    EXPECT_THROW(unpackflat(zip.string(), target.string()), std::runtime_error);
    EXPECT_EQ(read(target / "top.txt"), "top");
    // same.txt keeps the earlier entry from a, because the damaged copy from c never replaced it.
    EXPECT_EQ(read(target / "same.txt"), "same from a");
    // No .skrtmp- temporary file is left in the target after the failure.
    for (const auto& entry : fs::recursive_directory_iterator(target))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".skrtmp-")) << entry.path();
}

}  // namespace
