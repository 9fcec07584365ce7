// Windows the application keeps, on an X server of the tests' own against the real
// korveld: one whose X window another client destroyed (as xkill or a window manager's
// kill does) is made again at the next open, and shows; one the user merely closed is the
// same window brought back.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "app/desktop/app_delegate.h"
#include "app/runtime/qt_executor.h"
#include "app/store/domains/windows_domain.h"
#include "platform/window/x11_window_state.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/delegate_over_korveld.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app {
namespace {
namespace windows_made_again_test {

namespace kt = korvel::testing;

// Another client of the same X server.
struct OtherClient {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ~OtherClient() { xcb_disconnect(connection); }
    void destroy(WId window) {
        xcb_destroy_window(connection, static_cast<xcb_window_t>(window));
        xcb_flush(connection);
    }
    bool exists(WId window) { return platform::window::x11WindowExists(connection, static_cast<xcb_window_t>(window)); }
    bool shown(WId window) { return platform::window::x11WindowShown(connection, static_cast<xcb_window_t>(window)); }
};

TEST(WindowsMadeAgain, AWindowDestroyedFromOutsideIsMadeAgainAndAClosedOneComesBack) {
    kt::TempFolder dir;
    auto daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--no-audio"});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    MainThread main;
    app::testing::Scratch folders{"made-again"};
    auto delegate = std::make_unique<AppDelegate>(main, app::testing::setupOver(daemon->port(), folders.path));
    ASSERT_TRUE(app::testing::launch(*delegate));
    EQStore& store = delegate->store();
    OtherClient other;
    ASSERT_FALSE(xcb_connection_has_error(other.connection));

    struct Row {
        const char* name;
        std::function<void()> open;
        std::unique_ptr<QWidget>* kept;
    };
    const Row rows[] = {{"Settings", [&] { store.windows.openSettings(); }, &delegate->windows.settings},
                        {"Sweep Tune", [&] { delegate->showSweepTune(); }, &delegate->windows.sweepTune}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.open();
        ASSERT_TRUE(*row.kept);
        QWidget* first = row.kept->get();
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->isVisible() && other.shown(first->winId()); }, 10000));
        const WId destroyed = first->winId();
        other.destroy(destroyed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !other.exists(destroyed); }, 10000));
        row.open();
        ASSERT_TRUE(*row.kept);
        QWidget* again = row.kept->get();
        EXPECT_NE(again->winId(), destroyed) << "the destroyed window was shown again";
        EXPECT_TRUE(QTest::qWaitFor([&] { return again->isVisible() && other.shown(again->winId()); }, 10000));
        // Closed as the user closes it: the same window comes back.
        again->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !other.shown(again->winId()); }, 10000));
        row.open();
        EXPECT_EQ(row.kept->get(), again);
        EXPECT_TRUE(QTest::qWaitFor([&] { return again->isVisible() && other.shown(again->winId()); }, 10000));
        again->close();
    }

    // The windows go before the store they read (the delegate would drop them after it).
    for (const Row& row : rows) row.kept->reset();
    app::testing::endOver(daemon, delegate);
}

// Quitting as korvel quits, with the windows that read the store open: the delegate ends
// whole (before, a Sweep Tune window outlived the store and its flow crashed at the end).
TEST(WindowsMadeAgain, QuittingWithSweepTuneSettingsAndTheEditorOpenEndsWhole) {
    kt::TempFolder dir;
    auto daemon = kt::DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--no-audio"});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    MainThread main;
    app::testing::Scratch folders{"quit-open"};
    auto delegate = std::make_unique<AppDelegate>(main, app::testing::setupOver(daemon->port(), folders.path));
    ASSERT_TRUE(app::testing::launch(*delegate));
    delegate->store().windows.openSettings();
    delegate->showSweepTune();
    delegate->showEditor();
    for (std::unique_ptr<QWidget>* kept : {&delegate->windows.settings, &delegate->windows.sweepTune, &delegate->windows.editor}) {
        ASSERT_TRUE(*kept);
        QWidget* window = kept->get();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 10000));
    }
    bool quit = false;
    delegate->replyToTerminate = [&quit](bool yes) { quit = yes; };
    delegate->terminate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, 20000));
    delegate->willTerminate();
    delegate.reset();
    // What the windows and the store left queued runs now, against nothing that is gone.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    daemon.reset();
}

}  // namespace windows_made_again_test
}  // namespace
}  // namespace korvel::app
