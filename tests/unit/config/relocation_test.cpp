// Relocation of changed roots against real folders: which files go, which
// stay, the question for a tenant folder that holds data, and the same folder
// under another spelling.

#include "config/relocation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>

#include "testfiles.h"

namespace {

// Tests relocateonclose and relocatefiles on real folders in a fresh temporary tree. init gives
// every test function four old roots, and request builds a RelocationRequest whose fields start
// equal to those roots, so a test edits only the fields it wants moved. These constants index the
// same root in both oldroots and fields. The question callback passed to relocateonclose counts
// how often it is asked and returns the answer for a tenant folder that already holds data.
// Afterwards each test checks files on disk and the report's skipped and failed lists. Two tests
// run only as root, because they hand files to other accounts.
constexpr int dataroot = 0;
constexpr int backuproot = 1;
constexpr int userroot = 2;
constexpr int isoroot = 3;

}  // namespace

class RelocationTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void tenantfoldersCopyOrMove_data();
    void tenantfoldersCopyOrMove();
    void otherRootsTakeOnlyTopLevelFiles();
    void questionForTenantFolderWithData_data();
    void questionForTenantFolderWithData();
    void untickedCreatesRootsOnly();
    void goesOnPastWhatItCannotCarry();
    void uncreatableRootIsSetBack();
    void sameFolderUnderAnotherSpellingLosesNothing_data();
    void sameFolderUnderAnotherSpellingLosesNothing();
    void excludedNames_data();
    void excludedNames();
    void readOnlyTargetFileIsLeftOut_data();
    void readOnlyTargetFileIsLeftOut();
    void ownerUnreadableFileIsCopiedWhole();
    void whatItMakesBelongsToTheService_data();
    void whatItMakesBelongsToTheService();

  private:
    // Every path a test uses resolves inside the current temporary directory, so tests never touch
    // each other's files.
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    RelocationRequest request(bool relocate, bool move, int32_t datensaetze) const;

    std::unique_ptr<QTemporaryDir> dir_;
};

void RelocationTest::init() {
    // QtTest runs init before each test function, and replacing the QTemporaryDir removes the
    // previous one, so every test starts from an empty tree.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* root : {"old/data", "old/backup", "old/users", "old/iso"})
        QVERIFY(QDir().mkpath(path(root)));
}

RelocationRequest RelocationTest::request(bool relocate, bool move, int32_t datensaetze) const {
    RelocationRequest r;
    r.oldroots = {path("old/data").toStdString(), path("old/backup").toStdString(),
                  path("old/users").toStdString(), path("old/iso").toStdString()};
    // Because fields start as copies of oldroots, any root a test does not reassign is passed as
    // unchanged.
    r.fields = r.oldroots;
    r.relocate = relocate;
    r.move = move;
    // datensaetze is the tenant count. With 3, tenant folders Sk00001 to Sk00003 are carried, and
    // Sk00004 stays where it is.
    r.datensaetze = datensaetze;
    return r;
}

void RelocationTest::tenantfoldersCopyOrMove_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void RelocationTest::tenantfoldersCopyOrMove() {
    QFETCH(bool, move);
    for (int n = 1; n <= 3; ++n) {
        // arg pads n to five decimal digits with zeros, so n = 3 gives Sk00003.
        const QString tenant = path(QString("old/data/Sk%1").arg(n, 5, 10, QChar('0')));
        writefile(tenant + "/Skribolantium.ABS", "tenant " + QByteArray::number(n));
        // Each tenant gets 200000 bytes of a different letter (b, c, d), so content swapped
        // between tenants or cut short would fail the comparison below.
        writefile(tenant + "/brief.doc", QByteArray(200000, char('a' + n)));
    }
    // The next five files should all stay behind: a hidden file, an excluded name, a file in a
    // subfolder, a tenant above the count and a file outside any tenant folder.
    writefile(path("old/data/Sk00001/.hidden"), "h");
    writefile(path("old/data/Sk00001/Laender.dat"), "l");
    writefile(path("old/data/Sk00001/sub/inner.txt"), "i");
    writefile(path("old/data/Sk00004/beyond.txt"), "4");  // above the tenant count
    writefile(path("old/data/root.txt"), "r");            // not in a tenant folder
    RelocationRequest r = request(true, move, 3);
    r.fields[dataroot] = path("new/data").toStdString();
    int questions = 0;
    // The comma expression counts the call and then answers yes. The new tenant folders do not
    // exist yet, so the test expects no question at all.
    relocateonclose(r, [&] { return ++questions, true; });

    QCOMPARE(questions, 0);
    for (int n = 1; n <= 3; ++n) {
        const QString name = QString("data/Sk%1/").arg(n, 5, 10, QChar('0'));
        QCOMPARE(readfile(path("new/" + name + "Skribolantium.ABS")),
                 "tenant " + QByteArray::number(n));
        QCOMPARE(readfile(path("new/" + name + "brief.doc")), QByteArray(200000, char('a' + n)));
        // A copy leaves the old file in place, while a move removes it.
        QCOMPARE(exists(path("old/" + name + "brief.doc")), !move);
    }
    for (const char* left :
         {"old/data/Sk00001/.hidden", "old/data/Sk00001/Laender.dat",
          "old/data/Sk00001/sub/inner.txt", "old/data/Sk00004/beyond.txt", "old/data/root.txt"})
        QVERIFY2(exists(path(left)), left);
    for (const char* absent : {"new/data/Sk00001/.hidden", "new/data/Sk00001/Laender.dat",
                               "new/data/Sk00001/sub", "new/data/Sk00004", "new/data/root.txt"})
        QVERIFY2(!exists(path(absent)), absent);
}

