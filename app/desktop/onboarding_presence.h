#pragma once
// The onboarding window while first-run onboarding runs, and the temporary status item that
// stands in for the panel meanwhile and brings the window back. The window is made once
// the item's icon has a place (or the looks for it ran out), put under the icon or where
// the user left it, moved under an icon that shows up late unless the user moved it, and
// followed until it closes. Main thread only.

#include <memory>
#include <optional>

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "app/ui/menu_bar/status_item.h"

namespace korvel::app {

class AppDelegate;

class OnboardingPresence {
public:
    // Part of `delegate`, which outlives it.
    explicit OnboardingPresence(AppDelegate& delegate);

    std::unique_ptr<QWidget> window;
    std::unique_ptr<StatusItem> item;
    std::optional<QPoint> placed;  // where the window was last put
    std::optional<QPoint> kept;    // where the user left it when it closed
    bool waits = false;            // a placement waits for the icon
    // Onboarding shows a page.
    bool showing() const;
    void show();
    // The last page is done: the window and the item go, and the panel comes.
    void finish();
    // The onboarding window closed (by the user or by the finish).
    void closed();

private:
    void place(std::optional<QRect> icon, int looks);

    AppDelegate& delegate_;
};

}  // namespace korvel::app
