#pragma once
// The product information dialog: name, version, copyright, picture and a
// link to the maker's web page.

#include <QDialog>

class QLabel;

inline constexpr const char* makerurl = "https://www.skribolantium.example/";

class TForm6 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm6(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate();

    QLabel* Label4 = nullptr;
};
