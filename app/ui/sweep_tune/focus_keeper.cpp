/*
 * Compares the focus before and after a change and parks it on the window when it was displaced.
 */
#include "app/ui/sweep_tune/focus_keeper.h"

namespace korvel::app {

// The name is kept beside the pointer because the control may be gone by the time `after` runs.
FocusKeeper::Before FocusKeeper::before() const {
    QWidget* had = window_.focusWidget();
    return {had, had ? had->objectName() : QString()};
}

void FocusKeeper::after(const Before& before) {
    const QPointer<QWidget>& had = before.had;
    QWidget* now = window_.focusWidget();
    // Only a control built again over the new state may take over the focus, under the
    // same name.
    const bool moved =
        !before.name.isEmpty() && had != &window_ && (now != had || !had->isEnabled() || !had->isVisible());
    const bool handed = now && now != had && now->objectName() == before.name && now->isEnabled() && now->isVisible();
    if (moved && !handed) {
        parked_ = before.name;
        window_.setFocus(Qt::OtherFocusReason);
        return;
    }
    if (parked_.isEmpty()) return;
    // The focus already rests on some control, so the parked name is dropped.
    if (now && now != &window_) {
        parked_.clear();
        return;
    }
    // Several children may share the name; the first able to take focus gets it. With none, the
    // name stays parked for the next call.
    for (QWidget* w : window_.findChildren<QWidget*>(parked_))
        if (w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
            parked_.clear();
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

}  // namespace korvel::app
