#pragma once
// What the Measure Room window tests share: a store over a running korveld with the
// room measurement installed, the window opened over it, and the user's hands (clicks on
// the shown widget of a name, the text of a shown label).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/client/zov_client.h"
#include "app/measurement/live_measurement_makers.h"
#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/ui/measure_room/measure_room_window.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/app/posted_events.h"

namespace korvel::app::testing {

struct MeasureRoomDriver : ::testing::Test {
    korvel::testing::TempFolder dir;
    std::filesystem::path data = dir.path() / "data";
    std::unique_ptr<korvel::testing::DaemonProcess> daemon;
    MainThread main;
    std::unique_ptr<EQStore> store;
    Job loop;
    std::unique_ptr<MeasureRoomWindow> window;

    // A store over the running daemon with the room measurement over `mic` and
    // `microphones`; returns once it plays on `speakers`, set as speakers.
    void connect(std::function<std::shared_ptr<MicCapturing>()> mic, std::function<std::vector<Microphone>()> microphones,
                 const std::string& speakers) {
        ZovClient client;
        client.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        store = std::make_unique<EQStore>(client, main);
        installRoomMeasurement(store->measurements.makers, std::move(mic), std::move(microphones), main);
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] {
            const auto& out = store->sound.output().peek();
            return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected && out &&
                   out->uid == speakers && out->kind == OutputKind::speakers;
        })) << daemon->stderr_text();
    }
    void TearDown() override {
        window.reset();
        loop.cancel();
        until([&] { return loop.done(); }, 5000);
        store.reset();
        settlePosted();
    }
    void open() {
        window = std::make_unique<MeasureRoomWindow>(store->measurements.measureRoomSource(), main);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }

    static bool until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    MeasureRoom::Screen screen() { return window->model().screen.peek(); }

    template <class W = QWidget>
    W* shown(const char* name) {
        for (W* w : window->findChildren<W*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    ::testing::AssertionResult click(const char* name) {
        if (!until([&] { return shown(name) && shown(name)->isEnabled(); }))
            return ::testing::AssertionFailure() << name << " is not shown and enabled";
        QWidget* w = shown(name);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        return ::testing::AssertionSuccess();
    }
    QString label(const char* name) {
        auto* l = shown<QLabel>(name);
        return l ? l->text() : QString();
    }
};

}  // namespace korvel::app::testing
