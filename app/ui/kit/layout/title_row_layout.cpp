/*
 * Lays out a header row in two groups split at `leading_`, measuring both with `span` whenever
 * they are needed. `wraps` compares them with the width, and both the reported height and the
 * final placement follow its answer, so the two agree for any one width. `endLeading` has to come
 * between adding the two groups: until then `leading_` is 0 and the items count as trailing.
 */
#include "app/ui/kit/layout/title_row_layout.h"

#include <algorithm>

#include <QWidget>

namespace korvel::app::ui {

TitleRowLayout::TitleRowLayout(int spacing, int line, QWidget* parent)
    : ItemListLayout(parent), spacing_(spacing), line_(line) {
    setContentsMargins(0, 0, 0, 0);
}

QSize TitleRowLayout::span(int from, int to) const {
    int width = 0, height = 0, shown = 0;
    for (int i = from; i < to; ++i) {
        QLayoutItem* item = items_[static_cast<std::size_t>(i)];
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        width += size.width();
        height = std::max(height, size.height());
        ++shown;
    }
    // Gaps fall only between shown items: widths of 20 and 100 at a spacing of 8 make 128, and a
    // lone item gets no gap.
    if (shown > 1) width += spacing_ * (shown - 1);
    return {width, height};
}

void TitleRowLayout::setSpacing(int spacing) {
    if (spacing_ == spacing) return;
    spacing_ = spacing;
    invalidate();
}

bool TitleRowLayout::wraps(int width) const {
    const QSize lead = span(0, leading_), trail = span(leading_, count());
    // With one group empty there is nothing to move apart, so the row stays on one line however
    // narrow it is.
    if (lead.isEmpty() || trail.isEmpty()) return false;
    // With a lead of 128, a spacing of 8 and a trail of 60, a width of 196 still fits and 195
    // wraps.
    return lead.width() + spacing_ + trail.width() > width;
}

int TitleRowLayout::heightForWidth(int width) const {
    const QSize lead = span(0, leading_), trail = span(leading_, count());
    if (!wraps(width)) return std::max(lead.height(), trail.height());
    return lead.height() + line_ + trail.height();
}

QSize TitleRowLayout::sizeHint() const {
    const QSize lead = span(0, leading_), trail = span(leading_, count());
    const int gap = lead.width() > 0 && trail.width() > 0 ? spacing_ : 0;
    return {lead.width() + gap + trail.width(), std::max(lead.height(), trail.height())};
}

QSize TitleRowLayout::minimumSize() const {
    // As narrow as the controls' line, the title then on its own line above it.
    const int narrowest = std::max(span(leading_, count()).width(), 1);
    return {narrowest, heightForWidth(narrowest)};
}

void TitleRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QSize lead = span(0, leading_), trail = span(leading_, count());
    const bool wrapped = wraps(rect.width());
    const int leadLine = wrapped ? lead.height() : std::max(lead.height(), trail.height());
    // The leading items from the left, the title taking what the line leaves it (its ideal
    // width at most on a line of its own).
    const int title = leading_ - 1;
    // The leading width without the title, gaps kept: 128 less a title of 100 leaves 28. A hidden
    // title was not counted in `lead`, so nothing is taken off for it.
    const int others = title >= 0 ? lead.width() - (items_[static_cast<std::size_t>(title)]->isEmpty()
                                                        ? 0
                                                        : items_[static_cast<std::size_t>(title)]->sizeHint().width())
                                  : 0;
    int x = rect.left();
    for (int i = 0; i < leading_; ++i) {
        QLayoutItem* item = items_[static_cast<std::size_t>(i)];
        if (item->isEmpty()) continue;
        QSize size = item->sizeHint();
        // A widget that may grow upright spans its line, as in Qt's own rows.
        if (item->widget() && (item->widget()->sizePolicy().verticalPolicy() & QSizePolicy::GrowFlag))
            size.setHeight(std::min(leadLine, item->maximumSize().height()));
        if (i == title) {
            // In a row 300 wide, 300 - 28 - (8 + 60) gives the title 204 on a shared line;
            // wrapped, 272 is free but the title stops at its ideal 100.
            const int room = rect.width() - others - (wrapped || trail.isEmpty() ? 0 : spacing_ + trail.width());
            size.setWidth(std::max(0, wrapped ? std::min(size.width(), room) : room));
        }
        item->setGeometry(QRect(QPoint(x, rect.top() + (leadLine - size.height()) / 2), size));
        x += size.width() + spacing_;
    }
    // The trailing items from the right, on the title's line or under it.
    const int top = wrapped ? rect.top() + lead.height() + line_ : rect.top();
    const int trailLine = wrapped ? trail.height() : leadLine;
    // `QRect::right()` is left + width - 1, hence the 1. Going backwards from there puts the last
    // item at the edge and keeps the order of adding.
    x = rect.right() + 1;
    for (int i = count() - 1; i >= leading_; --i) {
        QLayoutItem* item = items_[static_cast<std::size_t>(i)];
        if (item->isEmpty()) continue;
        const QSize size = item->sizeHint();
        x -= size.width();
        item->setGeometry(QRect(QPoint(x, top + (trailLine - size.height()) / 2), size));
        x -= spacing_;
    }
}

}  // namespace korvel::app::ui
