// The configuration window driven as an administrator would: typing, ticking,
// choosing folders, answering the boxes and closing, against a real program
// folder and a real configuration file.

#include "config/form2.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "config/form6.h"
#include "config/german.h"
#include "config/servicecontrol.h"
#include "fileutil/inifile.h"
#include "modalanswerer.h"
#include "platform/service/builtinmanager.h"
#include "platform/service/processidentity.h"
#include "testfiles.h"

namespace {

// Expected text of the critical box when the running service cannot be stopped.
const char* const stopfailed =
    "Führen Sie das Programm als Administrator aus oder beenden Sie den Dienst \"Skribolantium "
    "Service\" unter Verwaltung-Dienste manuell.";
// Expected text of the information box when starting the service on closing fails.
const char* const startfailed =
    "Starten Sie den Dienst \"Skribolantium Service\" unter Verwaltung-Dienste manuell.";
// Expected text of the critical box when a typed folder cannot be created.
const char* const cannotcreate = "Das angegebene Verzeichnis kann nicht erzeugt werden!";
// On a machine booted with systemd the window's service control reaches the
// machine's own service, not the test's program folder.
bool systemdruns() { return QFileInfo::exists("/run/systemd/system"); }
// True only when systemd runs and the unit file is installed; initTestCase then skips every test.
bool systemdservice() {
    return systemdruns() && QFileInfo::exists("/etc/systemd/system/SkribolantiumService.service");
}

// Expected question when the new data folder already holds a tenant's data.
const char* const alreadyholdsdata =
    "Das neue Verzeichnis enthält bereits Daten. Trotzdem kopieren?";

// The real service control, which also remembers the roots the service was let write
// into: the machine's systemd, which would take them, is out of a test's reach.
class WatchedServiceControl : public ServiceControl {
  public:
    using ServiceControl::ServiceControl;
    // Records the roots before delegating, so a test sees each call even when the real call fails;
    // allowed is mutable because the override is const.
    bool allowwriting(const std::string& name,
                      const std::vector<std::string>& roots) const override {
        allowed.push_back(roots);
        return ServiceControl::allowwriting(name, roots);
    }
    // One entry per call to allowwriting, in call order.
    mutable std::vector<std::vector<std::string>> allowed;
};

}  // namespace

// Each test gets a fresh temporary folder whose "prog" subfolder serves as the program folder; the
// window is only built by open or showwindow.
class Form2Test : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void defaultsWithoutConfigurationFile();
    void otherSectionsPassThroughUnchanged();
    void backupMode_data();
    void backupMode();
    void leavingAFolderField_data();
    void leavingAFolderField();
    void relocatesWithTheQuestion();
    void chooserGivesTrailingSeparator();
    void serviceWritesIntoTheRootsAsNormalisedPaths();
    void everyWayOfClosingSaves_data();
    void everyWayOfClosingSaves();
    void serviceStartOnClosing_data();
    void serviceStartOnClosing();
    void serviceThatWillNotStopEndsTheProgram();
    void unreadableConfigurationIsNotOverwritten();
    void infoOpensTheProductDialog();
    void screenshot();

  private:
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    QString inipath() const { return path("prog/Skribolantiumserver.ini"); }
    // Unlike open, does not wait for activation; used where the window closes itself after showing
    // a box.
    void showwindow(bool startservice = false);
    void open(bool startservice = false);
    void closewith(const char* button = "BitBtn1");
    template <typename T>
    T* control(const char* name) const {
        // qFatal stops the run, so a renamed control fails loudly instead of being dereferenced as
        // null.
        T* found = window_->findChild<T*>(name);
        if (!found) qFatal("no control %s", name);
        return found;
    }
    void type(const char* field, const QString& text);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<WatchedServiceControl> services_;
    std::unique_ptr<TForm2> window_;
};

void Form2Test::initTestCase() {
    if (systemdservice()) QSKIP("the window would stop and start this machine's service");
    // The tests compare German captions such as "&Ja", which come from Qt's own translation.
    QVERIFY2(usegermanqt(*qApp), "Qt's German translation is not installed");
}

