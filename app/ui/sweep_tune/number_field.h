#pragma once
// The fix editor's number field: it shows the number the fix holds, formatted to its
// places, until the user changes the text; from then on the text is the user's ("typed")
// until Return or leaving the field commits it, or Escape drops it. Only a typed text
// that parses to another number is sent: a shown value, rounded as it is for the eye, is
// never sent back. Main thread only.

#include <functional>
#include <utility>

#include <QLineEdit>

namespace korvel::app {

class NumberField final : public QLineEdit {
public:
    // `set` receives a committed number; `typing` hears when the typed state changes.
    NumberField(double value, int places, std::function<void(double)> set, QWidget* parent = nullptr);

    // The fix's number now: shown at once unless the user's typing holds the field.
    void setValue(double value);
    double value() const { return value_; }
    bool typed() const { return typed_; }
    // Hands the typing over to a field that replaces this one: `release` gives the typed
    // text and leaves this field without typing, `take` makes it the other field's, and
    // neither tells `typing` (the typing goes on).
    QString release();
    void take(const QString& typed);
    // Escape: the typing goes, the fix's number shows again, nothing is sent.
    void drop();
    std::function<void(bool)> typing;
    // The lowest and highest number the field sends: a typed number beyond is held to it.
    std::function<std::pair<double, double>()> range;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void commit();
    void setTyped(bool typed);
    void show(double number);
    double value_;
    int places_;
    std::function<void(double)> set_;
    bool typed_ = false;
};

}  // namespace korvel::app
