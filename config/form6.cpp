#include "config/form6.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <algorithm>

#include "platform/version/version.h"

namespace {

constexpr int bevelwidth = 364;
constexpr int bevelheight = 304;
const char* const copyrightline = "© 2015-2026\nSkribolantium Software";
const QColor navy(0, 0, 128);

// A stylised quill over a page, drawn rather than shipped as a file.
QPixmap productpicture() {
    QPixmap picture(148, 175);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient page(0, 0, 148, 175);
    page.setColorAt(0, QColor(255, 255, 255));
    page.setColorAt(1, QColor(214, 222, 240));
    painter.setBrush(page);
    painter.setPen(QPen(navy, 2));
    painter.drawRoundedRect(QRectF(10, 20, 110, 145), 6, 6);
    painter.setPen(QPen(QColor(150, 160, 190), 1));
    // Draws ruled lines at y = 50, 64 and so on up to 148, which gives eight rules across the
    // inside of the page.
    for (int y = 50; y < 150; y += 14) painter.drawLine(22, y, 105, y);
    QPainterPath quill;
    quill.moveTo(60, 150);
    // The second curve runs back to the start point, so the two curves close a leaf-shaped outline
    // that drawPath fills in navy.
    quill.cubicTo(80, 90, 120, 40, 142, 6);
    quill.cubicTo(128, 50, 100, 100, 60, 150);
    painter.setBrush(navy);
    painter.setPen(Qt::NoPen);
    painter.drawPath(quill);
    return picture;
}

QLabel* createlabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

// Makes the font small enough that each line of the label's text fits its width, so
// wrapping never breaks a line in two.
void fitlines(QLabel* label) {
    QFont font = label->font();
    // Measures each line on its own, because the label wraps at its width and only the longest
    // single line decides whether anything would break.
    const auto widest = [&label](const QFont& f) {
        int width = 0;
        for (const QString& line : label->text().split('\n'))
            width = std::max(width, QFontMetrics(f).horizontalAdvance(line));
        return width;
    };
    // With the dialog's 8-point font, at most eight half-point steps run before the floor of 4
    // points stops the loop, even if a line still overflows.
    while (widest(font) > label->width() && font.pointSizeF() > 4)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

}  // namespace

TForm6::TForm6(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("Form6");
    setWindowTitle("Produktinformation");
    setFont(QFont("Arial", 8));
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(249, 248, 242));
    setPalette(background);
    setAutoFillBackground(true);
    FormCreate();
}

void TForm6::FormCreate() {
    setFixedSize(bevelwidth, bevelheight);
    auto* panel = new QWidget(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(0, 0, bevelwidth, bevelheight);

    QLabel* title = createlabel(panel, "Label1", "Skribolantium Service\nKonfiguration",
                                QRect(12, 6, bevelwidth - 24, 62));
    QFont titlefont("Arial");
    titlefont.setPixelSize(24);
    titlefont.setBold(true);
    title->setFont(titlefont);
    QPalette navytext = title->palette();
    navytext.setColor(QPalette::WindowText, navy);
    title->setPalette(navytext);

    QLabel* copyright = createlabel(panel, "Label3", QString::fromUtf8(copyrightline),
                                    QRect(bevelwidth - 109, 70, 97, 47));
    copyright->setAlignment(Qt::AlignRight | Qt::AlignTop);
    copyright->setWordWrap(true);
    // Must come after the label's geometry is set, since fitlines measures against the label's
    // current width.
    fitlines(copyright);

    QLabel* image = createlabel(panel, "Image1", QString(), QRect(12, 76, 148, 175));
    image->setPixmap(productpicture());
    // The label is 148 by 175, the same size as the drawn pixmap, so the scaling does not stretch
    // it.
    image->setScaledContents(true);

    QLabel* version = createlabel(
        panel, "Label5", "Version " + QString::fromStdString(fileversiontext(programFilePath())),
        QRect(170, 124, bevelwidth - 182, 20));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont versionfont("Arial");
    versionfont.setPixelSize(13);
    version->setFont(versionfont);

    auto* ok = new QPushButton("OK", panel);
    ok->setObjectName("BitBtn1");
    ok->setGeometry(bevelwidth - 87, 220, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    Label4 =
        createlabel(panel, "Label4", makerurl, QRect(12, bevelheight - 32, bevelwidth - 24, 16));
    QFont linkfont = Label4->font();
    linkfont.setBold(true);
    linkfont.setUnderline(true);
    Label4->setFont(linkfont);
    Label4->setPalette(navytext);
    // Qt shows the hand while the mouse is over the link and the default
    // cursor again when it leaves.
    Label4->setCursor(Qt::PointingHandCursor);
    // The dialog sees this label's events, and eventFilter opens the link from them.
    Label4->installEventFilter(this);

    auto* bevel = new QWidget(panel);
    bevel->setObjectName("Bevel1");
    bevel->setGeometry(0, 0, bevelwidth, bevelheight);
    bevel->hide();

    // rect() is 364 by 304 here, so its centre is (181, 151), and the dialog's top-left corner
    // lands that far up and left of the screen's centre.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm6::keyPressEvent(QKeyEvent* event) {
    // Escape rejects the dialog, and the accepted event goes no further; other keys keep QDialog's
    // handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm6::eventFilter(QObject* watched, QEvent* event) {
    // Opens the page on release, not on press, and does not consume the event; the base class's
    // answer decides whether the event is filtered.
    if (watched == Label4 && event->type() == QEvent::MouseButtonRelease)
        QDesktopServices::openUrl(QUrl(makerurl));
    return QDialog::eventFilter(watched, event);
}
