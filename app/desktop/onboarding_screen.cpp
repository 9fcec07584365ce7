#include "app/desktop/onboarding_screen.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

namespace korvel::app {

std::vector<OnboardingScreen> OnboardingScreen::all() {
    std::vector<OnboardingScreen> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry(), std::nullopt});
    return screens;
}

QPoint OnboardingScreen::origin(QSize size, std::optional<QRect> icon, const std::vector<OnboardingScreen>& screens) {
    if (screens.empty()) return {0, 0};
    // The screen holding the whole icon, unless the icon sits in that screen's notch.
    const OnboardingScreen* anchor = nullptr;
    if (icon && !icon->isEmpty())
        for (const auto& screen : screens)
            if (screen.frame.contains(*icon)) {
                anchor = &screen;
                break;
            }
    if (anchor && anchor->notch && anchor->notch->intersects(*icon)) anchor = nullptr;
    const QRect& free = anchor ? anchor->visible : screens.front().visible;
    // Under the icon's middle, from the line under it; else at the screen's right edge,
    // from its top.
    const int middle = anchor ? icon->center().x() + 1 : free.right() + 1;
    const int line = anchor ? std::max(free.top(), icon->bottom() + 1) : free.top();
    // Kept 8 px inside the screen's sides, and 4 px below the line when it fits there.
    constexpr int side = 8, below = 4;
    const int x = std::max(free.left() + side, std::min(free.right() + 1 - side - size.width(), middle - size.width() / 2));
    const int y = line + below + size.height() <= free.bottom() + 1 ? line + below : line;
    return {x, y};
}

}  // namespace korvel::app
