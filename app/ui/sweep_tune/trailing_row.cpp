#include "app/ui/sweep_tune/trailing_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

namespace Theme = ui::Theme;

TrailingRow::TrailingRow(std::vector<QWidget*> leading, QWidget* trailing) : trailing_(trailing) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(Theme::Space::item));
    first_ = new QHBoxLayout;
    first_->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : leading) {
        first_->addWidget(w);
        leading_.push_back(w);
    }
    first_->addStretch(1);
    second_ = new QHBoxLayout;
    second_->setContentsMargins(0, 0, 0, 0);
    second_->addStretch(1);
    column->addLayout(first_);
    column->addLayout(second_);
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
    for (QWidget* w : leading_)
        if (!w->isHidden()) needs += w->sizeHint().width() + first_->spacing();
    const bool wrap = needs > width();
    if (wrap == wrapped_) return;
    wrapped_ = wrap;
    (wrap ? first_ : second_)->removeWidget(trailing_);
    (wrap ? second_ : first_)->addWidget(trailing_);
}

}  // namespace korvel::app
