#pragma once
// The settings window over the store on the real korveld (started with the fixture's
// daemon arguments), with the account client against a loopback stand-in for the account
// service, and the ways a test drives it: finding shown widgets, clicking controls,
// picking segments and pop-up choices, typing and finding the open sheet.
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/account_client.h"
#include "app/client/network.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/sources/settings_source.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/settings/settings_window.h"
#include "tests/app/account/account_service.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/wall_clock_wait.h"

namespace korvel::app {

using namespace std::chrono_literals;

// Whether a shown label under `root` (plain, or one with a severity mark) reads `text`.
inline bool showsText(QWidget* root, const QString& text) {
    if (!root) return false;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() == text) return true;
        // The kit's widgets carry no meta-object of their own: told apart by type.
        if (auto* marked = dynamic_cast<ui::SeverityLabel*>(widget); marked && marked->text() == text) return true;
    }
    return false;
}

// The shown wrapped lines under `root` (plain labels that wrap, and labels with a severity
// mark) that are shorter than their words need at their width: none when all are whole.
inline std::vector<std::string> cutLines(QWidget* root) {
    std::vector<std::string> cut;
    for (QWidget* shown : root->findChildren<QWidget*>()) {
        if (!shown->isVisible() || !shown->hasHeightForWidth()) continue;
        auto* label = qobject_cast<QLabel*>(shown);
        auto* marked = dynamic_cast<ui::SeverityLabel*>(shown);
        if ((!label || !label->wordWrap()) && !marked) continue;
        if (shown->height() < shown->heightForWidth(shown->width()))
            cut.push_back((label ? label->text() : marked->text()).toStdString());
    }
    return cut;
}

struct SettingsOnKorveld : testing::KorveldTest {
    using SettingsWindow = settings::SettingsWindow;
    using ServedRequest = testing::ServedRequest;
    using ServedReply = testing::ServedReply;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    testing::AccountService service{false};
    std::shared_ptr<MemorySessions> sessions = std::make_shared<MemorySessions>();
    std::shared_ptr<AccountClient> account;
    std::unique_ptr<EQStore> store;
    // The store's volume keys, when a test brings its own.
    std::function<std::unique_ptr<VolumeKeys>()> volumeKeys;
    std::unique_ptr<SettingsWindow> window;
    Job loop;

    // Where the account client finds the account service: the stand-in by default.
    virtual std::string accountBase() const { return service.base(); }

    void SetUp() override {
        KorveldTest::SetUp();
        ServiceMakers makers = ServiceMakers::inert();
        makers.account = [this](std::shared_ptr<SecretStore>, LiveEffects) {
            account = std::make_shared<AccountClient>(main, sessions, QUrl(QString::fromStdString(accountBase())), qtTransport);
            return account;
        };
        if (volumeKeys) makers.volumeKeys = volumeKeys;
        store = std::make_unique<EQStore>(client, main, defaults, LiveEffects::inert(), Secrets{}, nullptr, nullptr, makers);
        loop = spawn(main, store->connectionLoop.run());
        service.route("GET account", [](const ServedRequest&) {
            return ServedReply::json({{"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}});
        });
        ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }
    void open(SettingsTab tab) {
        window = std::make_unique<SettingsWindow>(store->settingsSource(), tab, defaults, main);
        window->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 8; ++i) {
            main.runUntilIdle();
            QApplication::processEvents();
        }
    }
    // Runs the store and the window system until `ready`, virtual time following the wall
    // clock, never ahead of it (20 s of it at most).
    bool until(const std::function<bool()>& ready) {
        return testing::untilOnTheWallClock(main, ready, 20s, [] { QApplication::processEvents(); });
    }
    // The shown widget of that name (a replaced one may linger hidden until deleted).
    template <class W = QWidget>
    W* find(const QString& name, QWidget* in = nullptr) {
        settle();
        for (QWidget* widget : (in ? in : window.get())->findChildren<QWidget*>(name))
            if (auto* typed = dynamic_cast<W*>(widget); typed && widget->isVisible()) return typed;
        return nullptr;
    }
    QDialog* sheet() {
        settle();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && dialog->objectName() == "settings.sheet")
                return dialog;
        return nullptr;
    }
    void press(const QString& name, QWidget* in = nullptr) {
        auto* control = find<ui::Control>(name, in);
        ASSERT_TRUE(control) << name.toStdString();
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        settle();
    }
    // Clicks the segment `index` of `count` equal segments.
    void pick(const QString& name, int index, int count) {
        auto* control = find<ui::Segments>(name);
        ASSERT_TRUE(control) << name.toStdString();
        QRect r = control->rect();
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(r.width() * (2 * index + 1) / (2 * count), r.height() / 2));
        settle();
    }
    // Opens the pop-up from the keyboard, types the start of a choice and picks it.
    void choose(const QString& name, const QString& typed) {
        auto* button = find<ui::PopUpListButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Down);
        ASSERT_TRUE(button->open()) << name.toStdString();
        QWidget* list = ui::PopUpListHost::of(button)->listView();
        QTest::keyClicks(list, typed);
        QTest::keyClick(list, Qt::Key_Return);
        settle();
        EXPECT_FALSE(button->open());
    }
    void type(const QString& name, const QString& text, QWidget* in = nullptr) {
        auto* edit = find<QLineEdit>(name, in);
        ASSERT_TRUE(edit) << name.toStdString();
        QTest::keyClicks(edit, text);
        settle();
    }
};

}  // namespace korvel::app
