/*
 * Lays out a level row and an actions widget by hand, on one line or stacked. `rowHint` and
 * `wideWidth` feed both the size hints and `place`, so the height offered to the parent layout and
 * the actual geometry follow the same rule. A new row, a resize or a child's layout request leads
 * to `place`.
 */
#include "app/ui/editor/editor_footer.h"

#include <algorithm>

#include <QEvent>

namespace korvel::app::ui {

EditorFooter::EditorFooter(QWidget* actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    actions_->setParent(this);
    // Not fixed upright: a fixed policy would cap the height at the one-line hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void EditorFooter::setLevelRow(QWidget* row) {
    // The same row must return early, or the `delete` below would destroy the widget being
    // installed. The footer owns its row and destroys a replaced one.
    if (row_ == row) return;
    delete row_;
    row_ = row;
    if (row_) {
        row_->setParent(this);
        // `setParent` leaves a widget hidden, so it must be shown again.
        row_->show();
    }
    updateGeometry();
    place();
}

QSize EditorFooter::rowHint() const {
    // `isHidden` is true only for a row hidden itself, so the row still counts before the footer
    // is on screen.
    if (!row_ || row_->isHidden()) return {0, 0};
    const QSize hint = row_->sizeHint().expandedTo(row_->minimumSizeHint());
    return {std::min(levelRowMax, hint.width()), hint.height()};
}

int EditorFooter::wideWidth() const {
    const int row = rowHint().width();
    // The row, the least room of 8 points with the line's spacing on both sides, the actions.
    return 2 * padX + (row > 0 ? row + 3 * gap : 0) + actions_->sizeHint().width();
}

// With a row 520 wide and actions 200 wide the line needs 44 + 520 + 24 + 200 = 788, so 787 stacks
// and 788 does not.
bool EditorFooter::stackedAt(int width) const { return rowHint().width() > 0 && width < wideWidth(); }

int EditorFooter::heightForWidth(int width) const {
    const int row = rowHint().height(), actions = actions_->sizeHint().height();
    if (stackedAt(width)) return padTop + row + stackedGap + actions + padBottom;
    return padTop + std::max(row, actions) + padBottom;
}

QSize EditorFooter::sizeHint() const {
    const int width = wideWidth();
    return {width, heightForWidth(width)};
}

QSize EditorFooter::minimumSizeHint() const {
    // The stacked form needs only the wider of the two, not their sum.
    const int width = 2 * padX + std::max(actions_->sizeHint().width(), row_ ? row_->minimumSizeHint().width() : 0);
    return {width, heightForWidth(wideWidth())};
}

bool EditorFooter::event(QEvent* event) {
    // A child's size changed (the spinner came or went, a text changed): lay out again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void EditorFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void EditorFooter::place() {
    const QSize actions = actions_->sizeHint();
    const QSize row = rowHint();
    const int inner = std::max(0, width() - 2 * padX);
    const int right = width() - padX;
    if (stacked()) {
        // `row_` is not null here, because stacking requires a row with a width above zero.
        row_->setGeometry(padX, padTop, std::min(levelRowMax, inner), row.height());
        actions_->setGeometry(right - actions.width(), padTop + row.height() + stackedGap, actions.width(), actions.height());
        return;
    }
    const int line = std::max(row.height(), actions.height());
    actions_->setGeometry(right - actions.width(), padTop + (line - actions.height()) / 2, actions.width(), actions.height());
    if (row_ && !row_->isHidden()) {
        const int room = inner - actions.width() - 3 * gap;
        // On one line `room` is at least the row's hint, and `rowHint` caps that hint at
        // `levelRowMax`, so the clamp's bounds are in order. Spare width goes to the row up to
        // that cap.
        row_->setGeometry(padX, padTop + (line - row.height()) / 2, std::clamp(room, row.width(), levelRowMax), row.height());
    }
}

}  // namespace korvel::app::ui
