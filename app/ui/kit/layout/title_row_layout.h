#pragma once
// `TitleRowLayout`: a header row of a title and the controls that go with it. The leading
// items (a mark, say, and the title last) start the row; the trailing items end it, at
// their ideal sizes, with the room between them going to the title. When the title at its
// ideal width would not fit beside the controls, the controls move to a line of their own
// under it, still trailing, so that the title is drawn whole; only a title wider than the
// whole row is cut. Its height follows the width it is given (height for width). Items
// are `spacing` apart in a line, the two lines `line` apart. Main thread only.

#include <vector>

#include <QSize>

#include "app/ui/kit/layout/item_list_layout.h"

namespace korvel::app::ui {

class TitleRowLayout final : public ItemListLayout {
public:
    TitleRowLayout(int spacing, int line, QWidget* parent = nullptr);

    // The items added so far start the row; the last of them is the title. The items added
    // after end it.
    void endLeading() { leading_ = count(); }
    // Whether the controls take a line of their own at `width`.
    bool wraps(int width) const;
    void setSpacing(int spacing) override;
    int spacing() const override { return spacing_; }

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    void taken(int index) override {
        if (index < leading_) --leading_;
    }
    // The ideal width and height of the items in [from, to), hidden ones left out.
    QSize span(int from, int to) const;
    int leading_ = 0;
    int spacing_, line_;
};

}  // namespace korvel::app::ui
