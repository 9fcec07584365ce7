/*
 * Paints the rows of a boxed list and the box behind them straight from stored state. The setters
 * store a value and ask for a repaint, and the paint code then works inwards from the right edge:
 * spinner, trailing text, and what is left goes to the title. The spinner is the one child widget,
 * so it is placed by hand, both when it is made and when the width changes. The box draws its fill
 * and edge and owns the unspaced column that rows are added to.
 */
#include "app/ui/onboarding/radio_row.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

RadioRow::RadioRow(const QString& title, double height, bool first, QWidget* parent)
    : QWidget(parent), title_(title), first_(first) {
    setFixedHeight(static_cast<int>(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
}

void RadioRow::setOn(bool on) {
    on_ = on;
    setAccessibleDescription(on ? "selected" : "");
    update();
}

void RadioRow::setTrailing(const QString& trailing) {
    trailing_ = trailing;
    update();
}

void RadioRow::setBusy(const std::optional<QString>& label) {
    // The old spinner goes first, so a second call while busy swaps it rather than stacking two.
    // Deleting null does nothing.
    delete spinner_;
    spinner_ = label ? new Spinner(*label, this) : nullptr;
    placeSpinner();
    // Qt keeps a child added to a visible parent hidden until it is shown.
    if (spinner_) spinner_->show();
    update();
}

void RadioRow::placeSpinner() {
    if (spinner_) spinner_->move(width() - static_cast<int>(L::rowInset) - Spinner::side, (height() - Spinner::side) / 2);
}

void RadioRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSpinner();
}

void RadioRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    if (on_) painter.fillRect(rect(), L::markFill.color(look));
    if (!first_) painter.fillRect(QRectF(0, 0, width(), 0.5), L::hairline.color(look));
    const QRectF mark(L::rowInset, (height() - L::radio) / 2, L::radio, L::radio);
    if (on_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x15, 0x17, 0x1E));
        painter.drawEllipse(mark);
        // The pen is centred on its path, so an inset of half its width, 2.25 of 4.5, puts the
        // ring's outer edge on the mark's bounds and leaves the dark disc showing in the middle.
        painter.setPen(QPen(L::selectionRing.color(look), 4.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(mark.adjusted(2.25, 2.25, -2.25, -2.25));
    } else {
        painter.setPen(QPen(L::placeholder.color(look), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(mark.adjusted(0.25, 0.25, -0.25, -0.25));
    }
    const double textLeft = mark.right() + L::rowGap;
    // The right edge still free; each item drawn at the end moves it left by its own width and a
    // gap.
    double right = width() - L::rowInset;
    if (spinner_) right -= Spinner::side + L::rowGap;
    if (!trailing_.isEmpty()) {
        QFont small = Theme::font(11.5);
        painter.setFont(small);
        painter.setPen(L::secondary.color(look));
        const double w = QFontMetricsF(small).horizontalAdvance(trailing_) + 1;
        painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignRight | Qt::AlignVCenter, trailing_);
        right -= w + L::rowGap;
    }
    painter.setFont(Theme::font(Theme::TextSize::body));
    painter.setPen(L::text.color(look));
    painter.drawText(QRectF(textLeft, 0, right - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     oneLine(title_, painter.font(), right - textLeft));
}

void RadioRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the row that took the press, so dragging off the row before letting
    // go cancels the click.
    if (isEnabled() && rect().contains(event->position().toPoint())) onClick();
}

ListBox::ListBox(QWidget* parent) : QWidget(parent) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
}

void ListBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = Appearances::of(this);
    QPainterPath shape;
    // Half the edge's 0.5 pen, so that the stroke stays inside the widget and is not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), Theme::Radius::well, Theme::Radius::well);
    painter.fillPath(shape, L::boxFill.color(look));
    painter.setPen(QPen(L::hairline.color(look), 0.5));
    painter.drawPath(shape);
}

}  // namespace korvel::app::ui
