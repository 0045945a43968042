/*
 * Tests how a served root maps FTP client paths to local paths and the FTP handler functions of
 * the service. FtpLocalPath builds a root with differently cased names and links inside and
 * outside it, then checks ServedRoot's mapping and its refusal of paths that leave the root.
 * FtpHandlers gives a module four FTP servers whose roots are opened before any command, then
 * drives the handler functions through a FakeSession for server 1. Refusals surface as
 * std::runtime_error, while clashes with a file another open holds surface as std::system_error or
 * as special return values.
 */
#include "service/ftphandlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "fileutil/servedroot.h"
#include "net/ftp/ftp_path.h"
#include "platform/fsquirks/exclusivefile.h"
#include "service/ftpservers.h"
#include "service/skribolantiumservice.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using skr::ftp::FtpServer;

// The handlers reach the server, and through it its root, via server(); the other three texts all
// return "/".
class FakeSession : public FtpSessionInfo {
  public:
    explicit FakeSession(const FtpServer& server) : server_(server) {}
    const FtpServer& server() const override { return server_; }
    const std::string& currentDirectory() const override { return text_; }
    const std::string& peerAddress() const override { return text_; }
    const std::string& userName() const override { return text_; }

  private:
    const FtpServer& server_;
    std::string text_ = "/";
};

// The client path is first resolved against "/" and the result is then mapped to a local path
// below the root.
std::string shown(const std::string& root, const std::string& clientPath) {
    return ServedRoot(root).shown(skr::ftp::resolveClientPath("/", clientPath));
}

// A root with tenant data, a name in another case, and links inside and out of it.
class FtpLocalPath : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        root = (dir / "root").string();
        fs::create_directories(dir / "root" / "Sk00007" / "Sub");
        fs::create_directories(dir / "outside");
        writeBytes(root + "/Sk00007/Daten.DAT", "data");
        writeBytes(root + "/A.TXT", "upper");
        // A.TXT and a.txt exist side by side, which the case rules below rely on.
        writeBytes(root + "/a.txt", "lower");
        writeBytes(root + "/B.txt", "b");
        writeBytes((dir / "outside" / "secret").string(), "secret");
        fs::create_directory_symlink(dir / "outside", dir / "root" / "Escape");
        // A relative link, so it stays inside the root, unlike Escape, which points outside.
        fs::create_directory_symlink("Sk00007", dir / "root" / "inner");
    }
    std::string root;
};

TEST_F(FtpLocalPath, MapsClientPathsBelowTheRoot) {
    struct Case {
        const char* clientPath;
        const char* local;  // below the root
    } cases[] = {
        {"/", ""},
        {"/Sk00007/Daten.DAT", "/Sk00007/Daten.DAT"},
        {"/sk00007/daten.dat", "/Sk00007/Daten.DAT"},       // no exact match: any case
        {"/SK00007/neu.txt", "/Sk00007/neu.txt"},           // a new name keeps its case
        {"/fehlt/Sub/x", "/fehlt/Sub/x"},                   // nothing below a missing folder
        {"/A.TXT", "/A.TXT"},                               // an exact match wins
        {"/a.txt", "/a.txt"},                               //
        {"/a.Txt", "/A.TXT"},                               // else the first in byte order
        {"/b.TXT", "/B.txt"},                               //
        {"/../../etc/passwd", "/etc/passwd"},               // ".." stops at the root
        {"/Sk00007/../../../Sk00007/Sub", "/Sk00007/Sub"},  //
        {"\\sk00007\\SUB", "/Sk00007/Sub"},                 // "\" separates
        {"//Sk00007//Daten.DAT", "/Sk00007/Daten.DAT"},     // doubled separators count once
        {"/inner/Daten.DAT", "/inner/Daten.DAT"},           // a link that stays inside
    };
    // Each case runs with and without a trailing "/" on the root, and the result must not double
    // or drop the separator.
    for (const auto& c : cases) {
        EXPECT_EQ(shown(root, c.clientPath), root + c.local) << c.clientPath;
        EXPECT_EQ(shown(root + "/", c.clientPath), root + c.local) << c.clientPath;
    }
}

