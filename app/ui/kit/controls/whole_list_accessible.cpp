/*
 * Answers accessibility queries about a list by asking the list itself, row by row. The factory
 * makes the list's element for a widget that is also an AccessibleRows; that element makes and
 * registers row elements on demand, keeps their ids by index and removes them when it goes. Row
 * elements hold an index and no content, so they need no update when the model changes, and they
 * turn invalid when their index falls past the end.
 */
#include "app/ui/kit/controls/whole_list_accessible.h"

#include <QWidget>
#include <QWindow>

namespace korvel::app::ui {

namespace {

// One row of a list, by its index: everything is read from the list when asked.
class RowElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowElement(QWidget* list, AccessibleRows* rows, int row) : list_(list), rows_(rows), row_(row) {}

    // The guarded pointer must be tested first: rows_ is another face of the same widget object
    // and dangles once that is gone. An index past the end after rows were removed is invalid as
    // well, and valid again if the list grows back.
    bool isValid() const override { return list_ && row_ < rows_->accessibleRowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override { return isValid() ? rows_->accessibleRowText(row_, kind) : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? rows_->accessibleRowRect(row_) : QRect(); }
    QAccessible::Role role() const override { return isValid() ? rows_->accessibleRowRole(row_) : QAccessible::NoRole; }
    QAccessible::State state() const override {
        if (isValid()) return rows_->accessibleRowState(row_);
        QAccessible::State gone;
        gone.invalid = true;
        return gone;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the action interface is a second base, at another address than the
        // first, and the caller gets a bare void pointer.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? rows_->accessibleRowActions(row_) : QStringList(); }
    void doAction(const QString& name) override {
        if (isValid() && actionNames().contains(name)) rows_->accessibleRowAction(row_, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QWidget> list_;
    AccessibleRows* rows_;
    int row_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* rows = dynamic_cast<AccessibleRows*>(object);
    // Null tells Qt that this factory does not know the object, so that it can try others.
    return widget && rows ? new WholeListAccessible(widget, rows) : nullptr;
}

}  // namespace

void AccessibleRows::install() {
    static const bool installed = (QAccessible::installFactory(&factory), true);
    (void)installed;
}

void AccessibleRows::tellFocus(QWidget* list, int row) {
    if (!QAccessible::isActive() || !list) return;
    QAccessibleEvent event(list, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

void AccessibleRows::tellReordered(QWidget* list) {
    if (!QAccessible::isActive() || !list) return;
    QAccessibleEvent event(list, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

WholeListAccessible::WholeListAccessible(QWidget* list, AccessibleRows* rows)
    : QAccessibleWidget(list, rows->accessibleListRole()), rows_(rows) {}

WholeListAccessible::~WholeListAccessible() {
    // Registered elements belong to Qt's accessibility cache, so they are deleted through it, by
    // id.
    for (const auto& [row, id] : made_) QAccessible::deleteAccessibleInterface(id);
}

int WholeListAccessible::childCount() const { return rows_->accessibleRowCount(); }

QAccessibleInterface* WholeListAccessible::child(int index) const {
    // This check also covers elements already made: if ten rows shrink to six, row 8 gives null
    // though its element stays in made_.
    if (index < 0 || index >= childCount()) return nullptr;
    const auto made = made_.find(index);
    if (made != made_.end()) return QAccessible::accessibleInterface(made->second);
    auto* element = new RowElement(widget(), rows_, index);
    made_[index] = QAccessible::registerAccessibleInterface(element);
    return element;
}

int WholeListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    for (const auto& [row, id] : made_)
        if (QAccessible::accessibleInterface(id) == child) return row;
    // A row in view, asked for through its widget.
    return child->object() ? rows_->accessibleRowOf(child->object()) : -1;
}

QAccessibleInterface* WholeListAccessible::childAt(int x, int y) const {
    // Only rows in view can be under a point: their widgets say which.
    QWidget* list = widget();
    const QPoint at = list->mapFromGlobal(QPoint(x, y));
    QWidget* under = list->childAt(at);
    // childAt() finds the innermost widget, perhaps a label within a row, so the walk climbs until
    // a widget is known as a row or the list is reached.
    for (QWidget* w = under; w && w != list; w = w->parentWidget()) {
        const int row = rows_->accessibleRowOf(w);
        if (row >= 0) return child(row);
    }
    return nullptr;
}

QAccessibleInterface* WholeListAccessible::focusChild() const {
    // With no row focused the index is -1, which child() turns into null.
    return child(rows_->accessibleFocusRow());
}

}  // namespace korvel::app::ui
