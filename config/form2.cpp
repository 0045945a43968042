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
#include "config/relocation.h"
#include "config/servicecontrol.h"
#include "config/widgets.h"
#include "fileutil/inifile.h"

namespace {

constexpr int clientwidth = 539;
constexpr int clientheight = 580;
constexpr int portmin = 1;
constexpr int portmax = 32767;

const char* const stopfailed =
    "Führen Sie das Programm als Administrator aus oder beenden Sie den Dienst \"Skribolantium "
    "Service\" unter Verwaltung-Dienste manuell.";
const char* const startfailed =
    "Starten Sie den Dienst \"Skribolantium Service\" unter Verwaltung-Dienste manuell.";
const char* const cannotcreate = "Das angegebene Verzeichnis kann nicht erzeugt werden!";
const char* const alreadyholdsdata =
    "Das neue Verzeichnis enthält bereits Daten. Trotzdem kopieren?";

struct RootRow {
    const char* label;
    const char* labelcaption;
    const char* edit;
    const char* button;
    const char* choosertitle;
};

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
    : QMainWindow(parent, Qt::WindowStaysOnTopHint),
      options_(std::move(options)),
      services_(services) {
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
    setFixedSize(sizeHint());
}

TForm2::~TForm2() = default;

QCheckBox* TForm2::createcheckbox(QWidget* client, const char* name, const QString& caption,
                                  QRect geometry, bool wrapped) {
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
        const int top = 30 + 28 * i;
        createlabel(client, row.label, tr8(row.labelcaption), QRect(16, top + 3, 180, 16), false);
        auto* edit = new QLineEdit(client);
        edit->setObjectName(row.edit);
        edit->setGeometry(200, top, 290, 21);
        edit->installEventFilter(this);
        rootedits_[i] = edit;
        auto* button = new QToolButton(client);
        button->setObjectName(row.button);
        button->setGeometry(496, top, 24, 21);
        button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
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
        if (on && CheckBox5->isChecked()) CheckBox5->setChecked(false);
    });
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) {
        if (on && CheckBox4->isChecked()) CheckBox4->setChecked(false);
    });

    createlabel(client, "Label4", "Porteinstellungen", QRect(16, 364, 300, 16), true);
    for (int i = 0; i < portcount; ++i) {
        const PortColumn& column = portcolumns[i];
        const int left = 16 + 100 * i;
        createlabel(client, column.label, column.caption, QRect(left, 386, 80, 16), false);
        auto* edit = new QLineEdit(client);
        edit->setObjectName(column.edit);
        edit->setGeometry(left, 404, 60, 21);
        portedits_[i] = edit;
        auto* updown = new UpDown(edit, portmin, portmax, client);
        updown->setObjectName(column.updown);
        updown->setGeometry(left + 60, 404, 17, 21);
        updowns_[i] = updown;
    }

    auto* save = new QPushButton("Speichern", client);
    save->setObjectName("BitBtn1");
    save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    save->setGeometry(412, 534, 108, 30);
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
    if (opened_) return;
    opened_ = true;
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    if (!FormShow()) {
        abandoned_ = true;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

bool TForm2::FormShow() {
    if (services_.servicerunning("", servicename) && !services_.servicestopwait(servicename)) {
        QMessageBox::critical(this, applicationtitle, tr8(stopfailed));
        return false;
    }
    try {
        loadsettings();
    } catch (const std::exception& e) {
        // Saving over a file that could not be read would cost the tenant table;
        // closing then only starts the service again.
        IniFile1.reset();
        QMessageBox::critical(this, applicationtitle,
                              tr8("Die Konfigurationsdatei kann nicht gelesen werden: ") +
                                  QString::fromStdString(e.what()));
        QTimer::singleShot(0, this, &QWidget::close);
    }
    return true;
}

void TForm2::loadsettings() {
    IniFile1 = std::make_unique<IniFile>(configfilepath(options_.programfolder));
    settings_ = readsettings(*IniFile1);
    for (int i = 0; i < rootcount; ++i)
        rootedits_[i]->setText(QString::fromStdString(settings_.roots[i]));
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    const auto defaults = defaultroots(options_.defaultbase);
    for (int i = 0; i < rootcount; ++i)
        if (rootedits_[i]->text().isEmpty())
            rootedits_[i]->setText(QString::fromStdString(defaults[i]));
    for (int i = 0; i < rootcount; ++i) altvz_[i] = rootedits_[i]->text().toStdString();
    CheckBox3->setChecked(settings_.sicherungen & modusisoimage);
    CheckBox4->setChecked(settings_.sicherungen & moduskeep3);
    CheckBox5->setChecked(settings_.sicherungen & moduskeep6);
    for (int i = 0; i < portcount; ++i) updowns_[i]->setPosition(settings_.ports[i]);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // Only the user moving on counts, not a message box or another window
        // taking the focus for a while.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            for (int i = 0; i < rootcount; ++i)
                if (watched == rootedits_[i]) Edit1Exit(i);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm2::Edit1Exit(int root) {
    QLineEdit* edit = rootedits_[root];
    if (edit->text().isEmpty() || trialcreate(edit->text().toStdString())) return;
    QMessageBox::critical(this, applicationtitle, tr8(cannotcreate));
    edit->setText(QString::fromStdString(altvz_[root]));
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
    if (!edit->text().isEmpty())
        dialog.setDirectory(QString::fromStdString(nativepath(edit->text().toStdString())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString folder = dialog.selectedFiles().constFirst();
    if (!folder.endsWith('/')) folder += '/';
    edit->setText(folder);
}

void TForm2::Info1Click() {
    TForm6 dialog(this);
    dialog.exec();
}

void TForm2::closeEvent(QCloseEvent* event) {
    if (!abandoned_ && opened_ && !closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

void TForm2::FormClose() {
    if (IniFile1 && saveconfiguration()) relocate();
    if (options_.startservice && !services_.servicestartwait("", servicename))
        QMessageBox::information(this, applicationtitle, tr8(startfailed));
}

bool TForm2::saveconfiguration() {
    KonfFields fields;
    fields.sicherungen =
        modusfromboxes(CheckBox3->isChecked(), CheckBox4->isChecked(), CheckBox5->isChecked());
    for (int i = 0; i < rootcount; ++i) fields.roots[i] = rootedits_[i]->text().toStdString();
    for (int i = 0; i < portcount; ++i) fields.ports[i] = portedits_[i]->text().toStdString();
    try {
        writesettings(*IniFile1, fields);
        IniFile1->updateFile();
        IniFile1.reset();
        return true;
    } catch (const std::exception& e) {
        // Without the new roots on disk, moving data to them would strand it.
        QMessageBox::critical(this, applicationtitle,
                              tr8("Die Konfigurationsdatei konnte nicht geschrieben werden: ") +
                                  QString::fromStdString(e.what()));
        return false;
    }
}

void TForm2::relocate() {
    RelocationRequest request;
    for (int i = 0; i < rootcount; ++i) request.fields[i] = rootedits_[i]->text().toStdString();
    request.oldroots = altvz_;
    request.relocate = CheckBox1->isChecked();
    request.move = CheckBox2->isChecked();
    request.datensaetze = settings_.datensaetze;
    const auto ask = [this] {
        return QMessageBox::question(this, applicationtitle, tr8(alreadyholdsdata),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    try {
        relocateonclose(request, ask);
    } catch (const RelocationError& e) {
        QMessageBox::critical(
            this, applicationtitle,
            tr8("Beim Umkopieren der Daten ist ein Fehler aufgetreten. Die übrigen Daten wurden "
                "nicht umkopiert.\n\n") +
                QString::fromStdString(e.what()));
    }
    for (int i = 0; i < rootcount; ++i)
        rootedits_[i]->setText(QString::fromStdString(request.fields[i]));
}
