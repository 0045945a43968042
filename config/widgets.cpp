/*
 * Provides the wrapping check box, which paints its own indicator and caption. Also provides the
 * up-down control, made of two stacked auto-repeating arrow buttons that step the number in a line
 * edit.
 */
#include "config/widgets.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {}

QRect WrappingCheckBox::textrect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // The caption starts one pixel right of the indicator plus the style's label spacing, and
    // takes the rest of the width and the full height.
    const int left = indicator.right() + 1 + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    return QRect(left, 0, width() - left, height());
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // Pinned to the top so the box lines up with the caption's first line, however many lines it
    // wraps to.
    option.rect.moveTop(0);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textrect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
}

// A click anywhere on the widget, wrapped lines included, toggles the box.
bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

UpDown::UpDown(QLineEdit* associate, int min, int max, QWidget* parent)
    : QWidget(parent),
      associate_(associate),
      min_(min),
      max_(max),
      position_(min),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        // Without focus, the buttons leave the cursor in the text field.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setPosition(int value) {
    // With the range 1..32767, for example, 40000 shows as 32767.
    position_ = std::clamp(value, min_, max_);
    associate_->setText(QString::number(position_));
}

void UpDown::step(int delta) {
    // A number typed into the field is where the step starts from.
    bool ok = false;
    const int typed = associate_->text().toInt(&ok);
    // Typed "40000" clamps to 32767, plus 1 gives 32768, which setPosition clamps back to 32767;
    // text that is not a number steps from the last position.
    setPosition((ok ? std::clamp(typed, min_, max_) : position_) + delta);
}
