// The icon in a real tray: trayer, a tray of the XEmbed kind many light desktops run, on
// this X server. Qt shows the icon as a small window of its own at the screen's top left
// corner and the tray takes it in a moment later; until then the icon has no place (the
// panel and the onboarding window wait for one), and from then on its place is in the tray.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/ui/menu_bar/status_item.h"

namespace korvel::app {
namespace {
namespace tray_icon_test {

constexpr int kTrayWidth = 120, kTrayHeight = 24;

// trayer along the top edge, at the right, until this goes.
class Tray {
public:
    Tray() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"trayer",       "--edge",         "top",   "--align",
                                      "right",        "--widthtype",    "pixel", "--width",
                                      std::to_string(kTrayWidth), "--heighttype", "pixel", "--height",
                                      std::to_string(kTrayHeight), "--SetDockType", "false", "--SetPartialStrut",
                                      "false"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "trayer", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Tray() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    // Whether a tray owns the screen's _NET_SYSTEM_TRAY_S0 selection.
    static bool owned() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const char* name = "_NET_SYSTEM_TRAY_S0";
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        auto* owner = a ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr) : nullptr;
        const bool held = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        std::free(a);
        xcb_disconnect(c);
        return held;
    }

private:
    pid_t pid_ = -1;
};

TEST(TrayIcon, HasNoPlaceUntilTheTrayTakesItInThenItsPlaceInTheTray) {
    Tray tray;
    ASSERT_TRUE(tray.started()) << "trayer did not start (scripts/setup installs it)";
    ASSERT_TRUE(QTest::qWaitFor([] { return Tray::owned(); }, 30000)) << "trayer took no tray selection";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    auto item = StatusItem::make();
    ASSERT_TRUE(item->inTray());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect inTray(screen.right() + 1 - kTrayWidth, screen.top(), kTrayWidth, kTrayHeight);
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
