#pragma once
// The application's delegate in the test's process over a running korveld, as the program
// makes it for a returning user: no first run, an icon placed in the tray, nothing done
// to the system, and the panel made at launch. `launch` waits until korveld has answered.

#include <QTest>

#include "app/desktop/app_delegate.h"
#include "app/store/connection_loop.h"
#include "app/store/eq_store.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/app/posted_events.h"

namespace korvel::app::testing {

struct PlacedItem final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return QRect(1000, 0, 24, 24); }
    bool inTray() const override { return true; }
};

// What the delegate is made with over korveld at `port`, its folders in `folder`; the
// keyring is refused unless `keyring`.
inline AppDelegate::Setup setupOver(std::uint16_t port, const std::filesystem::path& folder, bool keyring = false) {
    AppDelegate::Setup setup;
    setup.base = QUrl(QString("http://127.0.0.1:%1").arg(port));
    setup.defaults = std::make_shared<MemoryDefaults>();
    setup.live = LiveEffects(LiveEffects::inertCalls(), false);
    setup.folders = UserFolders{folder / "support", folder / "logs"};
    setup.keychain = KeychainCalls::system();
    setup.keychain.fakeUnderTest = !keyring;
    setup.analyticsKey = std::nullopt;
    setup.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    return setup;
}

inline bool connected(EQStore& store) {
    return store.connectionLoop.connection().peek().state == EQStore::Connection::State::connected;
}

// Launched, with the panel the launch makes on a later turn; false when korveld didn't
// answer in time.
inline bool launch(AppDelegate& delegate) {
    delegate.makeItem = [] { return std::make_unique<PlacedItem>(); };
    delegate.didFinishLaunching();
    return QTest::qWaitFor([&] { return connected(delegate.store()) && delegate.panel; }, 20000);
}

// korveld goes first: the store's event streams end before the store does.
inline void endOver(std::unique_ptr<korvel::testing::DaemonProcess>& daemon, std::unique_ptr<AppDelegate>& delegate) {
    daemon.reset();
    if (delegate) (void)QTest::qWaitFor([&] { return !connected(delegate->store()); }, 10000);
    delegate.reset();
    settlePosted();
}

}  // namespace korvel::app::testing
