// Which arguments start the command-line mode: options in any order do, so that a
// wrong one is named instead of opening a window; the window's old rule (any other
// argument keeps the service stopped) keeps working for plain words and Qt's options.

#include "config/commandline.h"

#include <QtTest>
#include <string>
#include <vector>

class CommandLineTest : public QObject {
    Q_OBJECT
  private slots:
    void modechoice_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("commandline");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("any word") << QStringList{"x"} << false;
        QTest::newRow("Qt option") << QStringList{"-platform", "offscreen"} << false;
        QTest::newRow("unknown option") << QStringList{"--nicht-starten"} << true;
        QTest::newRow("option after a word") << QStringList{"x", "--show"} << true;
        QTest::newRow("help") << QStringList{"--help"} << true;
        QTest::newRow("short help") << QStringList{"-h"} << true;
        QTest::newRow("show with a value") << QStringList{"--show=1"} << true;
        QTest::newRow("set") << QStringList{"--set-http=8035", "--no-start"} << true;
        QTest::newRow("no-start first") << QStringList{"--no-start", "--set-ftp1=8136"} << true;
        QTest::newRow("overwrite first") << QStringList{"--overwrite=yes", "--set-data=/x"} << true;
        QTest::newRow("no-start alone") << QStringList{"--no-start"} << true;
    }
    void modechoice() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, commandline);
        std::vector<std::string> words;
        for (const QString& argument : arguments) words.push_back(argument.toStdString());
        QCOMPARE(iscommandline(words), commandline);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
