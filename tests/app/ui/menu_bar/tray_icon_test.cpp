// The icon in a real tray: trayer, a tray of the XEmbed kind many light desktops run, on
// this X server. Qt shows the icon as a small window of its own at the screen's top left
// corner and the tray takes it in a moment later; until then the icon has no place (the
// panel and the onboarding window wait for one), and from then on its place is in the tray.
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/menu_bar/status_item.h"
#include "tests/app/ui/menu_bar/xembed_tray.h"

namespace korvel::app {
namespace {
namespace tray_icon_test {

using testing::Tray;

TEST(TrayIcon, HasNoPlaceUntilTheTrayTakesItInThenItsPlaceInTheTray) {
    Tray tray;
    ASSERT_TRUE(tray.started()) << "trayer did not start (scripts/setup installs it)";
    ASSERT_TRUE(QTest::qWaitFor([] { return Tray::owned(); }, 30000)) << "trayer took no tray selection";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    // Shown with an image from the first: Qt has nothing to say of it.
    static std::vector<std::string> said;
    said.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { said.push_back(text.toStdString()); });
    auto item = StatusItem::make();
    qInstallMessageHandler(before);
    EXPECT_TRUE(said.empty()) << said.front();
    ASSERT_TRUE(item->inTray());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect inTray(screen.right() + 1 - Tray::width, screen.top(), Tray::width, Tray::height);
    // Every place it reports lies in the tray, never at the corner where the icon waits.
    std::optional<QRect> place;
    std::vector<QRect> elsewhere;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            place = item->iconFrame();
            if (place && !inTray.contains(*place)) elsewhere.push_back(*place);
            return place && inTray.contains(*place);
        },
        30000))
        << "no place in the tray";
    EXPECT_TRUE(elsewhere.empty()) << elsewhere.front().x() << "," << elsewhere.front().y();
    EXPECT_NE(place->topLeft(), QPoint(0, 0));
}

}  // namespace tray_icon_test
}  // namespace
}  // namespace korvel::app