void Form2Test::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir().mkpath(path("prog")));
    // The service control is pointed at the test's program folder, so start and stop requests go
    // there and not to an installed service.
    services_ = std::make_unique<WatchedServiceControl>(path("prog").toStdString());
}

void Form2Test::cleanup() {
    // Destroys in this order: the window first, then the service control it was built with, then
    // the folder.
    window_.reset();
    services_.reset();
    dir_.reset();
}

void Form2Test::showwindow(bool startservice) {
    KonfOptions options;
    options.programfolder = path("prog").toStdString();
    // The trailing separator lets the defaults read path("srv/" + name).
    options.defaultbase = path("srv/").toStdString();
    options.startservice = startservice;
    window_ = std::make_unique<TForm2>(options, *services_);
    window_->show();
}

void Form2Test::open(bool startservice) {
    showwindow(startservice);
    window_->activateWindow();
    // Waits for activation so that typed keys and clicks reach the window.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void Form2Test::closewith(const char* button) {
    QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    // Saving runs during the click, so the window must already be hidden when it returns.
    QVERIFY(!window_->isVisible());
}

// Selects the field's text and types over it, as a user does.
void Form2Test::type(const char* field, const QString& text) {
    auto* edit = control<QLineEdit>(field);
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // keyClicks with empty text types nothing, so Delete is needed to clear the selected text.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

void Form2Test::defaultsWithoutConfigurationFile() {
    open();
    const QStringList folders{"DATA", "BACKUPS", "USERS", "ISOS"};
    const char* const fields[] = {"Edit2", "Edit4", "Edit6", "Edit8"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(control<QLineEdit>(fields[i])->text(), path("srv/" + folders[i]));
    const char* const ports[] = {"Edit1", "Edit3", "Edit5", "Edit7", "Edit9"};
    // Default ports run 8035 to 8039 across Edit1, Edit3, Edit5, Edit7 and Edit9.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(control<QLineEdit>(ports[i])->text(), QString::number(8035 + i));
    // Only CheckBox3 ticked corresponds to Modus=1 in the file written below.
    QVERIFY(control<QCheckBox>("CheckBox3")->isChecked());
    for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox4", "CheckBox5"})
        QVERIFY2(!control<QCheckBox>(box)->isChecked(), box);
    closewith();

    const QString d = path("srv/");
    // Byte for byte: CRLF line ends, sections in this order, and an empty line after each section.
    QCOMPARE(readfile(inipath()),
             ("[Ordner]\r\nmandantendatenlokal=" + d + "DATA\r\nbackuplokal=" + d +
              "BACKUPS\r\nbenutzerdatenlokal=" + d + "USERS\r\nisovz=" + d +
              "ISOS\r\n\r\n[Ports]\r\nHttp=8035\r\nFtp1=8036\r\nFtp2=8037\r\nFtp3=8038\r\n"
              "Ftp4=8039\r\n\r\n[Sicherungen]\r\nModus=1\r\n\r\n")
                 .toUtf8());
    // Closing also creates the four default folders.
    for (const QString& folder : folders) QVERIFY(QFileInfo(path("srv/" + folder)).isDir());
}

// The tenant table and unknown sections belong to the service; the window
// writes only its own keys, ports as typed and the CD-image root without a
// trailing separator. The file is Windows-1252, as the service writes it.
void Form2Test::otherSectionsPassThroughUnchanged() {
    // Holds an out-of-range port and bytes that are not UTF-8; the tenant and unknown sections
    // must come back byte for byte.
    const QByteArray before =
        "[Ordner]\r\nmandantendatenlokal=" + path("daten").toUtf8() +
        "/\r\nisovz=\r\n\r\n[Anzahl]\r\nDatens\xe4tze=2\r\n\r\n[Sicherungen]\r\nModus=1\r\n\r\n"
        "[Ports]\r\nHttp=70000\r\nFtp1=8036\r\n\r\n[1]\r\nNummer=1\r\nStatus=1\r\n"
        "Bezeichnung=M\xfcller\r\nPW=\x9e\x9d\x9c\r\nUser=\r\n\r\n[Eigenes]\r\nx=y\r\n\r\n";
    writefile(inipath(), before);
    open();
    QCOMPARE(control<QLineEdit>("Edit2")->text(), path("daten"));
    // The stored 70000 is shown as 32767 and written back that way.
    QCOMPARE(control<QLineEdit>("Edit1")->text(), QString("32767"));
    // A port field is not checked: "abc" is written exactly as typed.
    type("Edit3", "abc");
    type("Edit4", path("sich/"));
    closewith();

    // Keys already present keep their place and missing ones are appended to their section; the
    // data folder, shown as "daten", is written without its separator, while the typed backup
    // folder keeps its separator.
    const QByteArray after =
        "[Ordner]\r\nmandantendatenlokal=" + path("daten").toUtf8() +
        "\r\nisovz=" + path("srv/ISOS").toUtf8() + "\r\nbackuplokal=" + path("sich/").toUtf8() +
        "\r\nbenutzerdatenlokal=" + path("srv/USERS").toUtf8() +
        "\r\n\r\n[Anzahl]\r\nDatens\xe4tze=2\r\n\r\n[Sicherungen]\r\nModus=1\r\n\r\n"
        "[Ports]\r\nHttp=32767\r\nFtp1=abc\r\nFtp2=8037\r\nFtp3=8038\r\nFtp4=8039\r\n\r\n"
        "[1]\r\nNummer=1\r\nStatus=1\r\nBezeichnung=M\xfcller\r\nPW=\x9e\x9d\x9c\r\nUser=\r\n\r\n"
        "[Eigenes]\r\nx=y\r\n\r\n";
    QCOMPARE(readfile(inipath()), after);
}

void Form2Test::backupMode_data() {
    // Modus adds 1 for CheckBox3, 2 for CheckBox4 (keep-3) and 4 for CheckBox5 (keep-6), and the
    // last two exclude each other: a stored 6 shows only 5 and writes 4, and a stored 5 with
    // CheckBox4 clicked shows 3 and 4 and writes 3.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("shown");  // ticked boxes among 3, 4, 5 after the clicks
    QTest::addColumn<int>("written");
    QTest::newRow("both retention bits stored: keep-6 wins") << 6 << QStringList{} << "5" << 4;
    QTest::newRow("every bit stored") << 7 << QStringList{} << "35" << 5;
    QTest::newRow("ISO off, keep-3 on") << 1 << QStringList{"CheckBox3", "CheckBox4"} << "4" << 2;
    QTest::newRow("keep-6 unticks keep-3") << 3 << QStringList{"CheckBox5"} << "35" << 5;
    QTest::newRow("keep-3 unticks keep-6") << 5 << QStringList{"CheckBox4"} << "34" << 3;
    QTest::newRow("unticking changes nothing else") << 3 << QStringList{"CheckBox4"} << "3" << 1;
    QTest::newRow("all off") << 4 << QStringList{"CheckBox5"} << "" << 0;
}

void Form2Test::backupMode() {
    QFETCH(int, stored);
    QFETCH(QStringList, clicks);
    QFETCH(QString, shown);
    QFETCH(int, written);
    writefile(inipath(), "[Sicherungen]\r\nModus=" + QByteArray::number(stored) + "\r\n");
    open();
    for (const QString& box : clicks)
        QTest::mouseClick(control<QCheckBox>(box.toUtf8().constData()), Qt::LeftButton, {},
                          QPoint(6, 8));
    QString ticked;
    for (const char* box : {"CheckBox3", "CheckBox4", "CheckBox5"})
        if (control<QCheckBox>(box)->isChecked()) ticked += box[8];
    QCOMPARE(ticked, shown);
    closewith();
    // The default -1 makes a missing key fail the comparison.
    QCOMPARE(IniFile(inipath().toStdString()).readInteger("Sicherungen", "Modus", -1), written);
}

void Form2Test::leavingAFolderField_data() {
    QTest::addColumn<QString>("typed");  // "@" stands for the test folder
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("absent");  // a folder the trial must not leave behind
    // Leaving the field may try creating the folder, but it must not leave any new folder behind,
    // not even its new parents.
    QTest::newRow("new path with new parents") << "@/neu/a/b" << true << "@/neu";
    QTest::newRow("backslashes") << "@\\neu\\c\\" << true << "@/neu";
    QTest::newRow("below an existing empty folder") << "@/leer/x" << true << "@/leer/x";
    QTest::newRow("empty field") << "" << true << "";
    // A path below an existing file cannot be created, so the field is refused.
    QTest::newRow("below a file") << "@/datei/x" << false << "@/datei/x";
    QTest::newRow("relative path") << "relativ/x" << false << "";
}

void Form2Test::leavingAFolderField() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, absent);
    typed.replace("@", dir_->path());
    absent.replace("@", dir_->path());
    // The empty folder and the file named in the rows are created before the window opens.
    QVERIFY(QDir().mkpath(path("leer")));
    writefile(path("datei"), "x");
    open();
    const QString old = control<QLineEdit>("Edit6")->text();
    ModalAnswerer answerer;
    type("Edit6", typed);
    // Tab leaves the field, which triggers the check of the typed folder.
    QTest::keyClick(control<QLineEdit>("Edit6"), Qt::Key_Tab);
    // QTRY because the box may only appear once the event loop has run.
    QTRY_COMPARE(answerer.boxes.size(), accepted ? 0 : 1);
    if (accepted) {
        QCOMPARE(control<QLineEdit>("Edit6")->text(), typed);
    } else {
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answerer.boxes[0].text, QString(cannotcreate));
        // A refused text is replaced by the previous value, and the focus returns to the field.
        QCOMPARE(control<QLineEdit>("Edit6")->text(), old);
        QTRY_COMPARE(window_->focusWidget(), control<QLineEdit>("Edit6"));
    }
    if (!absent.isEmpty()) QVERIFY2(!exists(absent), qPrintable(absent));
    QVERIFY(QFileInfo(path("leer")).isDir());  // existed before the trial
}