void RelocationTest::whatItMakesBelongsToTheService_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

// Run by root, the configuration program hands what it makes to the owner of the
// service's folder; what was there before keeps its owner.
void RelocationTest::whatItMakesBelongsToTheService() {
    QFETCH(bool, move);
    // Changing a file's owner to another account needs root, so other users skip this test.
    if (geteuid() != 0) QSKIP("only root can hand files to another account");
    // Root may give a file any numeric ids, so these need not belong to existing accounts.
    const uid_t serviceuser = 4242;
    const gid_t servicegroup = 4343;
    QVERIFY(QDir().mkpath(path("state")));
    // ServiceOwnership is built from this folder below, and everything the relocation makes is
    // expected to carry this folder's user and group.
    QCOMPARE(chown(path("state").toUtf8().constData(), serviceuser, servicegroup), 0);
    writefile(path("old/data/Sk00001/Skribolantium.ABS"), "one");
    writefile(path("old/users/PC1.ini"), "u");
    writefile(path("old/users/schreibgeschuetzt.txt"), "r");
    // The read-only source file is checked at the end: its copy must still have no write bits.
    QCOMPARE(chmod(path("old/users/schreibgeschuetzt.txt").toUtf8().constData(), 0444), 0);
    QVERIFY(QDir().mkpath(path("existing")));
    ::umask(0077);  // a strict administrator's: the service still gets its rights
    RelocationRequest r = request(true, move, 2);
    // The deep path forces relocateonclose to make the intermediate folders new and new/deep,
    // which must also go to the service.
    r.fields[dataroot] = path("new/deep/data").toStdString();
    // The folder existing is made beforehand, so it must keep root as owner while users below it
    // is new.
    r.fields[userroot] = path("existing/users").toStdString();
    r.owner = ServiceOwnership(path("state").toStdString());
    relocateonclose(r, [] { return true; });
    ::umask(0022);

    const auto ownedbyservice = [&](const char* relative) {
        // lstat reports the entry itself and does not follow a link.
        struct stat info {};
        return ::lstat(path(relative).toUtf8().constData(), &info) == 0 &&
               info.st_uid == serviceuser && info.st_gid == servicegroup;
    };
    // Sk00002 is in the list although no old files were written for it: with a tenant count of 2,
    // its folder is still made.
    for (const char* made :
         {"new", "new/deep", "new/deep/data", "new/deep/data/Sk00001", "new/deep/data/Sk00002",
          "new/deep/data/Sk00001/Skribolantium.ABS", "existing/users", "existing/users/PC1.ini",
          "existing/users/schreibgeschuetzt.txt"})
        QVERIFY2(ownedbyservice(made), made);
    QVERIFY(!ownedbyservice("existing"));
    struct stat info {};
    QCOMPARE(::stat(path("new/deep/data/Sk00002").toUtf8().constData(), &info), 0);
    // Despite the 0077 umask, the service's user must still have read, write and execute on the
    // new tenant folder.
    QCOMPARE(info.st_mode & S_IRWXU, mode_t(S_IRWXU));
    QCOMPARE(::stat(path("existing/users/schreibgeschuetzt.txt").toUtf8().constData(), &info), 0);
    QCOMPARE(info.st_mode & 0222, mode_t(0));
}

