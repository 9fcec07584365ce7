#pragma once
// An accessible element drawn inside a widget rather than a widget of its own (a segment
// of a segmented control, a point on a graph): it has no object and no children, keeps
// its parent element, and offers the actions its subclass names. Main thread only.

#include <QAccessible>

namespace korvel::app::ui {

class LeafAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit LeafAccessible(QAccessibleInterface* parent) : parent_(parent) {}
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAccessibleInterface* parent_;
};

}  // namespace korvel::app::ui