// The file declares two tenants, and the new folder already holds the first one.
void Form2Test::relocatesWithTheQuestion() {
    writefile(inipath(), "[Ordner]\r\nmandantendatenlokal=" + path("alt").toUtf8() +
                             "\r\n[Anzahl]\r\nDatens\xe4tze=2\r\n");
    writefile(path("alt/Sk00001/Skribolantium.ABS"), "alt 1");
    writefile(path("alt/Sk00002/Skribolantium.ABS"), "alt 2");
    writefile(path("neu/Sk00001/Skribolantium.ABS"), "neu 1");
    open();
    type("Edit2", path("neu"));
    QTest::mouseClick(control<QCheckBox>("CheckBox1"), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(control<QCheckBox>("CheckBox2"), Qt::LeftButton, {}, QPoint(6, 8));
    // Answers the question with No, the only answer queued.
    ModalAnswerer answerer({QMessageBox::No});
    closewith();

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Question);
    QCOMPARE(answerer.boxes[0].text, QString(alreadyholdsdata));
    QCOMPARE(answerer.boxes[0].buttons, (QStringList{"&Ja", "&Nein"}));
    // After No, the tenant that already had data in the new folder stays as it was in both
    // folders, and only the other tenant is moved.
    QCOMPARE(readfile(path("neu/Sk00001/Skribolantium.ABS")), QByteArray("neu 1"));
    QCOMPARE(readfile(path("alt/Sk00001/Skribolantium.ABS")), QByteArray("alt 1"));
    QCOMPARE(readfile(path("neu/Sk00002/Skribolantium.ABS")), QByteArray("alt 2"));
    QVERIFY(!exists(path("alt/Sk00002/Skribolantium.ABS")));
    QCOMPARE(IniFile(inipath().toStdString()).readString("Ordner", "mandantendatenlokal", ""),
             path("neu").toStdString());
}

