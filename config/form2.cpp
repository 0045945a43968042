/*
 * Builds the fixed-size configuration window from the tables of root rows and port columns and
 * ties it to a KonfSession. On the first show, the window is centred, the service is stopped and
 * the settings are loaded into the fields; if the stop fails, the window is marked abandoned and
 * closes without finishing the session. A root field is checked by the session when the user
 * leaves it, and the two retention boxes stay exclusive through the session. Closing the window by
 * menu, save button or title bar takes all fields into the session once and finishes it, asking
 * through a message box whether to overwrite.
 */
#include "config/form2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "config/folders.h"
#include "config/form6.h"
#include "config/widgets.h"

namespace {

// Size of the client area in pixels; the window itself is fixed to sizeHint, which includes the
// menu bar.
constexpr int clientwidth = 539;
constexpr int clientheight = 580;

struct RootRow {
    const char* label;
    const char* labelcaption;
    const char* edit;
    const char* button;
    const char* choosertitle;
};

// Row i belongs to root i of the session's choices; the object names come from this table.
constexpr std::array<RootRow, rootcount> rootrows{{
    {"Label1", "Aktuelle Daten", "Edit2", "BitBtn7",
     "Lokales Verzeichnis zum Speichern der Buchhaltungsdaten"},
    {"Label2", "Sicherungsdateien", "Edit4", "BitBtn8",
     "Lokales Verzeichnis zum Speichern der Sicherungsdateien"},
    {"Label3", "Benutzereinstellungen", "Edit6", "BitBtn9",
     "Lokales Verzeichnis zum Speichern der Benutzereinstellungen"},
    {"Label8", "Datensicherung: CD Abbilder (.ISO)", "Edit8", "BitBtn10",
     "Lokales Verzeichnis zum Speichern der CD-Abbilder (ISO)"},
}};

struct PortColumn {
    const char* label;
    const char* caption;
    const char* edit;
    const char* updown;
};

constexpr std::array<PortColumn, portcount> portcolumns{{
    {"Label5", "Http", "Edit1", "UpDown1"},
    {"Label7", "Ftp1", "Edit3", "UpDown2"},
    {"Label9", "Ftp2", "Edit5", "UpDown3"},
    {"Label10", "Ftp3", "Edit7", "UpDown4"},
    {"Label12", "Ftp4", "Edit9", "UpDown5"},
}};

QLabel* createlabel(QWidget* client, const char* name, const QString& caption, QRect geometry,
                    bool bold) {
    // The client becomes the parent, so Qt deletes the label together with it.
    auto* label = new QLabel(caption, client);
    label->setObjectName(name);
    label->setGeometry(geometry);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QString tr8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TForm2::TForm2(KonfOptions options, ServiceControl& services, QWidget* parent)
    : QMainWindow(parent, Qt::WindowStaysOnTopHint), session_(std::move(options), services) {
    setObjectName("Form2");
    setWindowTitle("Skribolantium-Service Konfiguration");
    setFont(QFont("Arial", 8));
    auto* client = new QWidget(this);
    client->setFixedSize(clientwidth, clientheight);
    QPalette white = client->palette();
    white.setColor(QPalette::Window, Qt::white);
    client->setPalette(white);
    client->setAutoFillBackground(true);
    setCentralWidget(client);
    createcontrols(client);
    createmenu();
    // Runs after createmenu, so the fixed size includes the menu bar.
    setFixedSize(sizeHint());
}

TForm2::~TForm2() = default;

QCheckBox* TForm2::createcheckbox(QWidget* client, const char* name, const QString& caption,
                                  QRect geometry, bool wrapped) {
    // The wrapped boxes are given 34 pixels of height for two lines, the others 20.
    QCheckBox* box =
        wrapped ? new WrappingCheckBox(caption, client) : new QCheckBox(caption, client);
    box->setObjectName(name);
    box->setGeometry(geometry);
    return box;
}

void TForm2::createcontrols(QWidget* client) {
    createlabel(client, "Label6", "Lokales Verzeichnis", QRect(200, 10, 290, 16), true);
    for (int i = 0; i < rootcount; ++i) {
        const RootRow& row = rootrows[i];
        // Rows are 28 pixels apart; root 3 starts at top 114.
        const int top = 30 + 28 * i;
        createlabel(client, row.label, tr8(row.labelcaption), QRect(16, top + 3, 180, 16), false);
        auto* edit = new QLineEdit(client);
        edit->setObjectName(row.edit);
        edit->setGeometry(200, top, 290, 21);
        // Focus leaving each root edit is caught in eventFilter, which calls Edit1Exit.
        edit->installEventFilter(this);
        rootedits_[i] = edit;
        auto* button = new QToolButton(client);
        button->setObjectName(row.button);
        button->setGeometry(496, top, 24, 21);
        button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        // i is captured by value, so each button opens the chooser for its own row.
        connect(button, &QToolButton::clicked, this, [this, i] { choosefolder(i); });
    }

    CheckBox1 =
        createcheckbox(client, "CheckBox1",
                       tr8("Daten sollen bei Änderung der Verzeichnisangaben umkopiert werden"),
                       QRect(16, 150, 330, 34), true);
    QFont bold = CheckBox1->font();
    bold.setBold(true);
    CheckBox1->setFont(bold);
    QPalette red = CheckBox1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    CheckBox1->setPalette(red);
    CheckBox2 = createcheckbox(client, "CheckBox2",
                               tr8("Daten im alten Verzeichnis sollen gelöscht werden"),
                               QRect(16, 190, 500, 20), false);

    createlabel(client, "Label11", "Behandlung der Sicherungen", QRect(16, 232, 300, 16), true);
    CheckBox3 = createcheckbox(
        client, "CheckBox3",
        tr8("ISO-Datei (CD Abbild) erzeugen, wenn der Umfang der Sicherungen 630 MB erreicht hat "
            "(Die Sicherungen werden dann von der Festpl. gelöscht)"),
        QRect(16, 254, 500, 34), true);
    CheckBox4 = createcheckbox(
        client, "CheckBox4",
        tr8("Nur die letzten 3 Sicherungen je Adressbestand behalten (ältere Sicherungen werden "
            "gelöscht)"),
        QRect(16, 294, 500, 20), false);
    CheckBox5 = createcheckbox(
        client, "CheckBox5",
        tr8("Nur die letzten 6 Sicherungen jeAdressbestand behalten (ältere Sicherungen werden "
            "gelöscht)"),
        QRect(16, 318, 500, 20), false);
    // The two retention options exclude each other, also when set from the file.
    connect(CheckBox4, &QCheckBox::toggled, this, [this](bool on) {
        // The session decides whether keep6 must go off. setChecked emits toggled only when the
        // state actually changes, so the two handlers cannot call each other endlessly.
        session_.setkeep3(on);
        CheckBox5->setChecked(session_.choices().keep6);
    });
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) {
        session_.setkeep6(on);
        CheckBox4->setChecked(session_.choices().keep3);
    });

