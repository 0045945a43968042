#pragma once
// Two small controls the window needs beyond Qt's own: a check box whose
// caption wraps, and an up-down control coupled to a free text field.

#include <QCheckBox>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A check box whose caption wraps over as many lines as its width needs.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    QRect textrect() const;
};

// Up and down arrows that step a number within a range and write it, as plain
// digits, into the text field they belong to. The field stays free text.
class UpDown : public QWidget {
    Q_OBJECT
  public:
    UpDown(QLineEdit* associate, int min, int max, QWidget* parent = nullptr);

    // Shows `value`, clamped to the range, in the field.
    void setPosition(int value);
    int position() const { return position_; }

  private:
    void step(int delta);

    QLineEdit* associate_;
    int min_;
    int max_;
    int position_;
    QToolButton* up_;
    QToolButton* down_;
};
