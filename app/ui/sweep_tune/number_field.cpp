/*
 * Keeps the number held apart from the text on show, with `typed_` deciding whether a new number
 * may replace the text.
 */
#include "app/ui/sweep_tune/number_field.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>

#include "app/support/format.h"
#include "app/ui/kit/text/qs.h"

namespace korvel::app {

NumberField::NumberField(double value, int places, std::function<void(double)> set, QWidget* parent)
    : QLineEdit(parent), value_(value), places_(places), set_(std::move(set)) {
    show(value_);
    // Only the user's own editing makes the text theirs; setText does not emit this.
    QObject::connect(this, &QLineEdit::textEdited, this, [this] { setTyped(true); });
}

void NumberField::setValue(double value) {
    value_ = value;
    if (!typed_) show(value_);
}

QString NumberField::release() {
    typed_ = false;
    return text();
}

// `setText` does not emit `textEdited`, so the flag is set by hand.
void NumberField::take(const QString& typed) {
    setText(typed);
    typed_ = true;
}

void NumberField::drop() {
    setTyped(false);
    show(value_);
}

void NumberField::show(double number) { setText(qs(Format::Typed{places_, QLocale()}.format(number))); }

void NumberField::setTyped(bool typed) {
    if (typed == typed_) return;
    typed_ = typed;
    if (typing) typing(typed_);
}

void NumberField::commit() {
    if (!typed_) return;
    // Cleared before `set_` runs, so a second commit, as when the focus leaves meanwhile, returns
    // at once.
    setTyped(false);
    auto number = Format::number(text().toStdString(), QLocale());
    if (number && range) {
        const auto [low, high] = range();
        // Held to the range before the comparison: with 10 held and 10 the highest, a typed 12
        // becomes 10 and nothing is sent.
        number = std::clamp(*number, low, high);
    }
    if (!number || *number == value_) {
        show(value_);
        return;
    }
    show(*number);
    if (set_) set_(*number);
}

void NumberField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: commit(); return;
    case Qt::Key_Escape: drop(); return;
    default: QLineEdit::keyPressEvent(event);
    }
}

void NumberField::focusOutEvent(QFocusEvent* event) {
    // A menu opening over the window leaves the typing where it is.
    if (event->reason() != Qt::PopupFocusReason) {
        // After a commit the field shows `value_`, which `commit` does not change, so the new
        // number stays only if `set_` led to `setValue`. Text that does not parse gives way
        // likewise.
        commit();
        show(value_);
    }
    QLineEdit::focusOutEvent(event);
}

}  // namespace korvel::app