    createlabel(client, "Label4", "Porteinstellungen", QRect(16, 364, 300, 16), true);
    for (int i = 0; i < portcount; ++i) {
        const PortColumn& column = portcolumns[i];
        // Columns are 100 pixels apart; port 4 starts at left 416.
        const int left = 16 + 100 * i;
        createlabel(client, column.label, column.caption, QRect(left, 386, 80, 16), false);
        auto* edit = new QLineEdit(client);
        edit->setObjectName(column.edit);
        edit->setGeometry(left, 404, 60, 21);
        portedits_[i] = edit;
        // The spin control is bound to the edit and limited to portmin through portmax.
        auto* updown = new UpDown(edit, portmin, portmax, client);
        updown->setObjectName(column.updown);
        updown->setGeometry(left + 60, 404, 17, 21);
        updowns_[i] = updown;
    }

    auto* save = new QPushButton("Speichern", client);
    save->setObjectName("BitBtn1");
    save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    save->setGeometry(412, 534, 108, 30);
    // Saving only closes the window; the settings are stored by closeEvent through FormClose.
    connect(save, &QPushButton::clicked, this, &QWidget::close);
}

void TForm2::createmenu() {
    QAction* quit = menuBar()->addAction("Beenden");
    quit->setObjectName("Datei1");
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QAction* info = menuBar()->addAction("Info");
    info->setObjectName("Info1");
    connect(info, &QAction::triggered, this, &TForm2::Info1Click);
}

