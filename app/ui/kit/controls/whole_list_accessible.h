#pragma once
// A long list to accessibility: a list that makes widgets only for the rows in view still
// shows assistive technology every row. The list's element has one child per row of its
// model, each an element of its own (made when first asked for and kept while the list
// lives) that reads the row's name, value, role, state and place from the list and acts
// through it, whether the row is in view or not. A list widget that wants this derives
// from `AccessibleRows` as well and calls `AccessibleRows::install()` once; Qt's factory
// then gives it this element. Main thread only.

#include <functional>
#include <map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

namespace korvel::app::ui {

// What a list tells accessibility of its rows, by index in the model.
class AccessibleRows {
public:
    virtual ~AccessibleRows() = default;
    // Puts the factory of these lists' elements in place (once a process).
    static void install();
    virtual QAccessible::Role accessibleListRole() const { return QAccessible::List; }
    virtual int accessibleRowCount() const = 0;
    virtual QString accessibleRowText(int row, QAccessible::Text text) const = 0;
    virtual QAccessible::Role accessibleRowRole(int row) const = 0;
    // The row's state; `focused` where the list's keyboard cursor is, `offscreen` when out
    // of view.
    virtual QAccessible::State accessibleRowState(int row) const = 0;
    // The row's frame on the screen (out of the list's view when scrolled away).
    virtual QRect accessibleRowRect(int row) const = 0;
    virtual QStringList accessibleRowActions(int row) const = 0;
    virtual void accessibleRowAction(int row, const QString& action) = 0;
    // The row a widget of the list stands for (a row in view), or -1.
    virtual int accessibleRowOf(const QObject* widget) const = 0;
    // The row the keyboard is on, or -1.
    virtual int accessibleFocusRow() const = 0;

    // Tells assistive technology that the keyboard moved to `row` of `list`.
    static void tellFocus(QWidget* list, int row);
    // Tells it that the rows of `list` changed (added, removed or moved).
    static void tellReordered(QWidget* list);
};

class WholeListAccessible : public QAccessibleWidget {
public:
    WholeListAccessible(QWidget* list, AccessibleRows* rows);
    ~WholeListAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    AccessibleRows* rows_;
    mutable std::map<int, QAccessible::Id> made_;  // the rows' elements, by row
};

}  // namespace korvel::app::ui
