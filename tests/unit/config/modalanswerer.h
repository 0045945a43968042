#pragma once
// Answers the modal boxes and dialogs a test provokes, as a user would, and
// remembers what they said.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <utility>

class ModalAnswerer : public QObject {
  public:
    struct Box {
        QMessageBox::Icon icon;
        QString text;
        QStringList buttons;  // their captions, in the box's order
    };

    // Message boxes are answered with `answers` in turn, then with OK; any
    // other modal dialog goes to `dialoghandler`.
    explicit ModalAnswerer(QList<QMessageBox::StandardButton> answers = {},
                           std::function<void(QDialog*)> dialoghandler = {})
        : answers_(std::move(answers)), dialoghandler_(std::move(dialoghandler)) {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::answer);
        timer_.start(10);
    }

    QList<Box> boxes;
    int dialogs = 0;

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QStringList captions;
            for (QAbstractButton* b : box->buttons()) captions << b->text();
            boxes.append({box->icon(), box->text(), captions});
            const auto button = answers_.isEmpty() ? QMessageBox::Ok : answers_.takeFirst();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialoghandler_) {
            ++dialogs;
            dialoghandler_(dialog);
        }
    }

    QTimer timer_;
    QList<QMessageBox::StandardButton> answers_;
    std::function<void(QDialog*)> dialoghandler_;
};