void TForm2::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // showEvent also arrives when the window is shown again, for example after minimizing; opened_
    // limits the setup to the first time.
    if (opened_) return;
    opened_ = true;
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    if (!FormShow()) {
        abandoned_ = true;
        // The close is deferred to the event loop instead of happening inside showEvent;
        // abandoned_ makes closeEvent skip FormClose.
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

bool TForm2::FormShow() {
    const KonfTell tell = [this](const std::string& text, bool error) { this->tell(text, error); };
    // A failed stop returns false, so showEvent marks the window abandoned.
    if (!session_.stopservice(tell)) return false;
    if (!session_.load(tell)) {
        // Closing then only starts the service again.
        QTimer::singleShot(0, this, &QWidget::close);
        return true;
    }
    showchoices();
    return true;
}

void TForm2::showchoices() {
    // A copy: setting the boxes applies their rules to the session's choices.
    const KonfChoices choices = session_.choices();
    for (int i = 0; i < rootcount; ++i)
        rootedits_[i]->setText(QString::fromStdString(choices.roots[i]));
    CheckBox1->setChecked(choices.relocate);
    CheckBox2->setChecked(choices.move);
    CheckBox3->setChecked(choices.isoimage);
    CheckBox4->setChecked(choices.keep3);
    CheckBox5->setChecked(choices.keep6);
    // Ports are held as text in the choices and converted for the spin controls.
    for (int i = 0; i < portcount; ++i) updowns_[i]->setPosition(std::stoi(choices.ports[i]));
}

// The fields as they stand when the window closes.
void TForm2::takefields() {
    for (int i = 0; i < rootcount; ++i) session_.takeroot(i, rootedits_[i]->text().toStdString());
    for (int i = 0; i < portcount; ++i) session_.setport(i, portedits_[i]->text().toStdString());
    session_.setrelocation(CheckBox1->isChecked(), CheckBox2->isChecked());
    session_.setisoimage(CheckBox3->isChecked());
    session_.setkeep3(CheckBox4->isChecked());
    session_.setkeep6(CheckBox5->isChecked());
}

void TForm2::tell(const std::string& text, bool error) {
    if (error) {
        QMessageBox::critical(this, applicationtitle, QString::fromStdString(text));
    } else {
        QMessageBox::information(this, applicationtitle, QString::fromStdString(text));
    }
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // Only the user moving on counts, not a message box or another window
        // taking the focus for a while.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost for any other reason, such as a tab or a mouse click, triggers the check of
        // that root.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            for (int i = 0; i < rootcount; ++i)
                if (watched == rootedits_[i]) Edit1Exit(i);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm2::Edit1Exit(int root) {
    QLineEdit* edit = rootedits_[root];
    const KonfTell tell = [this](const std::string& text, bool error) { this->tell(text, error); };
    // An accepted root needs nothing more; a refused one is reset to the session's current value,
    // and the focus returns to the edit.
    if (session_.setroot(root, edit->text().toStdString(), tell)) return;
    edit->setText(QString::fromStdString(session_.choices().roots[root]));
    // After the focus change that is under way, or it would win.
    QTimer::singleShot(0, edit, [edit] { edit->setFocus(Qt::OtherFocusReason); });
}

void TForm2::choosefolder(int root) {
    QLineEdit* edit = rootedits_[root];
    QFileDialog dialog(this, tr8(rootrows[root].choosertitle));
    dialog.setObjectName("SaveDialog1");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                      QFileDialog::DontUseNativeDialog);
    // The typed text goes through nativepath, so a path typed with backslashes still opens the
    // chooser in that folder.
    if (!edit->text().isEmpty())
        dialog.setDirectory(QString::fromStdString(nativepath(edit->text().toStdString())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString folder = dialog.selectedFiles().constFirst();
    // The chosen folder always gets a trailing "/", matching how the roots are shown.
    if (!folder.endsWith('/')) folder += '/';
    edit->setText(folder);
}

void TForm2::Info1Click() {
    TForm6 dialog(this);
    dialog.exec();
}

void TForm2::closeEvent(QCloseEvent* event) {
    // closed_ makes FormClose run only once even if several close requests arrive. opened_ is
    // false when the window closes before it was first shown.
    if (!abandoned_ && opened_ && !closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

void TForm2::FormClose() {
    takefields();
    const KonfTell tell = [this](const std::string& text, bool error) { this->tell(text, error); };
    const AskOverwrite ask = [this] {
        return QMessageBox::question(this, applicationtitle, tr8(konftext::alreadyholdsdata),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // The result of finish is not used here; its messages reach the user through tell.
    session_.finish(ask, tell);
    // After finishing, the fields show the roots as the session now holds them.
    for (int i = 0; i < rootcount; ++i)
        rootedits_[i]->setText(QString::fromStdString(session_.choices().roots[i]));
}