TEST_F(FtpLocalPath, RefusesPathsThatLeaveTheRootOrAMissingRoot) {
    struct Case {
        std::string root;
        const char* clientPath;
    } cases[] = {
        {root, "/Escape"},
        {root, "/Escape/secret"},
        {root, "/escape/secret"},  // the case-insensitive match is a link out
        {root, "/ESCAPE/new/folder"},
        {root, "/inner/../Escape/secret"},
        {(dir / "gone").string(), "/"},
        {"", "/x"},
    };
    for (const auto& c : cases) {
        auto open = [&](ExclusiveFile::Mode mode) {
            ServedRoot(c.root).openfile(skr::ftp::resolveClientPath("/", c.clientPath), mode);
        };
        // Opening for reading and opening for writing must both throw, so a write through a link
        // out creates nothing outside, as the last check confirms.
        EXPECT_THROW(open(ExclusiveFile::Mode::read), std::runtime_error) << c.clientPath;
        EXPECT_THROW(open(ExclusiveFile::Mode::writeCreateTruncate), std::runtime_error)
            << c.clientPath;
    }
    EXPECT_THROW(ServedRoot(root).list("/Escape"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "outside" / "new"));
}

// The temporary folder that half-written files sit in can't be opened, listed or written below, in
// any case of its name.
TEST_F(FtpLocalPath, NoClientReachesTheTemporaryFolder) {
    fs::create_directories(dir / "root" / ".skrtmp");
    std::ofstream(dir / "root" / ".skrtmp" / ".skrtmp-0123456789abcdef") << "half written";
    const ServedRoot served(root);
    for (const char* path :
         {"/.skrtmp/.skrtmp-0123456789abcdef", "/.SKRTMP/.skrtmp-0123456789abcdef"})
        EXPECT_THROW(served.openfile(path, ExclusiveFile::Mode::read), std::runtime_error) << path;
    EXPECT_THROW(served.list("/.skrtmp"), std::runtime_error);
    EXPECT_THROW(served.makefolders("/.skrtmp/new"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "root" / ".skrtmp" / "new"));
}

// The module's program folder is the test folder itself, which is where the log read in the
// transfer test lies.
class FtpHandlers : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        module = std::make_unique<TSkribolantiumService>(dir.string());
        createFtpServers(*module, nullptr);
        for (const char* name : {"daten", "backup", "users", "iso"})
            fs::create_directory(dir / name);
        // The four roots are given in the order data, backup, users, iso, which is the order the
        // servers 1 to 4 serve them below.
        module->setSettings({(dir / "daten").string(), (dir / "backup").string(),
                             (dir / "users").string(), (dir / "iso").string()});
        // Roots must be opened before any command; the test further below shows that commands fail
        // without this.
        module->openFtpRoots();
        session.emplace(*module->IdFTPServer1);
    }
    std::string daten(const std::string& name) {
        return module->settings().Skdatenlokalvz + "/" + name;
    }

    std::unique_ptr<TSkribolantiumService> module;
    std::optional<FakeSession> session;
};

// Changing into a missing folder creates it, so the folder appearing below each root shows which
// root the command reached.
TEST_F(FtpHandlers, EachServerServesItsOwnRoot) {
    const ServiceSettings& s = module->settings();
    const std::pair<FtpServer*, const std::string*> servers[] = {
        {module->IdFTPServer1.get(), &s.Skdatenlokalvz},
        {module->IdFTPServer2.get(), &s.Skbackuplokalvz},
        {module->IdFTPServer3.get(), &s.Skuserslokalvz},
        {module->IdFTPServer4.get(), &s.isovz}};
    for (auto [server, root] : servers) {
        EXPECT_EQ(servedroot(*module, *server).shown("/"), *root);
        FakeSession on(*server);
        std::string folder = "/Sk00003";
        IdFTPServer1ChangeDirectory(*module, on, folder);
        EXPECT_TRUE(fs::is_directory(*root + "/Sk00003")) << *root;
    }
    // A server the module did not create has no root, so looking one up throws.
    FtpServer foreign({}, {});
    EXPECT_THROW(servedroot(*module, foreign), std::runtime_error);
    EXPECT_TRUE(module->IdFTPServer1->settings().requireTlsBeforeLogin);
    EXPECT_FALSE(module->IdFTPServer2->settings().requireTlsBeforeLogin);
}