void RelocationTest::otherRootsTakeOnlyTopLevelFiles() {
    writefile(path("old/backup/liste.txt"), "b");
    // A file in a subfolder of the backup root must stay where it is, as checked below.
    writefile(path("old/backup/00001/Sk00001_2015.ZIP"), "zip");
    writefile(path("old/users/PC1.ini"), "u");
    writefile(path("old/iso/Sk00001.ISO"), "iso");
    RelocationRequest r = request(true, true, 1);
    r.fields[backuproot] = path("new/backup").toStdString();
    r.fields[userroot] = path("new/users").toStdString();
    // A trailing separator on the new root must make no difference.
    r.fields[isoroot] = path("new/iso/").toStdString();  // as the chooser gives it
    relocateonclose(r, [] { return true; });

    QCOMPARE(readfile(path("new/backup/liste.txt")), QByteArray("b"));
    QCOMPARE(readfile(path("new/users/PC1.ini")), QByteArray("u"));
    QCOMPARE(readfile(path("new/iso/Sk00001.ISO")), QByteArray("iso"));
    QVERIFY(exists(path("old/backup/00001/Sk00001_2015.ZIP")));
    QVERIFY(!exists(path("new/backup/00001")));
    // This request moves files, so the carried user file is gone from the old root.
    QVERIFY(!exists(path("old/users/PC1.ini")));
}

void RelocationTest::questionForTenantFolderWithData_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("answer");
    QTest::newRow("no leaves the tenant alone") << "Skribolantium.ABS" << false;
    QTest::newRow("yes overwrites") << "Skribolantium.ABS" << true;
    // A data file name in lower case still counts as existing data: every row expects exactly one
    // question.
    QTest::newRow("data file in other letter case") << "skribolantium.abs" << false;
}

void RelocationTest::questionForTenantFolderWithData() {
    QFETCH(QString, existing);
    QFETCH(bool, answer);
    writefile(path("old/data/Sk00001/Skribolantium.ABS"), "old 1");
    writefile(path("old/data/Sk00001/a.txt"), "old a");
    writefile(path("old/data/Sk00002/Skribolantium.ABS"), "old 2");
    // Only Sk00001 already has a file at the new place, so Sk00002 is carried without asking.
    writefile(path("new/data/Sk00001/" + existing), "new 1");
    RelocationRequest r = request(true, false, 2);
    r.fields[dataroot] = path("new/data").toStdString();
    int questions = 0;
    relocateonclose(r, [&] { return ++questions, answer; });

    QCOMPARE(questions, 1);
    QCOMPARE(readfile(path("new/data/Sk00001/" + existing)), answer ? "old 1" : "new 1");
    // Answering no skips the whole tenant folder, so even a.txt, which has no clash, is not
    // copied.
    QCOMPARE(exists(path("new/data/Sk00001/a.txt")), answer);
    const std::vector<std::string> skipped{"Mandant 1 (" + path("new/data/Sk00001").toStdString() +
                                           "): enthält bereits Daten, nicht umkopiert"};
    // A skipped tenant is reported by number and new path, and a declined question is not counted
    // as a failure.
    QCOMPARE(r.report.skipped, answer ? std::vector<std::string>{} : skipped);
    QVERIFY(r.report.failed.empty());
    QCOMPARE(readfile(path("new/data/Sk00002/Skribolantium.ABS")), QByteArray("old 2"));
}

void RelocationTest::untickedCreatesRootsOnly() {
    writefile(path("old/data/Sk00001/a.txt"), "a");
    writefile(path("old/users/u.txt"), "u");
    // With relocate false, the changed roots are created as empty folders and nothing is carried
    // into them.
    RelocationRequest r = request(false, false, 1);
    r.fields[dataroot] = path("new/data").toStdString();
    r.fields[userroot] = path("new/users").toStdString();
    relocateonclose(r, [] { return true; });

    QVERIFY(QFileInfo(path("new/data")).isDir());
    QVERIFY(QFileInfo(path("new/users")).isDir());
    QVERIFY(!exists(path("new/data/Sk00001")));
    QVERIFY(!exists(path("new/users/u.txt")));
}

