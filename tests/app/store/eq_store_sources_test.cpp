// The windows' sources: reads answer from the store and are observed, commands reach the
// store's operations, and a source outliving its store answers nothing and does nothing.
#include <gtest/gtest.h>

#include "app/runtime/observed.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/restart_needs.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/state_merge.h"
#include "tests/app/scripted_store.h"
#include "tests/app/daemon_says.h"

namespace korvel::app::testing {
namespace {
namespace eq_store_sources_test {

using StoreSources = ScriptedStore;
using korvel::app::testing::daemonReads;
using korvel::app::testing::daemonLaysOver;

// Checks the sources that the panel and the settings window read from and send commands through,
// from three sides. A read made inside track must be told when the store changes, a command must
// arrive in the store's domains or in the user's defaults, and a source must bear its store being
// destroyed. Sources are taken from a live store, and each view in them can be asked with live()
// whether it still has something behind it.
TEST_F(StoreSources, AReadInsideTrackIsToldOfTheStoresNextChange) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    // Pairs one read with a store change that must reach it; the text names the pair when the
    // check fails.
    struct Case {
        const char* what;
        std::function<void()> read;
        std::function<void()> change;
    };
    // All cases share one store and run in this order, so each change meets the state left by
    // those before it and has to be news to its own reader. The preset lists therefore differ, "p"
    // and later "q". The message "No." is put twice, for the panel and for the tabs, and the
    // second put is expected to be told as well.
    const Case cases[] = {
        {"the switch", [&] { panel.enabled(); }, [&] { store->health.enabledCame(false); }},
        {"the header's link", [&] { panel.engine->link(); }, [&] { store->connectionLoop.connected(); }},
        {"the tool tip's status line", [&] { panel.engine->statusLine(); },
         [&] { store->health.blocked(AppMessage("Blocked.", "Blocked.")); }},
        {"the build banner", [&] { panel.engine->buildMismatch(); }, [&] { store->stateMerge.noteBuild("other"); }},
        {"the restart banner", [&] { panel.engine->restartNeeded(); },
         [&] { store->plugins.received({PluginInfo{.id = "app-volume", .update = PluginUpdate{.version = "2.0"}}}); }},
        {"the panel's error", [&] { panel.engine->lastError(); }, [&] { store->messages.putError(AppMessage("No.", "No.")); }},
        {"the auto-preset label", [&] { panel.context->overlay(); },
         [&] { daemonLaysOver(*store, ContextOverlay{.preset = "p", .scope = ContextScope::track}); }},
        {"the presets page's list", [&] { panel.presets->presets(); }, [&] { daemonReads(*store, {Preset{.id = "p"}}); }},
        {"the sound page's volume", [&] { panel.volume->shownVolume(); }, [&] { store->volumes.pushed(Volume{}); }},
        {"the settings tab", [&] { settings.choices->settingsTabNow(); }, [&] { settings.choices->showSettingsTab(SettingsTab::outputs); }},
        {"the remote tab", [&] { settings.remote->remoteNow(); }, [&] { store->remotes.setRemote(Remote{}); }},
        {"the account tab's sync", [&] { settings.sync->syncStatusNow(); }, [&] { store->attach(std::make_shared<SyncCoordinator>()); }},
        {"the account tab", [&] { settings.account->askingForSignInNow(); }, [&] { store->accounts.askForSignIn(SignInFrom::settings); }},
        {"the tabs' message", [&] { settings.app->lastErrorNow(); }, [&] { store->messages.putError(AppMessage("No.", "No.")); }},
        {"the outputs tab's presets", [&] { settings.app->presetsNow(); }, [&] { daemonReads(*store, {Preset{.id = "q"}}); }},
        {"the outputs tab's rate", [&] { settings.app->sampleRateNow(); },
         [&] { store->stateMerge.setStatus(DeviceStatus{.sampleRate = 96000.0}); }},
    };
    for (const auto& c : cases) {
        int told = 0;
        // The read runs once under observation and the change comes after it, since a change made
        // earlier would have nobody to tell. A count of 0 would mean the read went past the
        // observed state, and 2 that a single change was told twice.
        track(c.read, [&] { ++told; });
        c.change();
        EXPECT_EQ(told, 1) << c.what;
    }
}

// Each command goes in through a source and its effect is read from the store itself, so a source
// that only remembered the value on its own side would fail here.
TEST_F(StoreSources, CommandsReachTheStore) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    daemonReads(*store, {Preset{.id = "p1", .name = "One"}});
    // Selecting comes after the daemon's list, so the id names a preset the store already holds.
    store->stateMerge.select("p1");
    EXPECT_EQ(panel.presets->selectedID(), "p1");
    EXPECT_EQ(panel.presets->presets().at(0).name, "One");

