// The product information dialog and the version text it reads from a
// program file's version resource.

#include "config/form6.h"

#include <QLabel>
#include <QtTest>

#include "platform/version/version.h"

// Checks the product information dialog and the function that reads version text from a program
// file. versionText is data-driven: each row pairs a file path with the text expected for it. The
// configuration program yields the build's package version. A file without the German table, this
// test binary (which has no version resource) and a path that does not exist all fall back to 1.0.
// The other tests each build a fresh dialog, look up its labels by object name and check their
// text, font, colour and geometry.
class Form6Test : public QObject {
    Q_OBJECT
  private slots:
    void versionText_data();
    void versionText();
    void showsVersionAndClosesOnEscapeOnly();
    void titleIs24PixelsHighNavyBoldAndFits();
    void copyrightInTwoLinesInsideItsBox();
};

void Form6Test::versionText_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("the configuration program") << KONF_PROGRAM << PACKAGE_VERSION;
    // This row and the two after it fail in different ways, yet each expects the same fallback
    // text, so the caller cannot tell the causes apart.
    QTest::newRow("German table missing") << ENGLISH_PROBE << "1.0";
    QTest::newRow("no version resource") << QString::fromStdString(programFilePath()) << "1.0";
    QTest::newRow("no such file") << "/nonexistent/program"
                                  << "1.0";
}

void Form6Test::versionText() {
    QFETCH(QString, file);
    QFETCH(QString, text);
    // fileversiontext takes and returns std::string, so the fetched QStrings are converted on the
    // way in and on the way out.
    QCOMPARE(QString::fromStdString(fileversiontext(file.toStdString())), text);
}

void Form6Test::showsVersionAndClosesOnEscapeOnly() {
    TForm6 dialog;
    QCOMPARE(dialog.windowTitle(), QString("Produktinformation"));
    QCOMPARE(dialog.size(), QSize(364, 304));
    // This test program carries no version resource.
    QCOMPARE(dialog.findChild<QLabel*>("Label5")->text(), QString("Version 1.0"));
    dialog.show();
    // Key clicks reach the dialog only once it is shown and exposed, so the wait comes before
    // either click.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // An ordinary key must leave the dialog open. The check after it shows that only Escape, on
    // the next click, closes it.
    QTest::keyClick(&dialog, Qt::Key_A);
    QVERIFY(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

void Form6Test::titleIs24PixelsHighNavyBoldAndFits() {
    TForm6 dialog;
    auto* title = dialog.findChild<QLabel*>("Label1");
    QVERIFY(title);
    QCOMPARE(title->text(), QString("Skribolantium Service\nKonfiguration"));
    QCOMPARE(title->font().pixelSize(), 24);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    // Both lines whole inside the label, and the label inside the dialog.
    const QRect needed =
        title->fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), 0, title->text());
    QVERIFY2(needed.width() <= title->width() && needed.height() <= title->height(),
             qPrintable(QString("%1x%2").arg(needed.width()).arg(needed.height())));
    // geometry() is in the dialog's coordinates and rect() starts at 0,0, so this checks that the
    // label lies wholly within the dialog.
    QVERIFY(dialog.rect().contains(title->geometry()));
}

void Form6Test::copyrightInTwoLinesInsideItsBox() {
    TForm6 dialog;
    auto* copyright = dialog.findChild<QLabel*>("Label3");
    QCOMPARE(copyright->size(), QSize(97, 47));
    QCOMPARE(copyright->text().count('\n'), 1);
    // As the label lays the text out: wrapped at its width.
    const QFontMetrics metrics = copyright->fontMetrics();
    // With Qt::TextWordWrap and the label's 97-pixel width, the measure also counts any extra line
    // caused by wrapping, as the label itself would show it.
    const QRect needed = metrics.boundingRect(QRect(0, 0, copyright->width(), 1000),
                                              Qt::TextWordWrap, copyright->text());
    // Less than three line spacings means wrapping added no third line. With a 15-pixel spacing,
    // for example, the height must be below 45, and the next check also keeps it within the
    // label's 47.
    QVERIFY2(needed.height() < 3 * metrics.lineSpacing(),
             qPrintable(QString::number(needed.height())));
    QVERIFY(needed.height() <= copyright->height());
    QVERIFY(needed.width() <= copyright->width());
}

QTEST_MAIN(Form6Test)
#include "form6_test.moc"
