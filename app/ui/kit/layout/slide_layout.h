#pragma once
// `SlideLayout`: sets its items one after another along one axis, each at its ideal length
// (down a vertical one, the height a wrapping item needs at the width it gets) and
// `spacing` apart, packed at the start; across the axis an item takes the room up to its
// largest size, centred (a column asks only for its items' least widths). Items keep their identity: when their order changes through
// `reorder`, or items came or went before `glide`, each one that changes place glides from
// where it is drawn to its new place with the motion given (frame by frame on the window's
// frame source; an immediate motion, or a window not on screen, puts them there at once).
// Main thread only.

#include <map>
#include <vector>

#include <QLayout>
#include <QPointer>
#include <QRect>

#include "app/ui/kit/motion/animated.h"

namespace korvel::app::ui {

class SlideLayout final : public QLayout {
public:
    SlideLayout(Qt::Orientation axis, int spacing, QWidget* parent = nullptr);
    ~SlideLayout() override;

    // Adds `widget` at the end (or at `index`), in its place at once.
    void insertWidget(int index, QWidget* widget);
    // Puts the items in the order of `order` (widgets of this layout; the others keep
    // their order after them) and lets those that change place glide there with `motion`.
    void reorder(const std::vector<QWidget*>& order, const Motion& motion);
    // Lets the items that were placed before glide to where they go now (after items came
    // or went); new ones are in their place at once.
    void glide(const Motion& motion);
    // Whether items are on their way to new places.
    bool sliding() const { return slide_.moving(); }
    // Where `widget` is laid out (its place once a glide ends).
    QRect placeOf(const QWidget* widget) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    void frame();
    // An item's length along a vertical axis at `width`.
    int heightOf(QLayoutItem* item, int width) const;
    std::vector<QLayoutItem*> items_;
    Qt::Orientation axis_;
    int spacing_;
    // Each widget's place, and while gliding where it started from.
    std::map<const QWidget*, QRect> places_, from_;
    Motion motion_;
    bool armed_ = false;
    Animated slide_{1};
};

}  // namespace korvel::app::ui