// The chooser returns a folder with a trailing separator; on saving, the data root keeps it while
// isovz is written without it.
void Form2Test::chooserGivesTrailingSeparator() {
    QVERIFY(QDir().mkpath(path("gewaehlt")));
    open();
    QStringList titles;
    QStringList captions;  // of the chooser's own buttons and labels, in German
    // Runs for each dialog shown: records its title and captions, then picks the prepared folder
    // and accepts.
    ModalAnswerer answerer({}, [&](QDialog* dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(dialog);
        titles << chooser->windowTitle();
        for (const QPushButton* button : chooser->findChildren<QPushButton*>())
            captions << button->text();
        for (const QLabel* label : chooser->findChildren<QLabel*>()) captions << label->text();
        chooser->setDirectory(path("gewaehlt"));
        QMetaObject::invokeMethod(chooser, "accept");
    });
    // BitBtn7 opens the chooser for Edit2 and BitBtn10 the one for Edit8, in the order of the
    // titles compared below.
    QTest::mouseClick(control<QToolButton>("BitBtn7"), Qt::LeftButton);
    QTest::mouseClick(control<QToolButton>("BitBtn10"), Qt::LeftButton);
    QCOMPARE(titles, (QStringList{"Lokales Verzeichnis zum Speichern der Buchhaltungsdaten",
                                  "Lokales Verzeichnis zum Speichern der CD-Abbilder (ISO)"}));
    QCOMPARE(control<QLineEdit>("Edit2")->text(), path("gewaehlt/"));
    QCOMPARE(control<QLineEdit>("Edit8")->text(), path("gewaehlt/"));
    // German captions inside the chooser show that Qt's translation reached the dialog too.
    for (const char* german : {"&Auswählen", "Abbrechen", "Suchen in:", "Verzeichnis:"})
        QVERIFY2(captions.contains(QString::fromUtf8(german)), german);
    closewith();
    IniFile ini(inipath().toStdString());
    QCOMPARE(ini.readString("Ordner", "mandantendatenlokal", ""), path("gewaehlt/").toStdString());
    QCOMPARE(ini.readString("Ordner", "isovz", ""), path("gewaehlt").toStdString());
}