// A file in place of an old tenant folder yields no files and one in place of a new one
// cannot be made: both are listed, and the other tenants and roots are carried over.
void RelocationTest::goesOnPastWhatItCannotCarry() {
    writefile(path("old/data/Sk00001/Skribolantium.ABS"), "1");
    // A plain file takes the place of the old tenant folder Sk00002, and another file blocks the
    // new Sk00004 at 367.
    writefile(path("old/data/Sk00002"), "a file");
    writefile(path("old/data/Sk00003/Skribolantium.ABS"), "3");
    writefile(path("old/data/Sk00004/Skribolantium.ABS"), "4");
    writefile(path("new/data/Sk00004"), "a file");
    writefile(path("old/backup/liste.txt"), "b");
    RelocationRequest r = request(true, false, 4);
    r.fields[dataroot] = path("new/data").toStdString();
    r.fields[backuproot] = path("new/backup").toStdString();
    relocateonclose(r, [] { return true; });

    QCOMPARE(readfile(path("new/data/Sk00001/Skribolantium.ABS")), QByteArray("1"));
    QCOMPARE(readfile(path("new/data/Sk00003/Skribolantium.ABS")), QByteArray("3"));
    QCOMPARE(readfile(path("new/backup/liste.txt")), QByteArray("b"));
    // The failures are listed in tenant order. The unreadable old folder is named by its old path,
    // and the tenant that cannot be made by number and new path.
    const std::vector<std::string> failed{
        path("old/data/Sk00002").toStdString() +
            ": Verzeichnis nicht lesbar, nichts umkopiert (Das System kann den angegebenen Pfad "
            "nicht finden.)",
        "Mandant 4 (" + path("new/data/Sk00004").toStdString() +
            "): Verzeichnis kann nicht erzeugt werden, nicht umkopiert"};
    QCOMPARE(r.report.failed, failed);
    QVERIFY(r.report.skipped.empty());
}

void RelocationTest::uncreatableRootIsSetBack() {
    writefile(path("old/users/u.txt"), "u");
    writefile(path("afile"), "x");
    RelocationRequest r = request(true, true, 1);
    // A folder cannot be made below a plain file, so this root cannot be created.
    r.fields[userroot] = path("afile/users").toStdString();  // below a file
    r.fields[isoroot] = "";
    relocateonclose(r, [] { return true; });

    // Both the uncreatable field and the cleared one end up equal to their old roots.
    QCOMPARE(r.fields[userroot], r.oldroots[userroot]);
    QCOMPARE(r.fields[isoroot], r.oldroots[isoroot]);
    // With the root set back, the move did not take place.
    QVERIFY(exists(path("old/users/u.txt")));
    // The cleared field counts as unchanged, as it always did: no word about it.
    const std::vector<std::string> failed{
        path("afile/users").toStdString() +
        ": Das angegebene Verzeichnis kann nicht erzeugt werden! Es bleibt " +
        r.oldroots[userroot] + "."};
    QCOMPARE(r.report.failed, failed);
}

void RelocationTest::sameFolderUnderAnotherSpellingLosesNothing_data() {
    QTest::addColumn<QString>("spelling");
    // Each row names old/data differently. If relocateonclose treated it as a new folder, a move
    // or an overwrite could lose the tenant's data.
    QTest::newRow("trailing separator") << "old/data/";
    QTest::newRow("backslashes") << "old\\data\\";
    QTest::newRow("dot segments") << "old/./x/../data";
    QTest::newRow("symbolic link") << "link";
}

void RelocationTest::sameFolderUnderAnotherSpellingLosesNothing() {
    QFETCH(QString, spelling);
    // old/x must exist so that the dot-segment spelling also passes through real folders.
    QVERIFY(QDir().mkpath(path("old/x")));
    QVERIFY(QFile::link(path("old/data"), path("link")));
    writefile(path("old/data/Sk00001/Skribolantium.ABS"), "keep");
    writefile(path("old/users/u.txt"), "keep u");
    // The move runs first on the same tree, so the copy run afterwards also shows that the move
    // removed nothing.
    for (bool move : {true, false}) {
        RelocationRequest r = request(true, move, 1);
        // The spelling is appended unchanged, backslashes included.
        std::string same = dir_->path().toStdString() + "/" + spelling.toStdString();
        r.fields[dataroot] = same;
        // The user root with only a trailing separator added must also count as the same folder.
        r.fields[userroot] = path("old/users/").toStdString();
        int questions = 0;
        relocateonclose(r, [&] { return ++questions, true; });
        QCOMPARE(questions, 0);
        QCOMPARE(readfile(path("old/data/Sk00001/Skribolantium.ABS")), QByteArray("keep"));
        QCOMPARE(readfile(path("old/users/u.txt")), QByteArray("keep u"));
    }
}

void RelocationTest::excludedNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("Laender.dat") << "Laender.dat" << true;
    QTest::newRow("TESTER.TXT") << "TESTER.TXT" << true;
    QTest::newRow("x_QSQ.tmp") << "x_QSQ.tmp" << true;
    // The fragment rahmen inside a longer name is enough to exclude the file.
    QTest::newRow("rahmen inside") << "Briefrahmen.rtf" << true;
    QTest::newRow("DOX") << "vorlage.DOX" << true;
    QTest::newRow("Answer") << "Answer.log" << true;
    QTest::newRow("ordinary") << "Skribolantium.ABS" << false;
    // Paired with x_QSQ.tmp, this row shows the underscore is part of the excluded pattern.
    QTest::newRow("qsq without underscore") << "qsq.tmp" << false;
}

