// The windows' sources: reads answer from the store and are observed, commands reach the
// store's operations, and a source outliving its store answers nothing and does nothing.
#include <gtest/gtest.h>

#include "app/runtime/observed.h"
#include "app/store/eq_store.h"
#include "tests/app/scripted_store.h"

namespace korvel::app::testing {
namespace {
namespace eq_store_sources_test {

using StoreSources = ScriptedStore;

TEST_F(StoreSources, AReadInsideTrackIsToldOfTheStoresNextChange) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    struct Case {
        const char* what;
        std::function<void()> read;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the switch", [&] { panel.enabled(); }, [&] { store->enabled.set(false); }},
        {"the presets page's list", [&] { panel.presets->presets(); }, [&] { store->presets.set({Preset{.id = "p"}}); }},
        {"the sound page's volume", [&] { panel.sound.volume(); }, [&] { store->volume.set(Volume{}); }},
        {"the settings tab", [&] { settings.tab(); }, [&] { store->windows.settingsTab.set(SettingsTab::outputs); }},
        {"the remote tab", [&] { settings.remote->remoteNow(); }, [&] { store->remote.set(Remote{}); }},
        {"the account tab", [&] { settings.account.syncStatus(); }, [&] { store->syncStatus.set(SyncStatus::syncing); }},
    };
    for (const auto& c : cases) {
        int told = 0;
        track(c.read, [&] { ++told; });
        c.change();
        EXPECT_EQ(told, 1) << c.what;
    }
}

TEST_F(StoreSources, CommandsReachTheStore) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    store->presets.set({Preset{.id = "p1", .name = "One"}});
    store->selectedID.set("p1");
    EXPECT_EQ(panel.presets->selectedID(), "p1");
    EXPECT_EQ(panel.presets->presets().at(0).name, "One");

    panel.setOpen(true);
    EXPECT_TRUE(store->windows.panelOpen.peek());
    panel.setOpen(false);
    EXPECT_FALSE(store->windows.panelOpen.peek());

    panel.presets->selectBand(2);
    EXPECT_EQ(store->selectedBand.peek(), 2);

    settings.setTab(SettingsTab::remote);
    EXPECT_EQ(store->windows.settingsTab.peek(), SettingsTab::remote);
    // The choices are kept in the user's defaults as the store keeps them.
    settings.setAppearance(EQStore::Appearance::dark);
    EXPECT_EQ(store->windows.appearance.peek(), EQStore::Appearance::dark);
    EXPECT_EQ(store->defaults->text("appearance"), "dark");
    settings.setShowClipping(false);
    EXPECT_EQ(store->defaults->boolean("showClipping"), false);
    store->windows.settingsVisible.set(true);
    settings.closed();
    EXPECT_FALSE(store->windows.settingsVisible.peek());
}

TEST_F(StoreSources, ASourceOutlivingItsStoreAnswersNothingAndDoesNothing) {
    PanelSource panel = store->panelSource();
    SettingsSource settings = store->settingsSource();
    store->presets.set({Preset{.id = "p1"}});
    store->enabled.set(true);
    EXPECT_TRUE(settings.remote.live());
    EXPECT_TRUE(panel.presets.live());
    store.reset();
    main.runUntilIdle();
    EXPECT_FALSE(panel.enabled());
    EXPECT_FALSE(panel.sound.output());
    panel.setOpen(true);
    panel.sound.setVolume(-10);
    settings.setTab(SettingsTab::remote);
    // A typed view says it is gone; its holder asks before it calls.
    EXPECT_FALSE(settings.remote.live());
    EXPECT_FALSE(panel.presets.live());
    EXPECT_FALSE(settings.account.signedIn());
    EXPECT_EQ(settings.account.syncStatus(), SyncStatus::off);
}

}  // namespace eq_store_sources_test
}  // namespace
}  // namespace korvel::app::testing
