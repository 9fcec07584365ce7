#pragma once
// `MenuRowsView`: a long run of a menu's plain items (the Presets submenu of a store of
// thousands) shown by one widget in the menu in place of an action per item. It draws
// only the rows in view, each as the menu's style draws an item (its highlight and its
// tick), and scrolls by the wheel, the keys and the menu's scroll arrows; the pointer
// and the keys highlight and choose rows as they do the menu's own items, and Up or Down
// past its first or last row hand the keys back to the menu. Choosing a row closes the
// menus it was chosen from, then calls `perform` with its action. Assistive technology
// is shown every row as a menu item, in view or not. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "app/ui/kit/controls/whole_list_accessible.h"
#include "app/ui/menu_bar/status_menu_model.h"

class QMenu;
class QWidgetAction;
class QStyleOptionMenuItem;
class QKeyEvent;

namespace korvel::app {

class MenuRowsView final : public QWidget, public ui::AccessibleRows {
public:
    using Entry = StatusMenuModel::Entry;
    using Perform = std::function<void(const StatusMenuModel::Action&)>;
    // A run of items longer than this is shown by a view; a shorter one as the menu's items.
    static constexpr std::size_t viewPast = 64;
    // A title as a menu item's text: an ampersand marks no key ("Jazz & Classical").
    static QString text(const std::string& title);

    // Adds the view of `rows` (items, each with an action and no submenu) to `menu`; `tree`
    // keeps the entries alive as long as the view.
    static MenuRowsView* add(QMenu& menu, std::shared_ptr<const std::vector<Entry>> tree, std::span<const Entry> rows,
                             Perform perform);

    std::size_t count() const { return rows_.size(); }
    // The row highlighted, and the first row in view.
    std::optional<std::size_t> highlighted() const { return lit_; }
    std::size_t top() const { return top_; }
    std::size_t shownRows() const { return shown_; }
    // Where row `row` is drawn while in view, in this widget's coordinates.
    std::optional<QRect> rowRect(std::size_t row) const;
    // Brings `row` into view (scrolled as little as it takes).
    void reveal(std::size_t row);
    QWidgetAction* action() const { return action_; }

    QSize sizeHint() const override;

    int accessibleRowCount() const override { return static_cast<int>(rows_.size()); }
    QString accessibleRowText(int row, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(int) const override { return QAccessible::MenuItem; }
    QAccessible::State accessibleRowState(int row) const override;
    QRect accessibleRowRect(int row) const override;
    QStringList accessibleRowActions(int row) const override;
    void accessibleRowAction(int row, const QString& action) override;
    int accessibleRowOf(const QObject*) const override { return -1; }
    int accessibleFocusRow() const override { return lit_ ? static_cast<int>(*lit_) : -1; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuRowsView(QMenu& menu, std::shared_ptr<const std::vector<Entry>> tree, std::span<const Entry> rows,
                 Perform perform);
    const StatusMenuModel::Item& item(std::size_t row) const;
    QStyleOptionMenuItem option(std::size_t row) const;
    // The row's height, and the text width of the widest row (measured once).
    int rowHeight() const;
    int widest() const;
    // The scroll arrows' height, and whether each shows (there is more above or below).
    int arrowHeight() const;
    bool moreAbove() const { return top_ > 0; }
    bool moreBelow() const { return top_ + shown_ < rows_.size(); }
    std::optional<std::size_t> rowAt(QPoint at) const;
    void light(std::optional<std::size_t> row);
    void scrollBy(long rows);
    void choose(std::size_t row);
    // A key for the run: moves its highlight or chooses its row; false when it is the menu's.
    bool take(const QKeyEvent& event);
    // The run became the menu's highlighted entry: by the keys, its row on their side lights.
    void enter();
    void stepWhileHovered();

    QMenu& menu_;
    QWidgetAction* action_ = nullptr;
    std::shared_ptr<const std::vector<Entry>> tree_;
    std::span<const Entry> rows_;
    Perform perform_;
    bool ticks_ = false;  // a row is ticked: every row keeps room for the tick
    std::size_t top_ = 0, shown_ = 0;
    std::optional<std::size_t> lit_;
    int lastKey_ = 0;  // the menu's last arrow key, that tells from where the keys came in
    bool pointing_ = false;  // the pointer, not a key, is making the run the menu's highlighted entry
    mutable std::optional<int> rowHeight_, widest_;
    QTimer arrowStep_;  // scrolls a row at a time while the pointer rests on an arrow
    int arrowDirection_ = 0;
};

}  // namespace korvel::app
