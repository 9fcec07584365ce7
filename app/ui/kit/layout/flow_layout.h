#pragma once
// `FlowLayout`: sets its items one after another in rows, like words in a paragraph: left
// to right, starting a new row when the next item would pass the width. Every item keeps
// its ideal size (its size hint): nothing shrinks or wraps inside itself, and an item wider
// than the row takes a row of its own and reaches past the right edge. The items of a row
// are centred on the row's middle line; rows are `line` apart, items `spacing` apart. Its
// height follows the width it is given (height for width), so a column of fixed width
// grows by whole rows. Nothing is cached between passes. Main thread only.

#include <optional>
#include <utility>
#include <vector>

#include <QSize>

#include "app/ui/kit/layout/item_list_layout.h"

namespace korvel::app::ui {

class FlowLayout final : public ItemListLayout {
public:
    // One row: each item's index among the layout's items and its ideal size.
    using Row = std::vector<std::pair<int, QSize>>;

    FlowLayout(int spacing, int line, QWidget* parent = nullptr);

    // The rows for a width limit (none: unlimited); always at least one (an empty one when
    // there are no sizes).
    static std::vector<Row> rows(const std::vector<QSize>& sizes, std::optional<int> limit, int spacing);
    // The size the rows take: the proposed width when there is one, else the widest row;
    // the rows' heights with `line` between them.
    static QSize measure(const std::vector<QSize>& sizes, std::optional<int> width, int spacing, int line);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSize> sizes() const;
    int spacing_, line_;
};

}  // namespace korvel::app::ui