// The root is opened at start: a root folder swapped for a link to elsewhere afterwards
// still serves the folder that was opened, and nothing reaches the link's target.
TEST_F(FtpHandlers, RootSwappedForALinkAfterStartDoesNotLeadOut) {
    fs::create_directory(dir / "outside");
    fs::rename(dir / "daten", dir / "opened");
    fs::create_directory_symlink(dir / "outside", dir / "daten");
    std::string folder = "/Sk00004";
    IdFTPServer1ChangeDirectory(*module, *session, folder);
    EXPECT_TRUE(fs::is_directory(dir / "opened" / "Sk00004"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(FtpHandlers, CommandsBeforeTheRootsAreOpenFail) {
    TSkribolantiumService unstarted(dir.string());
    createFtpServers(unstarted, nullptr);
    EXPECT_THROW(servedroot(unstarted, *unstarted.IdFTPServer1), std::runtime_error);
}

// Only the configured user name with its password logs in; a case difference, a trailing blank or
// an anonymous login is refused.
TEST_F(FtpHandlers, LoginTakesOnlyTheOneAccountExactly) {
    EXPECT_TRUE(IdFTPServer1UserLogin(*session, "aziletsgyyahnuwsdqw", "PqRs58"));
    for (auto [user, password] : {std::pair{"AZILETSGYYAHNUWSDQW", "PqRs58"},
                                  {"aziletsgyyahnuwsdqw", "pqrs58"},
                                  {"anonymous", ""},
                                  {"aziletsgyyahnuwsdqw ", "PqRs58"}})
        EXPECT_FALSE(IdFTPServer1UserLogin(*session, user, password)) << user << password;
}

TEST_F(FtpHandlers, SizeIsZeroForMissingAndMinusOneForAFileHeldOpen) {
    writeBytes(daten("f.bin"), "12345");
    fs::create_directory(daten("folder"));
    // "/F.BIN" finds f.bin without regard to case; a missing name and a folder both give 0.
    EXPECT_EQ(IdFTPServer1GetFileSize(*module, *session, "/F.BIN"), 5);
    EXPECT_EQ(IdFTPServer1GetFileSize(*module, *session, "/missing"), 0);
    EXPECT_EQ(IdFTPServer1GetFileSize(*module, *session, "/folder"), 0);
    ExclusiveFile held(daten("f.bin"), ExclusiveFile::Mode::read);
    // While an ExclusiveFile holds the file open, the size reads -1 instead.
    EXPECT_EQ(IdFTPServer1GetFileSize(*module, *session, "/f.bin"), -1);
}

TEST_F(FtpHandlers, DeleteLeavesAFileHeldOpenAndNeverFails) {
    writeBytes(daten("held"), "x");
    writeBytes(daten("free"), "x");
    {
        ExclusiveFile held(daten("held"), ExclusiveFile::Mode::read);
        // The held file stays and no exception escapes; a missing name is also passed over
        // silently.
        IdFTPServer1DeleteFile(*module, *session, "/held");
    }
    IdFTPServer1DeleteFile(*module, *session, "/FREE");
    IdFTPServer1DeleteFile(*module, *session, "/missing");
    EXPECT_TRUE(fs::exists(daten("held")));
    EXPECT_FALSE(fs::exists(daten("free")));
}

TEST_F(FtpHandlers, TransfersHoldTheFileUntilClosedAndLogTheirLocalPath) {
    // The transfer log lines below carry the address recorded by this call.
    module->IdHTTPServer1Connect("192.0.2.5");
    auto upload = IdFTPServer1StoreFile(*module, *session, "/new.bin", false);
    // An open upload holds the file, so a download of the same name fails meanwhile.
    EXPECT_THROW(IdFTPServer1RetrieveFile(*module, *session, "/new.bin"), std::system_error);
    upload->write("abcdef", 6);
    upload->close();

    // A resumed upload writes at its offset, not at the end.
    auto resumed = IdFTPServer1StoreFile(*module, *session, "/NEW.bin", true);
    resumed->seek(2);
    resumed->write("XY", 2);
    resumed->close();
    EXPECT_EQ(readBytes(daten("new.bin")), "abXYef");

    auto download = IdFTPServer1RetrieveFile(*module, *session, "/new.bin");
    char buffer[16];
    EXPECT_EQ(download->read(buffer, sizeof buffer), 6u);
    download->close();
    // Resuming needs an existing file, so an absent name fails, and the check below shows it was
    // not logged.
    EXPECT_THROW(IdFTPServer1StoreFile(*module, *session, "/absent", true), std::system_error);

    std::string log = readBytes((dir / "skribolantium_srvc.log").string());
    std::string local = daten("new.bin");
    EXPECT_NE(log.find("Empfange " + local + " von 192.0.2.5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Liefere " + local + " an 192.0.2.5\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("absent"), std::string::npos) << log;
}

TEST_F(FtpHandlers, FolderErrorsCarryTheirTexts) {
    std::string deep = "/a/b/c";
    // The whole chain a/b/c is created by one call.
    IdFTPServer1MakeDirectory(*module, *session, deep);
    EXPECT_TRUE(fs::is_directory(daten("a/b/c")));
    writeBytes(daten("file"), "x");
    struct Case {
        std::string directory;
        bool make;
        const char* text;
    } cases[] = {
        {"/file/sub", true, "Verzeichnis kann nicht erzeugt werden"},
        {"/a", false, "Verzeichnis kann nicht entfernt werden"},
        {"/missing", false, "Verzeichnis kann nicht entfernt werden"},
        {"/", false, "Verzeichnis kann nicht entfernt werden"},
    };
    // Making a folder below a file, removing a non-empty folder, a missing one or the root each
    // throw with their fixed text, and the root survives.
    for (auto& c : cases) {
        try {
            if (c.make)
                IdFTPServer1MakeDirectory(*module, *session, c.directory);
            else
                IdFTPServer1RemoveDirectory(*module, *session, c.directory);
            ADD_FAILURE() << c.directory;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text) << c.directory;
        }
    }
    EXPECT_TRUE(fs::is_directory(module->settings().Skdatenlokalvz));
    std::string empty = "/A/B/C";
    // The empty folder c is found and removed without regard to the case of any part of the path.
    IdFTPServer1RemoveDirectory(*module, *session, empty);
    EXPECT_FALSE(fs::exists(daten("a/b/c")));
}

TEST_F(FtpHandlers, ListingLeavesOutHiddenEntriesAndShowsDotsAsFolders) {
    fs::create_directories(daten("Sk00007/sub"));
    writeBytes(daten("Sk00007/data.dat"), "123");
    writeBytes(daten("Sk00007/.hidden"), "x");
    FtpListing items;
    // The folder is found without regard to case or the trailing "/"; the listing holds "." and
    // ".." as folders of size 0 and leaves out .hidden.
    IdFTPServer1ListDirectory(*module, *session, "/sk00007/", items);
    std::map<std::string, std::pair<bool, int64_t>> seen;
    for (const auto& item : items) seen[item.name] = {item.folder, item.size};
    using Entry = std::pair<bool, int64_t>;
    EXPECT_EQ(
        seen,
        (std::map<std::string, Entry>{
            {".", {true, 0}}, {"..", {true, 0}}, {"data.dat", {false, 3}}, {"sub", {true, 0}}}));
    FtpListing none;
    // A missing folder gives an empty listing instead of throwing.
    IdFTPServer1ListDirectory(*module, *session, "/missing/", none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