void RelocationTest::excludedNames() {
    QFETCH(QString, name);
    QFETCH(bool, excluded);
    writefile(path("old/users/" + name), "x");
    // relocatefiles is called directly here, so the test makes the target folder itself.
    QVERIFY(QDir().mkpath(path("new/users")));
    // The third argument false asks for a copy. Each row writes a single file and checks only
    // whether it arrived.
    relocatefiles(path("old/users").toStdString(), path("new/users").toStdString(), false,
                  ServiceOwnership());
    QCOMPARE(exists(path("new/users/" + name)), !excluded);
}

void RelocationTest::readOnlyTargetFileIsLeftOut_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void RelocationTest::readOnlyTargetFileIsLeftOut() {
    QFETCH(bool, move);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writefile(path("old/users/") + name, name);
    QVERIFY(QDir().mkpath(path("new/users")));
    writefile(path("new/users/b.txt"), "read-only b");
    // The read-only target file b.txt must not be overwritten.
    QCOMPARE(chmod(path("new/users/b.txt").toUtf8().constData(), 0444), 0);

    // relocatefiles returns one line for each file it did not carry.
    const std::vector<std::string> notcarried = relocatefiles(
        path("old/users").toStdString(), path("new/users").toStdString(), move, ServiceOwnership());

    QCOMPARE(notcarried, std::vector<std::string>{path("new/users/b.txt").toStdString() +
                                                  ": schreibgeschützt, nicht überschrieben"});
    QCOMPARE(readfile(path("new/users/a.txt")), QByteArray("a.txt"));
    QCOMPARE(readfile(path("new/users/b.txt")), QByteArray("read-only b"));
    QCOMPARE(readfile(path("new/users/c.txt")), QByteArray("c.txt"));
    // b.txt was not carried, so its source stays even when moving.
    QCOMPARE(readfile(path("old/users/b.txt")), QByteArray("b.txt"));
    QCOMPARE(exists(path("old/users/c.txt")), !move);
}

// A file that others may read but its owner may not: its copy belongs to the relocating
// user and takes the file's mode only once it is verified, so it is still read back.
void RelocationTest::ownerUnreadableFileIsCopiedWhole() {
    if (geteuid() != 0) QSKIP("acting as another user needs root");
    constexpr uid_t nobody = 65534;
    writefile(path("old/users/a.txt"), "others may read");
    QVERIFY(QDir().mkpath(path("new/users")));
    // With mode 0711, nobody can pass through the temporary directory without listing it.
    QCOMPARE(chmod(dir_->path().toUtf8().constData(), 0711), 0);
    // With mode 0004, only others may read the file. nobody can read it, but as the owner of the
    // copy it could not read a copy made with this mode.
    QCOMPARE(chmod(path("old/users/a.txt").toUtf8().constData(), 0004), 0);
    // The target folder belongs to nobody, so the child running as nobody can write into it.
    QCOMPARE(chown(path("new/users").toUtf8().constData(), nobody, nobody), 0);
    const std::string source = path("old/users").toStdString();
    const std::string target = path("new/users").toStdString();

    int channel[2];
    QCOMPARE(pipe(channel), 0);
    // setuid in a forked child leaves the test process itself running as root.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The exit codes mean: 0 success, 1 relocation error sent through the pipe, 2 identity
        // could not be changed, 3 error whose message could not be written.
        int outcome = 2;
        if (setgid(nobody) == 0 && setuid(nobody) == 0) {
            try {
                relocatefiles(source, target, false, ServiceOwnership());
                outcome = 0;
            } catch (const RelocationError& e) {
                const std::string message = e.what();
                outcome = write(channel[1], message.data(), message.size()) > 0 ? 1 : 3;
            }
        }
        // _exit ends the child without running the parent's exit handlers and destructors a second
        // time.
        _exit(outcome);
    }
    // The parent closes its write end, so the read loop sees end of file once the child exits.
    close(channel[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(channel[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // On failure, the child's error text becomes the message.
    QVERIFY2(WEXITSTATUS(status) == 0, message.constData());
    QVERIFY(exists(path("new/users/a.txt")));
}

QTEST_GUILESS_MAIN(RelocationTest)
#include "relocation_test.moc"
