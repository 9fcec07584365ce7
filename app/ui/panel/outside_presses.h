#pragma once
// `OutsidePresses`: tells the panel of a press that landed outside it while it is open.
// The desktop tells no program of presses in other programs' windows, so two roads lead
// here: a press in another of korvel's windows (seen by an application-wide event filter
// while it is installed), and korvel losing the keyboard to another program (which is what
// a press elsewhere on the desktop does to the panel). Presses on the panel itself and on its
// pop-ups pass; a press on the status item's own window closes the panel as any other, and
// the icon then sees that its click already did. Main thread only.

#include <functional>
#include <optional>

#include <QMetaObject>
#include <QObject>

class QWidget;
class QWindow;

namespace korvel::app {

class OutsidePresses final : public QObject {
public:
    // `panel`: the window whose own presses pass. `pressed` gets the press's time in ms
    // (none for the loss of the keyboard, which carries no time).
    OutsidePresses(QWidget& panel, std::function<void(std::optional<double>)> pressed);
    ~OutsidePresses() override;
    OutsidePresses(const OutsidePresses&) = delete;
    OutsidePresses& operator=(const OutsidePresses&) = delete;

    // Whether `window` is the panel or one of its pop-ups.
    bool ownWindow(const QWindow* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& panel_;
    std::function<void(std::optional<double>)> pressed_;
    QMetaObject::Connection state_;
};

}  // namespace korvel::app
