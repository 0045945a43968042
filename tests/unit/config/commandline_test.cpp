// Which arguments start the command-line mode: the window's old rule (any
// argument keeps the service stopped) must keep working for every argument that
// is not one of the command line's options.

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
        QTest::newRow("unknown option") << QStringList{"--nicht-starten"} << false;
        QTest::newRow("Qt option") << QStringList{"-platform", "offscreen"} << false;
        QTest::newRow("option second") << QStringList{"x", "--show"} << false;
        QTest::newRow("help") << QStringList{"--help"} << true;
        QTest::newRow("show") << QStringList{"--show"} << true;
        QTest::newRow("set") << QStringList{"--set-http=8035", "--no-start"} << true;
        QTest::newRow("no-start alone") << QStringList{"--no-start"} << false;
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
