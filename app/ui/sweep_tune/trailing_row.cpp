#include "app/ui/sweep_tune/trailing_row.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

namespace Theme = ui::Theme;

TrailingRow::TrailingRow(std::vector<std::vector<QWidget*>> leading, QWidget* trailing)
    : leading_(std::move(leading)), trailing_(trailing) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(Theme::Space::item));
    first_ = new QHBoxLayout;
    first_->setContentsMargins(0, 0, 0, 0);
    for (const auto& slot : leading_)
        for (QWidget* w : slot) first_->addWidget(w);
    first_->addStretch(1);
    second_ = new QHBoxLayout;
    second_->setContentsMargins(0, 0, 0, 0);
    second_->addStretch(1);
    column->addLayout(first_);
    column->addLayout(second_);
    // The first line keeps the height of the tallest control it may hold, and spare height
    // goes under both lines: a control swapped in the first moves nothing in the second.
    int tallest = trailing_->sizeHint().height();
    for (const auto& slot : leading_)
        for (QWidget* w : slot) tallest = std::max(tallest, w->sizeHint().height());
    first_->addStrut(tallest);
    column->addStretch(1);
    first_->addWidget(trailing_);
}

void TrailingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool TrailingRow::event(QEvent* event) {
    // A control's size changed (the trailing one's title with it): the row is laid again.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
}

void TrailingRow::place() {
    int needs = trailing_->sizeHint().width();
    for (const auto& slot : leading_) {
        int widest = 0;
        for (QWidget* w : slot) widest = std::max(widest, w->sizeHint().width());
        needs += widest + first_->spacing();
    }
    const bool wrap = needs > width();
    if (wrap == wrapped_) return;
    wrapped_ = wrap;
    (wrap ? first_ : second_)->removeWidget(trailing_);
    (wrap ? second_ : first_)->addWidget(trailing_);
}

}  // namespace korvel::app