// Backslashes, doubled separators, "." segments and trailing separators are removed before the
// roots reach the service, in the order data, backups, users, images.
void Form2Test::serviceWritesIntoTheRootsAsNormalisedPaths() {
    open();
    type("Edit4", dir_->path() + "\\neu\\sich\\");
    type("Edit6", dir_->path() + "//neu/./users/");
    closewith();
    // Closing asks exactly once.
    QCOMPARE(services_->allowed.size(), 1u);
    const std::vector<std::string> expected{
        path("srv/DATA").toStdString(), path("neu/sich").toStdString(),
        path("neu/users").toStdString(), path("srv/ISOS").toStdString()};
    QCOMPARE(services_->allowed[0], expected);
}

void Form2Test::everyWayOfClosingSaves_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Speichern") << "BitBtn1";
    QTest::newRow("Beenden") << "Datei1";
    QTest::newRow("close button") << "";
}

void Form2Test::everyWayOfClosingSaves() {
    QFETCH(QString, way);
    open();
    type("Edit9", "9000");
    // closewith checks visibility itself; the other two ways are checked after the branch.
    if (way == "BitBtn1")
        closewith();
    else if (way == "Datei1")
        window_->findChild<QAction*>("Datei1")->trigger();
    else
        window_->close();
    QVERIFY(!window_->isVisible());
    // Edit9 holds the Ftp4 port.
    QCOMPARE(IniFile(inipath().toStdString()).readString("Ports", "Ftp4", ""), "9000");
}

void Form2Test::serviceStartOnClosing_data() {
    QTest::addColumn<bool>("startservice");
    QTest::newRow("without argument: start, and say it failed") << true;
    QTest::newRow("with an argument: no start") << false;
}

void Form2Test::serviceStartOnClosing() {
    QFETCH(bool, startservice);
    open(startservice);
    ModalAnswerer answerer;
    closewith();
    // Only with startservice does closing try a start, which fails here and is reported in an
    // information box.
    QCOMPARE(answerer.boxes.size(), startservice ? 1 : 0);
    if (startservice) {
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(answerer.boxes[0].text, QString(startfailed));
    }
    // The file is saved whether or not the start succeeds.
    QVERIFY(exists(inipath()));
}

