// The restart banner on screen: what changed is named in the user's language's list form,
// the sentence follows the list as it changes, and its button restarts korvel.
#include <QCoreApplication>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/observed.h"
#include "app/runtime/virtual_executor.h"
#include "app/ui/panel/panel_footer.h"
#include "tests/app/ui/panel/engine_stub.h"

namespace korvel::app {
namespace {
namespace restart_banner_test {

// The fixture is also the engine the banner talks to: the banner reads the names from `changed`
// and its button ends in the `relaunches` counter.
struct OnScreenBanner : ::testing::Test, EngineStub {
    VirtualExecutor main;
    Observed<std::vector<std::string>> changed;
    int relaunches = 0;
    // A default-built QLocale copies the current default, so this holds the locale from before the
    // test body; TearDown() puts it back even after a failed check, keeping German out of later
    // tests.
    QLocale before;

    std::vector<std::string> restartNeeded() override { return changed.get(); }
    void relaunch() override { ++relaunches; }
    PanelSource source() {
        PanelSource s;
        s.engine = HeldView<EngineView>(*this, nullptr);
        return s;
    }
    // The executor goes first because its work may post Qt events, which the second call then
    // delivers.
    void settle() {
        main.runUntilIdle();
        QCoreApplication::processEvents();
    }
    void TearDown() override { QLocale::setDefault(before); }
};

TEST_F(OnScreenBanner, NamesWhatChangedAsTheLocaleWritesAListAndRestarts) {
    struct Case {
        QLocale locale;
        std::vector<std::string> changed;
        QString text;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Only the list follows the locale; the sentence stays English. Three names get a comma before
    // "and" in US English but none before "und" in German, and the id "app-volume" is shown as
    // "App volumes".
    const Case cases[] = {
        {english, {"app-volume"}, "App volumes changed: restart korvel to finish."},
        {english, {"Audio", "Plugins"}, "Audio and Plugins changed: restart korvel to finish."},
        {english, {"A", "B", "C"}, "A, B, and C changed: restart korvel to finish."},
        {german, {"A", "B"}, "A und B changed: restart korvel to finish."},
        {german, {"A", "B", "C"}, "A, B und C changed: restart korvel to finish."},
    };
    for (const auto& c : cases) {
        // The locale and the names are in place before the banner is built, so each case starts
        // with a fresh one.
        QLocale::setDefault(c.locale);
        changed.set(c.changed);
        RestartBanner banner(source(), main);
        banner.show();
        settle();
        EXPECT_EQ(banner.text(), c.text) << c.locale.name().toStdString();
    }

    // A banner already on screen follows the list.
    QLocale::setDefault(english);
    changed.set({"Audio"});
    RestartBanner banner(source(), main);
    banner.show();
    settle();
    EXPECT_EQ(banner.text(), "Audio changed: restart korvel to finish.");
    // Same banner, going from one name to three, so the text must be rebuilt from the new list.
    changed.set({"Audio", "Plugins", "Devices"});
    settle();
    EXPECT_EQ(banner.text(), "Audio, Plugins, and Devices changed: restart korvel to finish.");

    QTest::mouseClick(&banner.restart(), Qt::LeftButton);
    settle();
    EXPECT_EQ(relaunches, 1);
}

}  // namespace restart_banner_test
}  // namespace
}  // namespace korvel::app
