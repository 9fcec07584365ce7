#pragma once
// Where onboarding puts its window: the screens as it sees them, and the window's origin on
// them for the status item's icon. Main thread only.

#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>

namespace korvel::app {

// A screen as onboarding places its window on it: the whole frame, the part free of
// panels and docks, and the notch (none on these desktops).
struct OnboardingScreen {
    QRect frame;
    QRect visible;
    std::optional<QRect> notch;
    static std::vector<OnboardingScreen> all();
    // Centred under the icon and 8 px inside the sides of the icon's screen, 4 px below
    // the icon where it fits; without an icon (or with it in a notch) 8 px from the right
    // edge of the first screen's free part, below its top; (0, 0) without screens.
    static QPoint origin(QSize size, std::optional<QRect> icon, const std::vector<OnboardingScreen>& screens);
};

}  // namespace korvel::app
