// The panel's place on a window system other than X (Qt's offscreen platform): no X server
// to ask, so a move the window system reports is read from Qt and put back through Qt, and
// a window system that insists keeps its way.
#include <optional>
#include <sstream>
#include <string>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/ui/panel/menu_bar_panel.h"

namespace korvel::app {
namespace {
namespace panel_place_without_x_test {

using namespace std::chrono_literals;

struct PlacedItem final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override {
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        return QRect(free.center().x() - 12, free.top(), 24, 24);
    }
    bool inTray() const override { return true; }
};

struct PanelWithoutX : ::testing::Test {
    std::unique_ptr<MenuBarPanel> panel = std::make_unique<MenuBarPanel>(std::make_unique<PlacedItem>(), QImage());
    MenuBarPanel::Clock::time_point clock{};
    QPoint under;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
        panel->now = [this] { return clock; };
        panel->menu = [] { return std::make_unique<QMenu>(); };
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel->panel(), 30000));
        ASSERT_TRUE(panel->placement());
        under = panel->placement()->topLeft();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().position() == under; }));
    }
    QWindow& window() { return *panel->panel().windowHandle(); }
    // The window system puts the window at `to`, as it reports a move of its own.
    void movedTo(QPoint to) { window().setPosition(to); }
    bool backUnderTheIcon() {
        return QTest::qWaitFor([&] { return window().position() == under; }, 10000);
    }
    // Where the panel is, where it means to be and whether it shows, for a failure.
    std::string whereItIs() {
        const QPoint at = window().position();
        const std::optional<QRect> place = panel->placement();
        std::ostringstream out;
        out << "the panel at " << at.x() << "," << at.y() << ", under the icon at " << under.x() << "," << under.y()
            << ", placed now at " << (place ? std::to_string(place->x()) + "," + std::to_string(place->y()) : "none")
            << (panel->panel().isVisible() ? "" : ", hidden");
        return out.str();
    }
    // Moved to `to` and left there: the move reached the panel, and the look it asks for
    // (on the next pass of the event loop) has run.
    bool keptAt(QPoint to) {
        if (!QTest::qWaitFor([&] { return panel->panel().geometry().topLeft() == to; }, 10000)) return false;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return window().position() == to;
    }
};

TEST_F(PanelWithoutX, AMoveOfTheWindowSystemsIsPutBackUnderTheIcon) {
    for (const QPoint to : {QPoint(0, 0), under + QPoint(37, 211)}) {
        movedTo(to);
        EXPECT_TRUE(backUnderTheIcon()) << "moved to " << to.x() << "," << to.y() << ", the panel stays at "
                                        << window().position().x() << "," << window().position().y();
    }
}

// Twenty moves, each within a second of the last, are put back; the 21st keeps its place
// until the window system has rested a second.
TEST_F(PanelWithoutX, AWindowSystemThatInsistsKeepsItsWayUntilItRests) {
    clock += 2s;
    for (int n = 1; n <= 20; ++n) {
        clock += 500ms;
        movedTo(QPoint(n, n));
        ASSERT_TRUE(backUnderTheIcon()) << "move " << n << " was not put back: " << whereItIs();
    }
    clock += 500ms;
    movedTo(QPoint(21, 21));
    EXPECT_TRUE(keptAt(QPoint(21, 21))) << "a 21st move within a second of the last was fought";
    clock += 1500ms;
    movedTo(QPoint(22, 22));
    EXPECT_TRUE(backUnderTheIcon()) << "a move after a rest stays: " << whereItIs();
}

}  // namespace panel_place_without_x_test
}  // namespace
}  // namespace korvel::app
