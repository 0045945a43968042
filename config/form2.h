#pragma once
// The configuration window: the four data roots, the relocation options, the
// backup policy and the five ports. Opening stops the service; closing saves,
// relocates changed roots and starts the service again.

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "config/session.h"
#include "config/settings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class ServiceControl;
class UpDown;

class TForm2 : public QMainWindow {
    Q_OBJECT
  public:
    TForm2(KonfOptions options, ServiceControl& services, QWidget* parent = nullptr);
    ~TForm2() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createcontrols(QWidget* client);
    void createmenu();
    QCheckBox* createcheckbox(QWidget* client, const char* name, const QString& caption,
                              QRect geometry, bool wrapped);

    bool FormShow();
    void showchoices();
    void takefields();
    void Edit1Exit(int root);
    void choosefolder(int root);
    void Info1Click();
    void FormClose();
    void tell(const std::string& text, bool error);

    KonfSession session_;
    bool opened_ = false;
    bool abandoned_ = false;  // the service could not be stopped: end untouched
    bool closed_ = false;

    std::array<QLineEdit*, rootcount> rootedits_{};  // Edit2, Edit4, Edit6, Edit8
    std::array<QLineEdit*, portcount> portedits_{};  // Edit1, Edit3, Edit5, Edit7, Edit9
    std::array<UpDown*, portcount> updowns_{};       // UpDown1 to UpDown5
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
};