// A registered service whose process shrugs off the stop request and keeps
// reporting itself running: the window says so and ends without touching the
// configuration file.
void Form2Test::serviceThatWillNotStopEndsTheProgram() {
    if (systemdruns()) QSKIP("the built-in service manager is not in charge here");
    const QString shell = QFileInfo("/bin/sh").canonicalFilePath();
    const QString status = path("prog/SkribolantiumService.status");
    QProcess stubborn;
    // On TERM the shell does not exit; it rewrites the status file ($0, the path passed after the
    // script) with the fixed state, its own pid and its start time from /proc, then keeps looping.
    stubborn.start(
        shell, {"-c",
                "trap 'printf \"State=4\\nCheckPoint=0\\nWaitHint=0\\nPid=%s\\nStartTime=%s\\n\" "
                "$$ $(cut -d\" \" -f22 /proc/$$/stat) > \"$0\"' TERM; "
                "echo ready; while :; do sleep 0.05; done",
                status});
    QVERIFY(stubborn.waitForStarted());
    // A stop request before the trap is set would end the stand-in instead.
    QVERIFY(stubborn.waitForReadyRead(15000));
    // Registers the shell as the service in the program folder and reports it running with its
    // pid; value_or(0) applies when the start time cannot be read.
    skr::BuiltinServiceManager manager(path("prog").toStdString());
    manager.install({"SkribolantiumService", "Skribolantium Service", "", shell.toStdString(),
                     path("prog").toStdString()});
    manager.report("SkribolantiumService",
                   {skr::ServiceState::running, 0, 0, static_cast<pid_t>(stubborn.processId()),
                    skr::processStartTime(static_cast<pid_t>(stubborn.processId())).value_or(0)});

    ModalAnswerer answerer;
    showwindow();
    // Allows 15 seconds for the window's stop request and its wait.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 15000);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes[0].text, QString(stopfailed));
    QTRY_VERIFY(!window_->isVisible());
    // Neither the configuration file nor the default folders may appear.
    QVERIFY(!exists(inipath()));
    QVERIFY(!exists(path("srv")));
    stubborn.kill();
    stubborn.waitForFinished();
}

void Form2Test::unreadableConfigurationIsNotOverwritten() {
    // A folder where the file should be makes reading fail.
    QVERIFY(QDir().mkpath(inipath()));  // a folder where the file should be
    ModalAnswerer answerer;
    showwindow();
    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    // The message names the file and the system error, in German.
    QCOMPARE(answerer.boxes[0].text, "Die Konfigurationsdatei kann nicht gelesen werden: " +
                                         inipath() + ": Zugriff verweigert");
    QVERIFY(QFileInfo(inipath()).isDir());
    QVERIFY(!exists(path("srv")));
    // Nothing was read, so the service's write access stays as it was.
    QVERIFY(services_->allowed.empty());
}

void Form2Test::infoOpensTheProductDialog() {
    open();
    QString title;
    ModalAnswerer answerer({}, [&](QDialog* dialog) {
        // Other dialogs are ignored; this one is closed with Escape, and the main window must stay
        // open.
        if (!qobject_cast<TForm6*>(dialog)) return;
        title = dialog->windowTitle();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    window_->findChild<QAction*>("Info1")->trigger();
    QCOMPARE(answerer.dialogs, 1);
    QCOMPARE(title, QString("Produktinformation"));
    QVERIFY(window_->isVisible());
}

// Not a check: with KONF_SCREENSHOT naming a PNG file, saves a picture of the
// window as an administrator first sees it (run it on an X server).
void Form2Test::screenshot() {
    const QString file = qEnvironmentVariable("KONF_SCREENSHOT");
    if (file.isEmpty()) QSKIP("KONF_SCREENSHOT names no file");
    KonfOptions options;
    options.programfolder = path("prog").toStdString();
    // No default base is set, unlike in showwindow.
    window_ = std::make_unique<TForm2>(options, *services_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(window_->grab().save(file));
    window_->hide();  // leaves without the closing steps
}

// QTEST_MAIN creates a full application because the tests show widgets.
QTEST_MAIN(Form2Test)
#include "form2_test.moc"
