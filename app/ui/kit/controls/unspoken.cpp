#include "app/ui/kit/controls/unspoken.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace korvel::app::ui {

namespace {

constexpr const char* kUnspoken = "korvel.unspoken";

// Invisible to assistive technology, with nothing to say.
class UnspokenAccessible final : public QAccessibleWidget {
public:
    explicit UnspokenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.invisible = true;
        return shown;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* unspokenAccessibleFor(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(kUnspoken).toBool()) return new UnspokenAccessible(widget);
    return nullptr;
}

}  // namespace

void unspoken(QWidget* widget) {
    static const bool installed = (QAccessible::installFactory(&unspokenAccessibleFor), true);
    (void)installed;
    widget->setProperty(kUnspoken, true);
    // An element already made for the widget (its text was told as it was set) goes, so
    // that the next question gets the silent one.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<UnspokenAccessible*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

bool isUnspoken(const QWidget* widget) { return widget->property(kUnspoken).toBool(); }

}  // namespace korvel::app::ui