    // Both directions are checked, because a closed panel alone could not be told from one that
    // never opened.
    panel.windows->setOpen(true);
    EXPECT_TRUE(store->windows.panelOpen().peek());
    panel.windows->setOpen(false);
    EXPECT_FALSE(store->windows.panelOpen().peek());

    panel.presets->selectBand(2);
    EXPECT_EQ(store->editing.selectedBand().peek(), 2);

    settings.choices->showSettingsTab(SettingsTab::remote);
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::remote);
    // The choices are kept in the user's defaults as the store keeps them.
    settings.choices->chooseAppearance(WindowsDomain::Appearance::dark);
    // The choice has to show in two places: the live value that windows observe, and the defaults,
    // where it is kept as the word "dark".
    EXPECT_EQ(store->windows.appearance().peek(), WindowsDomain::Appearance::dark);
    EXPECT_EQ(store->outside.defaults->text("appearance"), "dark");
    settings.choices->chooseShowClipping(false);
    EXPECT_EQ(store->outside.defaults->boolean("showClipping"), false);
    // Marks the window as shown first; otherwise the false below would hold even if closing did
    // nothing.
    store->windows.settingsShown(true);
    settings.choices->settingsClosed();
    EXPECT_FALSE(store->windows.settingsVisible());
    // Without an analytics client the switch is kept in the defaults; a site page opens
    // through the store's opener.
    settings.app->setSharing(false);
    EXPECT_EQ(store->outside.defaults->boolean("analytics"), false);
    // The opener is replaced by one that records, so no page is opened, and the path must arrive
    // just as it was given, "/terms".
    std::vector<std::string> opened;
    store->windows.openSite = [&](std::string path) { opened.push_back(std::move(path)); };
    settings.app->openSite("/terms");
    EXPECT_EQ(opened, std::vector<std::string>{"/terms"});
}

// The sources are held by value in the test, so they remain when the store is destroyed, as they
// would in a window that closes late.
TEST_F(StoreSources, ASourceOutlivingItsStoreAnswersNothingAndDoesNothing) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    daemonReads(*store, {Preset{.id = "p1"}});
    // Sets the switch on, so that the false read after the store is gone cannot be a leftover of
    // its last value.
    store->health.enabledCame(true);
    // These views are seen live first, which makes their later false a change and not a state they
    // had from the start.
    EXPECT_TRUE(settings.remote.live());
    EXPECT_TRUE(panel.presets.live());
    EXPECT_TRUE(panel.volume.live());
    EXPECT_TRUE(panel.engine.live());
    EXPECT_TRUE(panel.context.live());
    EXPECT_TRUE(panel.windows.live());
    // Destroys the store, then lets the executor finish what was still queued, so that the checks
    // also cover work that runs after the store's end.
    store.reset();
    main.runUntilIdle();
    // This read is called directly on the source with no store behind it, and must answer false by
    // itself.
    EXPECT_FALSE(panel.enabled());
    EXPECT_FALSE(panel.windows.live());
    // A typed view says it is gone; its holder asks before it calls.
    EXPECT_FALSE(panel.volume.live());
    // The views not asked before the reset are covered here too, so a view added to either source
    // belongs in this list.
    EXPECT_FALSE(panel.sound.output.live());
    EXPECT_FALSE(panel.sound.levels.live());
    EXPECT_FALSE(settings.sound.plugins.live());
    EXPECT_FALSE(panel.apps.live());
    EXPECT_FALSE(settings.choices.live());
    EXPECT_FALSE(settings.remote.live());
    EXPECT_FALSE(panel.presets.live());
    EXPECT_FALSE(panel.engine.live());
    EXPECT_FALSE(panel.context.live());
    EXPECT_FALSE(settings.account.live());
    EXPECT_FALSE(settings.sync.live());
    EXPECT_FALSE(settings.app.live());
}

}  // namespace eq_store_sources_test
}  // namespace
}  // namespace korvel::app::testing
