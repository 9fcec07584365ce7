/*
 * Breaks a list of item sizes into rows and places the items from those rows. Measuring and
 * placing both go through `rows` with sizes read afresh from the items, so the height promised for
 * a width matches the rows later laid out at that width.
 */
#include "app/ui/kit/layout/flow_layout.h"

#include <algorithm>
#include <optional>

#include <QWidget>

namespace korvel::app::ui {

FlowLayout::FlowLayout(int spacing, int line, QWidget* parent) : ItemListLayout(parent), spacing_(spacing), line_(line) {
    // Measuring and placing never read the margins, so they have to be zero.
    setContentsMargins(0, 0, 0, 0);
}

std::vector<FlowLayout::Row> FlowLayout::rows(const std::vector<QSize>& sizes, std::optional<int> limit, int spacing) {
    std::vector<Row> made(1);
    long long x = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // With limit 100 and spacing 10, widths 40, 40 and 30 give two rows: the second item ends
        // at 90, but the third would start at 100 and end at 130.
        const QSize size = sizes[i];
        // The first item of a row stays, however wide; the test leaves out the spacing
        // after the item itself.
        if (x > 0 && limit && x + size.width() > *limit) {
            made.emplace_back();
            x = 0;
        }
        made.back().emplace_back(static_cast<int>(i), size);
        x += size.width() + spacing;
    }
    return made;
}

QSize FlowLayout::measure(const std::vector<QSize>& sizes, std::optional<int> width, int spacing, int line) {
    const std::vector<Row> broken = rows(sizes, width, spacing);
    int widest = 0, height = 0;
    for (const Row& row : broken) {
        int w = 0, h = 0;
        for (const auto& [index, size] : row) {
            w += size.width();
            h = std::max(h, size.height());
        }
        if (row.size() > 1) w += spacing * static_cast<int>(row.size() - 1);
        widest = std::max(widest, w);
        height += h;
    }
    // There is always at least one row, so the number of gaps cannot be negative.
    height += line * static_cast<int>(broken.size() - 1);
    return {width.value_or(widest), height};
}


// Hidden items keep an entry, so a position here is also the item's index in `items_`, which
// setGeometry relies on.
std::vector<QSize> FlowLayout::sizes() const {
    std::vector<QSize> made;
    made.reserve(items_.size());
    // A hidden widget takes no room, as in Qt's own layouts.
    for (QLayoutItem* item : items_) made.push_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return made;
}

int FlowLayout::heightForWidth(int width) const { return measure(sizes(), width, spacing_, line_).height(); }

// No limit means a single row.
QSize FlowLayout::sizeHint() const { return measure(sizes(), std::nullopt, spacing_, line_); }

QSize FlowLayout::minimumSize() const {
    // As narrow as its widest item; as tall as that width needs.
    int widest = 0;
    for (const QSize& size : sizes()) widest = std::max(widest, size.width());
    return {widest, heightForWidth(widest)};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<Row> broken = rows(sizes(), rect.width(), spacing_);
    int y = rect.top();
    for (const Row& row : broken) {
        int tallest = 0;
        // The row's tallest item must be known before any is placed: in a row 30 tall, an item of
        // 20 sits 5 down.
        for (const auto& [index, size] : row) tallest = std::max(tallest, size.height());
        int x = rect.left();
        for (const auto& [index, size] : row) {
            items_[static_cast<std::size_t>(index)]->setGeometry(
                QRect(QPoint(x, y + (tallest - size.height()) / 2), size));
            x += size.width() + spacing_;
        }
        y += tallest + line_;
    }
}

}  // namespace korvel::app::ui
