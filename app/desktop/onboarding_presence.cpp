/*
 * Carries the onboarding window from the first `show` to `finish`, driven by the delegate's
 * onboarding step. `show` raises an existing window, or makes the status item and looks for its
 * icon, and `place` then builds the window. An event filter on that window leads its hiding back
 * to `closed`, which remembers a moved position and lets go of the window, so the next `show`
 * builds a fresh one. Callbacks that may come late compare the item or window they were made for
 * with the current one.
 */
#include "app/desktop/onboarding_presence.h"

#include <QEvent>

#include "app/desktop/app_delegate.h"
#include "app/support/log.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/windowing/app_windows.h"
#include "app/store/eq_store.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

namespace {

// Tells the delegate when the onboarding window has closed: its close ends in hiding.
class ClosingWatch final : public QObject {
public:
    explicit ClosingWatch(std::function<void()> closed) : closed_(std::move(closed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        // Minimizing is left out, so a minimized window is kept; returning false lets the window
        // handle the event as usual.
        if (event->type() == QEvent::Hide && window && !window->isMinimized()) closed_();
        return false;
    }

private:
    std::function<void()> closed_;
};

}  // namespace

OnboardingPresence::OnboardingPresence(AppDelegate& delegate) : delegate_(delegate) {}

bool OnboardingPresence::showing() const { return delegate_.onboarding && delegate_.onboarding->step.get().has_value(); }

void OnboardingPresence::show() {
    if (!delegate_.onboarding || !delegate_.onboarding->step.peek()) return;
    if (window) {
        AppWindows::shared().show(window.get());
        return;
    }
    if (!item) {
        item = delegate_.makeItem();
        item->setIcon(Brand::menuBarIcon(true, false));
        item->onClick = [this] { show(); };
    }
    // A click on the item while the icon is still being looked for must not start a second
    // placement; `place` clears the flag.
    if (waits) return;
    waits = true;
    auto frame = delegate_.iconFrame(*item);
    // A position the user chose needs no icon, so there is nothing to wait for.
    if (!frame && !kept) {
        StatusItem* asked = item.get();
        delegate_.waitForIcon(
            asked, 25, [this, asked] { return item.get() == asked; },
            [this](std::optional<QRect> found, int looks) { place(found, looks); });
        return;
    }
    place(frame, 0);
}

void OnboardingPresence::place(std::optional<QRect> icon, int looks) {
    waits = false;
    // Checked again because the step may have ended, or a window been made, during the wait.
    if (!delegate_.onboarding || !delegate_.onboarding->step.peek() || window) return;
    if (!kept)
        appLog("korvel: onboarding's icon " + (icon ? frameText(*icon) : std::string("not placed")) + " after " +
               std::to_string(looks) + " looks");
    window = delegate_.onboarding->makeOnboardingWindow();
    delegate_.store().windows.opened(TipWindow::onboarding);  // the tips shown in it count from here
    QWidget* shown = window.get();
    // Not while the delegate itself goes: the window is then being destroyed with it.
    auto watch = new ClosingWatch(delegate_.life_.weak([this, shown] {
        if (window.get() == shown) closed();
    }));
    // Parented to the window, the filter is deleted with it.
    watch->setParent(shown);
    shown->installEventFilter(watch);
    QPoint origin = kept ? *kept : delegate_.onboarding->onboardingOrigin(shown->size(), icon, OnboardingScreen::all());
    shown->move(origin);
    placed = origin;
    AppWindows::shared().show(shown);
    if (icon || kept || !item) return;
    // The icon may still show up: the window moves under it unless the user moved it.
    auto late = [this, shown](std::optional<QRect> found, int) {
        // The pointer comparison comes before `shown` is used, so a window already replaced is
        // never touched. A position other than the last one set means the user moved it.
        if (!found || window.get() != shown || !placed || shown->pos() != *placed) return;
        QPoint moved = delegate_.onboarding->onboardingOrigin(shown->size(), found, OnboardingScreen::all());
        shown->move(moved);
        placed = moved;
    };
    if (auto now = delegate_.iconFrame(*item)) {
        late(now, 0);
        return;
    }
    StatusItem* asked = item.get();
    delegate_.waitForIcon(
        asked, 250, [this, asked, shown] { return item.get() == asked && window.get() == shown; },
        late);
}

void OnboardingPresence::closed() {
    if (!window) return;
    QPoint at = window->pos();
    // Placed at (800, 30) and closed at (600, 200), the window next opens at (600, 200); if it was
    // not moved, `kept` stays as it was.
    if (!placed || at != *placed) kept = at;
    // Freed on a later turn: the close is still being delivered to it.
    window.release()->deleteLater();
    delegate_.store().windows.closed(TipWindow::onboarding);
    if (delegate_.onboarding) delegate_.onboarding->windowClosed();
}

void OnboardingPresence::finish() {
    delegate_.store().windows.closed(TipWindow::onboarding);
    // Closing can run `closed` through the filter and empty `window` already; the reset below
    // covers a window whose hiding was not reported, such as a minimized one.
    if (window) window->close();
    window.reset();
    // With the item gone, a pending look for its icon finds its condition false.
    item.reset();
    delegate_.makePanel();
    delegate_.iconLater(delegate_.life_.weak([this] { delegate_.openPanelWhenPlaced(); }));
}

}  // namespace korvel::app
