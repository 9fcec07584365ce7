// The first start on a desktop with a real tray (trayer, an XEmbed tray along the top edge):
// the first-run window opens under korvel's icon in the tray, not at the screen's corner
// where Qt first shows the icon before the tray takes it in.
#include <QSystemTrayIcon>

#include "tests/app/ui/menu_bar/xembed_tray.h"
#include "tests/app/ui/onboarding/first_launch.h"

namespace korvel::app::ui::testing {
namespace {
namespace onboarding_in_a_tray_test {

TEST_F(FirstLaunch, OnTheFirstStartTheWindowOpensUnderTheIconInTheTray) {
    app::testing::Tray tray("center");
    ASSERT_TRUE(tray.started()) << "trayer did not start (scripts/setup installs it)";
    ASSERT_TRUE(until([] { return app::testing::Tray::owned(); }, 30000)) << "trayer took no tray selection";
    ASSERT_TRUE(until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    makeItem = [] { return StatusItem::make(); };
    ASSERT_NO_FATAL_FAILURE(start(std::nullopt));
    StatusItem* item = delegate->onboardingPresence.item.get();
    ASSERT_TRUE(item && item->inTray());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect inTray(screen.center().x() - app::testing::Tray::width / 2, screen.top(), app::testing::Tray::width,
                       app::testing::Tray::height);
    // The icon lands in the tray, and the window under it: centred on it, 4 px below it.
    std::optional<QRect> icon;
    ASSERT_TRUE(until([&] {
        icon = item->iconFrame();
        if (!icon || !inTray.intersects(*icon)) return false;
        const QRect at = window()->frameGeometry();
        return std::abs(at.center().x() - icon->center().x()) <= 1 && at.top() == icon->bottom() + 1 + 4;
    })) << (icon ? std::to_string(icon->x()) + "," + std::to_string(icon->y()) : std::string("no icon")) << " window at "
        << window()->frameGeometry().x() << "," << window()->frameGeometry().y();
    EXPECT_NE(icon->topLeft(), QPoint(0, 0));
}

}  // namespace onboarding_in_a_tray_test
}  // namespace
}  // namespace korvel::app::ui::testing
